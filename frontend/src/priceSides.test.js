// @vitest-environment node
// A side of a price stands only for itself. Found by the code: a price field of a record (a side of the book,
// a unit price) may be shown, passed on or stored as it came, but a sum, difference, product or comparison
// with it is made only in lib/known.js and the side helpers of lib/priceSides.js, which give null for a side
// that is not there instead of letting 0 or the other side stand in.
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { babelParse, parse } from 'vue/compiler-sfc';

const SRC = fileURLToPath(new URL('.', import.meta.url));
const ALLOWED = new Set(['lib/known.js', 'lib/priceSides.js']);

// Fields that carry a side of a price or a price made from one.
const PRICE_FIELDS = new Set([
  'buy_max', 'sell_min', 'unit_price', 'unit_price_listed', 'unit_price_instant', 'product_sell_min', 'product_unit_price',
  'buy_price', 'sell_price', 'buy_unit', 'sell_unit',
]);
const OPERATORS = new Set(['+', '-', '*', '/', '%', '**', '<', '>', '<=', '>=', '==', '===', '!=', '!==']);
// Calls that hand the field on as a number unchanged: what is done with their result counts as done with it.
const PASS_THROUGH = new Set(['num', 'Number', 'parseFloat', 'Math.abs', 'Math.max', 'Math.min', 'Math.round']);

function sourceFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return entry.name === 'testing' ? [] : sourceFiles(path);
    if (entry.name.endsWith('.test.js')) return [];
    return entry.name.endsWith('.vue') || entry.name.endsWith('.js') ? [path] : [];
  });
}

// Each script and each template expression of a file, as a syntax tree with its parents linked.
function trees(path) {
  const text = readFileSync(path, 'utf8');
  if (!path.endsWith('.vue')) return [{ ast: babelParse(text, { sourceType: 'module' }), text }];
  const { descriptor } = parse(text);
  const out = [];
  const script = [descriptor.script?.content, descriptor.scriptSetup?.content].filter(Boolean).join('\n');
  if (script) out.push({ ast: babelParse(script, { sourceType: 'module' }), text: script });
  const expressions = [];
  const walk = (node) => {
    if (!node) return;
    if (node.type === 5 && node.content?.content) expressions.push(node.content.content);
    for (const p of node.props ?? []) if (p.type === 7 && p.exp?.content) expressions.push(p.exp.content);
    (node.children ?? []).forEach(walk);
    (node.branches ?? []).forEach(walk);
  };
  walk(descriptor.template?.ast);
  for (const e of expressions) {
    // Handlers may be statements (`a = b; c()`); `v-for` reads `x in list`.
    const source = e.includes(' in ') && !e.includes('(') ? e.split(' in ').pop() : e;
    for (const code of [`(${source});`, `{${source}}`]) {
      try {
        out.push({ ast: babelParse(code, { sourceType: 'module' }), text: code });
        break;
      } catch {
        // not an expression: a handler's statements, tried next
      }
    }
  }
  return out;
}

function link(node, parent, nodes) {
  if (!node || typeof node.type !== 'string') return;
  node.parent = parent;
  nodes.push(node);
  for (const [key, value] of Object.entries(node)) {
    if (key === 'parent' || key === 'loc' || key === 'leadingComments' || key === 'trailingComments') continue;
    if (Array.isArray(value)) value.forEach((v) => link(v, node, nodes));
    else if (value && typeof value.type === 'string') link(value, node, nodes);
  }
}

const calleeName = (call) =>
  call.callee.type === 'Identifier' ? call.callee.name : call.callee.type === 'MemberExpression' ? `${call.callee.object.name}.${call.callee.property.name}` : '';
const isNothing = (n) => n.type === 'NullLiteral' || (n.type === 'Identifier' && n.name === 'undefined');

const FUNCTION = new Set(['FunctionDeclaration', 'FunctionExpression', 'ArrowFunctionExpression', 'ObjectMethod', 'Program']);
const isPriceRead = (n) => ['MemberExpression', 'OptionalMemberExpression'].includes(n?.type) && !n.computed && PRICE_FIELDS.has(n.property.name);

// Every node under `node`, itself included.
function* under(node) {
  if (!node || typeof node.type !== 'string') return;
  yield node;
  for (const [k, v] of Object.entries(node)) {
    if (k === 'parent') continue;
    if (Array.isArray(v)) for (const x of v) yield* under(x);
    else if (v && typeof v.type === 'string') yield* under(v);
  }
}
const readsIn = (node) => [...under(node)].filter(isPriceRead);
const containsPriceRead = (node) => readsIn(node).length > 0;
const fieldsIn = (node) => new Set(readsIn(node).map((n) => n.property.name));
const namesIn = (node) => new Set([...under(node)].filter((n) => n.type === 'Identifier').map((n) => n.name));
const rootName = (n) => (n.type === 'Identifier' ? n.name : n.object ? rootName(n.object) : '');

// Up from a read through what hands its value on unchanged (a pass-through call, parentheses, a branch).
// Says what stands in for it when it is a branch whose other branch is a number or another price.
function climb(read) {
  let n = read;
  let standIn = null;
  for (;;) {
    const p = n.parent;
    if (p?.type === 'CallExpression' && p.arguments.includes(n) && PASS_THROUGH.has(calleeName(p))) n = p;
    else if (p?.type === 'ParenthesizedExpression' || p?.type === 'TSNonNullExpression') n = p;
    else if (p?.type === 'ConditionalExpression' && p.test !== n) {
      const other = p.consequent === n ? p.alternate : p.consequent;
      if (other.type === 'NumericLiteral') standIn = p;
      n = p;
    } else if (p?.type === 'LogicalExpression' && ['||', '??'].includes(p.operator)) {
      const other = p.left === n ? p.right : p.left;
      if (other.type === 'NumericLiteral' || containsPriceRead(other)) standIn = p;
      n = p;
    } else break;
  }
  return { top: n, standIn };
}

// The operator expression the value takes part in, or null when it is only shown, passed or stored.
function operatorOn(top) {
  const p = top.parent;
  if (p?.type === 'BinaryExpression' && OPERATORS.has(p.operator)) {
    const other = p.left === top ? p.right : p.left;
    return isNothing(other) ? null : p;
  }
  if (p?.type === 'AssignmentExpression' && p.operator !== '=' && p.operator !== '??=') return p;
  return null;
}

// Where a variable that holds a price field as it came is read in the function that declares it.
function readsOf(declarator) {
  const name = declarator.id.name;
  let scope = declarator.parent;
  while (scope && !FUNCTION.has(scope.type)) scope = scope.parent;
  // A name as a property key or a member's name is another thing of the same name.
  const asKey = (node, p) => (p?.type === 'ObjectProperty' && p.key === node && !p.shorthand) || (['MemberExpression', 'OptionalMemberExpression'].includes(p?.type) && p.property === node && !p.computed);
  return [...under(scope)].filter((n) => n.type === 'Identifier' && n.name === name && n !== declarator.id && !asKey(n, n.parent));
}

function priceArithmetic(root) {
  const out = [];
  for (const path of sourceFiles(root)) {
    const at = relative(root, path);
    if (ALLOWED.has(at)) continue;
    for (const { ast, text } of trees(path)) {
      const nodes = [];
      link(ast.program, null, nodes);
      const say = (node, why) => out.push(`${at}: ${why}${text.slice(node.start, node.end).replace(/\s+/g, ' ').slice(0, 120)}`);
      for (const n of nodes) {
        // Whether a record is there chooses between two prices: the other stands in for a side that is not.
        if (n.type === 'ConditionalExpression') {
          const fa = fieldsIn(n.consequent);
          const fb = fieldsIn(n.alternate);
          const owners = new Set([...readsIn(n.consequent), ...readsIn(n.alternate)].map((r) => rootName(r.object)));
          const tested = [...namesIn(n.test)].some((name) => owners.has(name));
          if (tested && fa.size && fb.size && [...fa].some((f) => !fb.has(f))) say(n, 'stands in: ');
        }
        if (!isPriceRead(n)) continue;
        const { top, standIn } = climb(n);
        if (standIn) say(standIn, 'stands in: ');
        const op = operatorOn(top);
        if (op) say(op, '');
        if (top.parent?.type === 'VariableDeclarator' && top.parent.init === top && top.parent.id.type === 'Identifier') {
          for (const ref of readsOf(top.parent)) {
            const on = operatorOn(climb(ref).top);
            if (on) say(on, `${top.parent.id.name} = ${n.property.name}: `);
          }
        }
      }
    }
  }
  return [...new Set(out)];
}

describe('a side of a price', () => {
  // Every module parsed: seconds on a loaded machine.
  it('is computed with only in the helpers that give null for a side that is not there', { timeout: 120_000 }, () => {
    expect(priceArithmetic(SRC)).toEqual([]);
  });
});
