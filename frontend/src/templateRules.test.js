// @vitest-environment node
// Rules every view's template keeps, checked over every .vue file rather than a list of places: whatever
// acts on a press is reachable and usable by the keyboard, and a guarded number field is never itself the
// branch of a v-if or v-for (its note is drawn beside it, and the branch swap would lose its place).
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parse } from 'vue/compiler-sfc';

const SRC = fileURLToPath(new URL('.', import.meta.url));

function vueFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    if (entry.isDirectory()) return vueFiles(path);
    return entry.name.endsWith('.vue') ? [path] : [];
  });
}

// Elements of a template, each with the file and line it stands on.
function elements() {
  const found = [];
  for (const path of vueFiles(SRC)) {
    const { descriptor } = parse(readFileSync(path, 'utf8'));
    const walk = (node) => {
      if (node.type !== 1) return;
      found.push({ node, at: `${relative(SRC, path)}:${node.loc.start.line}` });
      node.children.forEach(walk);
    };
    descriptor.template?.ast.children.forEach(walk);
  }
  return found;
}

const directive = (node, name, arg) =>
  node.props.find((p) => p.type === 7 && p.name === name && (arg === undefined || p.arg?.content === arg));
const attribute = (node, name) =>
  node.props.some((p) => (p.type === 6 && p.name === name) || (p.type === 7 && p.name === 'bind' && p.arg?.content === name));

// Native controls answer the keyboard themselves (a label passes its press to its field).
const CONTROLS = new Set(['button', 'a', 'input', 'select', 'textarea', 'summary', 'label', 'option']);
const PRESSES = ['click', 'dblclick', 'mousedown', 'pointerdown'];

// Presses on these stand for something the keyboard does another way, named beside each.
const KEYBOARD_ELSEWHERE = {
  // The list's options are chosen by the arrow keys and Enter on the select's own button.
  'components/AppSelect.vue': 'div',
  // The window's edges: the window manager's own keys resize it.
  'frame/ResizeHandles.vue': 'div',
  // Suggestions are chosen by the arrow keys and Enter in the search field above them.
  'views/query/QueryView.vue': 'li',
  // A row dragged into place: its order handle moves it by ArrowUp and ArrowDown.
  'views/multibox/MultiboxView.vue': 'tr',
};

describe('every template', () => {
  const all = elements();

  it('reads every view', () => {
    const files = new Set(all.map(({ at }) => at.split(':')[0]));
    expect(files).toContain('views/planetary/PlanetaryWarehouse.vue');
    expect(files.size).toBe(vueFiles(SRC).length);
    expect(files.size).toBeGreaterThan(40);
  });

  it('lets the keyboard reach and use whatever acts on a press', () => {
    const unreachable = all
      .filter(({ node }) => node.tagType === 0 && !CONTROLS.has(node.tag))
      .filter(({ node }) => node.props.some((p) => p.type === 7 && p.name === 'on' && PRESSES.includes(p.arg?.content) && !p.modifiers.some((m) => (m.content ?? m) === 'self')))
      .filter(({ node }) => !directive(node, 'press') && !(attribute(node, 'tabindex') && directive(node, 'on', 'keydown')))
      .filter(({ node, at }) => KEYBOARD_ELSEWHERE[at.split(':')[0]] !== node.tag)
      .map(({ node, at }) => `${at} <${node.tag}>`);
    expect(unreachable).toEqual([]);
  });

  it('says with its state, not its colour alone, which choice is the chosen one', () => {
    const STATE_CLASS = /(?:^|[{,\s])'?(active|selected|on|tab--on|chosen|current)'?\s*:/;
    const STATES = ['aria-selected', 'aria-pressed', 'aria-checked', 'aria-current', 'aria-expanded'];
    const silent = all
      .filter(({ node }) => node.props.some((p) => p.type === 7 && p.name === 'bind' && p.arg?.content === 'class' && STATE_CLASS.test(p.exp?.content ?? '')))
      .filter(({ node }) => !STATES.some((name) => attribute(node, name)))
      // A row chosen by the checkbox it holds says so through the checkbox.
      .filter(({ node }) => !node.children.some((td) => td.type === 1 && td.children?.some((c) => c.type === 1 && c.tag === 'input' && c.props.some((p) => p.type === 6 && p.name === 'type' && p.value?.content === 'checkbox'))))
      .map(({ node, at }) => `${at} <${node.tag}>`);
    expect(silent).toEqual([]);
  });

  it('closes a dialog on its mask only through the mask rule, never by a click of the mask\'s own', () => {
    const own = all
      .filter(({ node }) => node.props.some((p) => p.type === 7 && p.name === 'on' && p.arg?.content === 'click' && p.modifiers.some((m) => (m.content ?? m) === 'self')))
      .map(({ node, at }) => `${at} <${node.tag}>`);
    expect(own).toEqual([]);
  });

  it('lets no dialog that holds a guarded number field be left without the guard\'s note', () => {
    // Escape and the mask go through the guard wherever a dialog is drawn; its own ×, 完成 and the like are
    // the view's, which has to ask the guard first.
    const holdsGuarded = (node) => (node.tag === 'input' && directive(node, 'num')) || node.children?.some((c) => c.type === 1 && holdsGuarded(c));
    const files = new Set(all
      .filter(({ node }) => node.props.some((p) => p.type === 6 && p.name === 'role' && p.value?.content === 'dialog'))
      .filter(({ node }) => holdsGuarded(node))
      .map(({ at }) => at.split(':')[0]));
    expect(files.size).toBeGreaterThanOrEqual(3);
    const unguarded = [...files].filter((file) => !readFileSync(join(SRC, file), 'utf8').includes('correctionsUnseen('));
    expect(unguarded).toEqual([]);
  });

  it('keeps a working button in the focus order: busy, never disabled by its own work', () => {
    // A label that reads "…中…" while something runs names the flag of that work before its "?".
    const working = (node) =>
      node.children.flatMap((c) => (c.type === 5 && /中…/.test(c.content.content) ? [c.content.content.split('?')[0].trim()] : []));
    const found = all.filter(({ node }) => node.tag === 'button' && working(node).length > 0);
    expect(found.length).toBeGreaterThanOrEqual(20);
    const wrong = found
      .filter(({ node }) => {
        const flag = working(node)[0];
        const disabled = directive(node, 'bind', 'disabled')?.exp?.content ?? '';
        return !directive(node, 'busy') || disabled.split(/[^\w.]+/).includes(flag);
      })
      .map(({ node, at }) => `${at} ${working(node)[0]}`);
    expect(wrong).toEqual([]);
  });

  // The guard is the one gate between what is typed and what is kept: an entry its check would change reaches
  // no model, store or handler, whichever way the page then ends. A figure field without it would hand on
  // every keystroke.
  it('guards every field a figure is typed into', () => {
    const figure = (node) =>
      node.tag === 'input' &&
      (node.props.some((p) => p.type === 6 && p.name === 'type' && p.value?.content === 'number') ||
        node.props.some((p) => p.type === 7 && p.name === 'model' && p.modifiers.some((m) => (m.content ?? m) === 'number')));
    const found = all.filter(({ node }) => figure(node));
    expect(found.length).toBeGreaterThan(40);
    expect(found.filter(({ node }) => !directive(node, 'num')).map(({ at }) => at)).toEqual([]);
  });

  it('keeps every guarded number field out of a branch of its own', () => {
    const branched = all
      .filter(({ node }) => node.tag === 'input' && directive(node, 'num'))
      .filter(({ node }) => ['if', 'else-if', 'else', 'for'].some((name) => directive(node, name)))
      .map(({ at }) => at);
    expect(branched).toEqual([]);
  });
});
