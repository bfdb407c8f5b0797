// @vitest-environment node
// Nothing the player made goes with one press. Found by the code, not by a list of places: every call of a
// command the command table marks as destroying, and every button whose words say it deletes, empties,
// resets or replaces, has to pass an irreversible question (one that opens on 取消) before it acts.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { babelParse, parse } from 'vue/compiler-sfc';

const SRC = fileURLToPath(new URL('.', import.meta.url));
const TABLE = join(SRC, '../../src/app/command_table.cpp');

// The command table's entries: each starts a line of its own with `{"name",` and ends `Destroys}` when marked.
function commandMarks() {
  const text = readFileSync(TABLE, 'utf8');
  const marks = new Map();
  for (const chunk of text.split(/\n {4}\{"/).slice(1)) {
    const name = chunk.slice(0, chunk.indexOf('"'));
    // What follows the entry: the table's end, or the comment heading the next group.
    const entry = chunk.split('\n};')[0].replace(/\n\s*\/\/[^\n]*/g, '').trimEnd();
    marks.set(name, /,\s*Destroys\},?$/.test(entry));
  }
  return marks;
}

// api/commands.js: which exported function sends which command.
function wrappers() {
  const text = readFileSync(join(SRC, 'api/commands.js'), 'utf8');
  const out = new Map();
  for (const m of text.matchAll(/export const (\w+) = [^;]*?invoke\('(\w+)'/gs)) out.set(m[1], m[2]);
  return out;
}

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : sourceFiles(path);
    if (entry.name.endsWith('.test.js') || path === join(SRC, 'api/commands.js')) return [];
    return entry.name.endsWith('.vue') || entry.name.endsWith('.js') ? [path] : [];
  });
}

// A file as its script's syntax tree (parents linked) and its template's source.
function readFile(path) {
  const text = readFileSync(path, 'utf8');
  let script = text;
  let template = '';
  let templateAst = null;
  if (path.endsWith('.vue')) {
    const { descriptor } = parse(text);
    script = [descriptor.script?.content, descriptor.scriptSetup?.content].filter(Boolean).join('\n');
    template = descriptor.template?.content ?? '';
    templateAst = descriptor.template?.ast ?? null;
  }
  const ast = babelParse(script, { sourceType: 'module' });
  const nodes = [];
  const link = (node, parent) => {
    if (!node || typeof node.type !== 'string') return;
    node.parent = parent;
    nodes.push(node);
    for (const [key, value] of Object.entries(node)) {
      if (key === 'parent' || key === 'loc' || key === 'leadingComments' || key === 'trailingComments') continue;
      if (Array.isArray(value)) value.forEach((v) => link(v, node));
      else if (value && typeof value.type === 'string') link(value, node);
    }
  };
  link(ast.program, null);
  return { at: relative(SRC, path), nodes, template, templateAst };
}

const FUNCTION = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression', 'ObjectMethod']);

function enclosingFunctions(node) {
  const out = [];
  for (let n = node.parent; n; n = n.parent) if (FUNCTION.has(n.type)) out.push(n);
  return out;
}

// The name a function goes by in its file: a declaration's, or the variable's it is assigned to.
function nameOf(fn) {
  if (fn.type === 'FunctionDeclaration') return fn.id?.name ?? null;
  if (fn.parent?.type === 'VariableDeclarator') return fn.parent.id.name;
  return null;
}

// askConfirm(…, { irreversible: true }) inside `fn`, before `position`.
function asksBefore(fn, position, nodes) {
  return nodes.some(
    (n) =>
      n.type === 'CallExpression' &&
      n.callee.type === 'Identifier' &&
      n.callee.name === 'askConfirm' &&
      n.start >= fn.start &&
      n.end <= fn.end &&
      n.start < position &&
      n.arguments[1]?.type === 'ObjectExpression' &&
      n.arguments[1].properties.some((p) => p.key?.name === 'irreversible' && p.value.type === 'BooleanLiteral' && p.value.value),
  );
}

function templateUses(file, name) {
  return new RegExp(`(^|[^\\w$.])${name.replace(/\$/g, '\\$')}([^\\w$]|$)`).test(file.template);
}

// Whether every way to `site` passes the question: a function around it asks first, or every call of the
// function it stands in is itself asked for. A press in the template reaches it unasked.
function asked(file, site, depth = 0) {
  const around = enclosingFunctions(site);
  if (around.some((fn) => asksBefore(fn, site.start, file.nodes))) return true;
  const outer = around.find((fn) => nameOf(fn));
  const name = outer && nameOf(outer);
  if (!name || depth > 4 || templateUses(file, name)) return false;
  const calls = file.nodes.filter((n) => n.type === 'Identifier' && n.name === name && n.parent !== outer && n.parent?.id !== n);
  return calls.length > 0 && calls.every((call) => asked(file, call, depth + 1));
}

// Where a wrapper is used: where it is called, or, when it is put in an object (a back end of the view),
// where that object's member of the same key is called.
function useSites(file, name) {
  const refs = file.nodes.filter(
    (n) => n.type === 'Identifier' && n.name === name && !['ImportSpecifier', 'ExportSpecifier'].includes(n.parent?.type) && !(n.parent?.type === 'ObjectProperty' && n.parent.key === n && !n.parent.shorthand),
  );
  return refs.flatMap((ref) => {
    if (ref.parent?.type === 'ObjectProperty' && ref.parent.value === ref) {
      const key = ref.parent.key.name ?? ref.parent.key.value;
      return file.nodes.filter((n) => n.type === 'MemberExpression' && (n.property.name ?? n.property.value) === key && n.parent?.type === 'CallExpression');
    }
    return [ref];
  });
}

// Buttons whose words say they take something away.
const DESTROYING_WORDS = /清空|删除|清除|重置|恢复常用|恢复默认|载入|覆盖/;

// Presses that take away nothing the player made, each with the reason.
const TAKES_NOTHING = {
  // Opens the list of saved fits; each 载入 there asks before it replaces the fit.
  'views/fit/FitView.vue 载入 dialog': true,
  // Empties the import box of a paste held there; nothing stored, and the paste is still on the clipboard.
  'views/fit/FitView.vue 清除 clearEft': true,
  // The one place picked for distances; picked again from the same list.
  'views/query/QueryView.vue 清除 clearLocation': true,
  // One hotkey: set again by pressing it once.
  'views/multibox/MultiboxView.vue 清除 clearBinding': true,
  'views/multibox/MultiboxView.vue 清除 clearNext': true,
  'views/multibox/MultiboxView.vue 清除 clearPrev': true,
};

function textOf(node) {
  if (node.type === 2) return node.content;
  if (node.type === 5) return node.content.content;
  return (node.children ?? []).map(textOf).join('');
}

function templateButtons(file) {
  const found = [];
  const walk = (node) => {
    if (node.type !== 1) return;
    if (node.tag === 'button') found.push(node);
    node.children.forEach(walk);
  };
  file.templateAst?.children.forEach(walk);
  return found;
}

describe('what destroys what the player made', () => {
  const marks = commandMarks();
  const sends = wrappers();
  const files = sourceFiles(SRC).map(readFile);

  it('is marked in the command table, by every command whose name says it', () => {
    expect(marks.size).toBeGreaterThan(100);
    const unmarked = [...marks].filter(([name, destroys]) => !destroys && /(^|_)(clear|delete|remove|reset|undo)(_|$)/.test(name)).map(([name]) => name);
    expect(unmarked).toEqual([]);
    expect([...marks].filter(([, destroys]) => destroys).length).toBeGreaterThanOrEqual(12);
  });

  it('is asked for, irreversibly, wherever the page sends a destroying command', () => {
    const destroying = [...sends].filter(([, command]) => marks.get(command)).map(([fn]) => fn);
    expect(destroying.length).toBeGreaterThanOrEqual(12);
    const sites = files.flatMap((file) => destroying.flatMap((fn) => useSites(file, fn).map((site) => ({ file, fn, site }))));
    expect(sites.length).toBeGreaterThanOrEqual(12);
    const unasked = sites.filter(({ file, site }) => !asked(file, site)).map(({ file, fn, site }) => `${file.at}:${site.loc.start.line} ${fn}`);
    expect(unasked).toEqual([]);
  });

  it('is asked for, irreversibly, by every button whose words say it takes something away', () => {
    const pressed = files.flatMap((file) =>
      templateButtons(file)
        .filter((node) => DESTROYING_WORDS.test(textOf(node)))
        .map((node) => {
          const click = node.props.find((p) => p.type === 7 && p.name === 'on' && p.arg?.content === 'click')?.exp?.content ?? '';
          const handler = /^\s*(?:await\s+)?([A-Za-z_$][\w$]*)\s*(\(|$)/.exec(click)?.[1] ?? click.split(/\W/)[0];
          return { file, words: DESTROYING_WORDS.exec(textOf(node))[0], handler, line: node.loc.start.line };
        }),
    );
    expect(pressed.length).toBeGreaterThanOrEqual(20);
    const unasked = pressed
      .filter(({ file, words, handler }) => !TAKES_NOTHING[`${file.at} ${words} ${handler}`])
      .filter(({ file, handler }) => {
        const fn = file.nodes.find((n) => FUNCTION.has(n.type) && nameOf(n) === handler);
        // The question may stand in a helper the handler calls first (the fit's "what will be lost").
        const callees = fn ? file.nodes.filter((n) => n.type === 'CallExpression' && n.callee.type === 'Identifier' && n.start > fn.start && n.end < fn.end).map((n) => n.callee.name) : [];
        const helpers = file.nodes.filter((n) => FUNCTION.has(n.type) && callees.includes(nameOf(n)));
        return !fn || ![fn, ...helpers].some((f) => asksBefore(f, f.end, file.nodes));
      })
      .map(({ file, words, handler, line }) => `${file.at}:${line} ${words} ${handler}`);
    expect(unasked).toEqual([]);
  });
});
