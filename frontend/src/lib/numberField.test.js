import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref, withDirectives, vModelText } from 'vue';
import { checkNumber, clampNumber, correctionsUnseen, holdCorrectionsOnRouteChange, normalizeDigits, rangeText, vNum } from './numberField.js';

const RUNS = { min: 1, max: 1_000_000, integer: true };
const TAX = { min: 0, max: 100 };
const LONG = '9'.repeat(5000);

describe('checkNumber: what a typed entry becomes', () => {
  // [typed, range, previous, value, note (a part of it; '' = no note)]
  it.each([
    ['', RUNS, 10, 10, '未填写，按 10 计算'],
    ['', RUNS, undefined, 1, '未填写，按 1 计算'],
    ['0', RUNS, 10, 1, '0 低于下限，按 1 计算（范围 1–1,000,000 的整数）'],
    ['-1', RUNS, 10, 1, '-1 低于下限'],
    ['1e20', RUNS, 10, 1_000_000, '1e+20 超过上限，按 1,000,000 计算'],
    ['abc', RUNS, 10, 10, '「abc」不是数字，按 10 计算'],
    ['１２', RUNS, 10, 12, ''],
    ['－３', RUNS, 10, 1, '-3 低于下限'],
    [LONG, RUNS, 10, 1_000_000, '999999999999… 超过上限'],
    ['a'.repeat(5000), RUNS, 10, 10, '「aaaaaaaaaaaa…」不是数字'],
    ['2.6', RUNS, 10, 3, '2.6 须为整数，按 3 计算'],
    ['1,000', RUNS, 10, 1000, ''],
    ['12', RUNS, 10, 12, ''],
    ['-1', TAX, 8, 0, '-1 低于下限，按 0 计算（范围 0–100）'],
    ['3.6', TAX, 8, 3.6, ''],
    ['１．５', TAX, 8, 1.5, ''],
    ['1e400', TAX, 8, 100, '1e400 超过上限'],
    ['1e400', {}, 8, 8, '超出可计算的范围'],
    ['0x10', TAX, 8, 8, '不是数字'],
    [1e20, RUNS, 10, 1_000_000, '1e+20 超过上限'],
    [NaN, TAX, 8, 8, '输入的不是数字，按 8 计算'],
    // A 0 that stands for a default: the note names the figure that will be used.
    ['-3', { min: 0, max: 1e9, zeroMeans: 42000 }, 5000, 0, '-3 低于下限，按 0（即默认 42,000） 计算'],
    ['', { min: 0, max: 1e9, zeroMeans: 40000 }, undefined, 0, '未填写，按 0（即默认 40,000） 计算'],
    ['-3', { min: 0, max: 1e9, zeroMeans: 42000, fallback: 7 }, undefined, 0, '按 0（即默认 42,000）'],
    ['2e9', { min: 0, max: 1e9, zeroMeans: 42000 }, 5000, 1e9, '按 1,000,000,000 计算'],
  ])('%j in %j (before: %j) → %j', (typed, range, previous, value, note) => {
    const out = checkNumber(typed, range, previous);
    expect(out.value).toBe(value);
    if (note) expect(out.note).toContain(note);
    else expect(out.note).toBe('');
  });

  it('leaves an optional field empty', () => {
    expect(checkNumber('  ', { min: 1, optional: true })).toEqual({ value: null, note: '' });
  });

  it('names the range as the user reads it', () => {
    expect(rangeText(RUNS)).toBe('1–1,000,000 的整数');
    expect(rangeText({ min: 0 })).toBe('≥ 0');
    expect(rangeText({ min: 0.5, max: 2 })).toBe('0.5–2');
  });

  it('reads full-width digits, signs and grouping', () => {
    expect(normalizeDigits('１２，３４５．６')).toBe('12345.6');
    expect(normalizeDigits('－１')).toBe('-1');
    expect(clampNumber('−5', TAX)).toBe(0);
  });
});

describe('v-num on a field', () => {
  let app;
  let el;
  afterEach(() => {
    app?.unmount();
    el?.remove();
  });

  async function mountField(start, range, extra = {}) {
    const model = ref(start);
    const changes = [];
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({
      setup: () => () =>
        h('label', null, [
          '目标流程',
          withDirectives(
            h('input', {
              type: 'number',
              'onUpdate:modelValue': (v) => (model.value = v),
              onChange: (e) => changes.push(e.target.value),
              ...extra,
            }),
            [[vModelText, model.value, void 0, { number: true }], [vNum, range]],
          ),
        ]),
    });
    app.mount(el);
    await nextTick();
    await Promise.resolve();
    return { model, changes, input: el.querySelector('input') };
  }

  async function type(input, text) {
    input.value = text;
    input.dispatchEvent(new Event('input'));
    input.dispatchEvent(new Event('change'));
    await nextTick();
  }

  // What the field hands on while it is typed in is what a store keeps if the page ends there (a reload, back,
  // the window's close): an entry its check would change never reaches the model before the check has shown it.
  it.each([
    ['2000000', 10],
    ['', 10],
    ['-5', 10],
    ['2.5', 10],
    ['abc', 10],
    ['42', 42],
  ])('while %j is typed the model holds %j', async (typed, held) => {
    const { model, input } = await mountField(10, RUNS);
    input.focus();
    input.value = typed;
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await nextTick();
    expect(model.value).toBe(held);
    expect(input.value).toBe(typed === 'abc' ? input.value : typed);
  });

  it('keeps an entry held back in the field when the page draws again while it is typed', async () => {
    const tick = ref(0);
    const model = ref(10);
    el = document.createElement('div');
    document.body.appendChild(el);
    app = createApp({
      setup: () => () =>
        h('label', { 'data-tick': tick.value }, [
          withDirectives(h('input', { type: 'number', 'onUpdate:modelValue': (v) => (model.value = v) }), [
            [vModelText, model.value, void 0, { number: true }],
            [vNum, RUNS],
          ]),
        ]),
    });
    app.mount(el);
    await nextTick();
    const input = el.querySelector('input');
    input.focus();
    input.value = '0';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    tick.value += 1;
    await nextTick();
    expect(model.value).toBe(10);
    expect(input.value).toBe('0');
    input.dispatchEvent(new Event('change', { bubbles: true }));
    await nextTick();
    expect(model.value).toBe(1);
  });

  it.each([
    ['1e20', 1_000_000, '超过上限'],
    ['-1', 1, '低于下限'],
    ['0', 1, '低于下限'],
    ['', 10, '未填写'],
    ['25', 25, ''],
  ])('typing %j: the field and the model read %j, with the note beside it', async (typed, value, note) => {
    const { model, changes, input } = await mountField(10, RUNS);
    await type(input, typed);
    expect(model.value).toBe(value);
    expect(input.value).toBe(String(value));
    // The view's own change handler already reads the corrected value.
    expect(changes).toEqual([String(value)]);
    const shown = el.querySelector('[data-test="num-note"]');
    if (note) {
      expect(shown.hidden).toBe(false);
      expect(shown.textContent).toContain(note);
      expect(input.getAttribute('aria-describedby')).toBe(shown.id);
      expect(shown.parentElement.tagName).toBe('LABEL');
    } else {
      expect(shown === null || shown.hidden).toBe(true);
    }
  });

  // A browser's number field reports text it cannot read (5,000 digits, a lone "-") as an empty value.
  it('says an entry it could not read was not read, and an emptied field that it was left empty', async () => {
    const { model, input } = await mountField(10, RUNS);
    const note = () => el.querySelector('[data-test="num-note"]').textContent;
    const enter = async (inputType, data) => {
      input.value = '';
      input.dispatchEvent(new InputEvent('input', { inputType, data }));
      input.dispatchEvent(new Event('change'));
      await nextTick();
    };
    await enter('insertText', LONG);
    expect(model.value).toBe(10);
    expect(input.value).toBe('10');
    expect(note()).toBe('输入无效（所填内容未能读成数字），按 10 计算（范围 1–1,000,000 的整数）');
    expect(note()).not.toContain('未填写');
    await enter('insertFromPaste', null);
    expect(note()).toContain('输入无效');
    await enter('deleteContentBackward', null);
    expect(note()).toBe('未填写，按 10 计算（范围 1–1,000,000 的整数）');
  });

  it('shows the range on the field and clears the note on the next good entry', async () => {
    const { model, input } = await mountField(10, RUNS);
    expect(input.getAttribute('min')).toBe('1');
    expect(input.getAttribute('max')).toBe('1000000');
    expect(input.getAttribute('title')).toBe('范围 1–1,000,000 的整数');
    await type(input, '-1');
    await type(input, '7');
    expect(model.value).toBe(7);
    expect(el.querySelector('[data-test="num-note"]').hidden).toBe(true);
    expect(input.hasAttribute('aria-describedby')).toBe(false);
  });

  it('corrects a stored value out of range when the field appears, and says so', async () => {
    const { model, changes, input } = await mountField(-1, TAX);
    expect(model.value).toBe(0);
    expect(input.value).toBe('0');
    expect(changes).toEqual(['0']);
    expect(el.querySelector('[data-test="num-note"]').textContent).toContain('-1 低于下限');
  });

  it('left by a press on a button, corrects the value at once but shows its note only after the release', async () => {
    const { model, input } = await mountField(10, RUNS);
    document.dispatchEvent(new Event('pointerdown'));
    await type(input, '-1');
    // The value the button's click will read is already the corrected one; nothing moved under the pointer.
    expect(model.value).toBe(1);
    expect(el.querySelector('[data-test="num-note"]')).toBeNull();
    document.dispatchEvent(new Event('pointerup'));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(el.querySelector('[data-test="num-note"]').textContent).toContain('低于下限');
  });

  it('drops a correction made by a press that leads to another route, the model back to what it held', async () => {
    const routes = [];
    holdCorrectionsOnRouteChange({ beforeEach: (fn) => routes.push(fn), afterEach: (fn) => routes.push(fn) });
    const { model, input, changes } = await mountField(10, RUNS);
    document.dispatchEvent(new Event('pointerdown'));
    await type(input, '-1');
    expect(model.value).toBe(1);  // what the press's own click reads
    routes[0]();
    document.dispatchEvent(new Event('pointerup'));
    await new Promise((resolve) => setTimeout(resolve, 60));
    routes[1]();
    expect(model.value).toBe(10);
    expect(input.value).toBe('10');
    expect(changes).toEqual([]);  // the view's own change never came
    expect(el.querySelector('[data-test="num-note"]')?.hidden ?? true).toBe(true);
  });

  it('drops an entry checked while the route changes (its dialog closing on the way out)', async () => {
    const routes = [];
    holdCorrectionsOnRouteChange({ beforeEach: (fn) => routes.push(fn), afterEach: (fn) => routes.push(fn) });
    const { model, input } = await mountField(10, RUNS);
    input.focus();
    input.value = '0';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    routes[0]();
    expect(correctionsUnseen(el)).toBe(false);  // nothing to show: the dialog may close
    routes[1]();
    expect(model.value).toBe(10);
    expect(input.value).toBe('10');
  });

  // A closed window hides the page first and only then sends the field's change.
  it('drops a correction checked after the page was hidden on its way out', async () => {
    const { model, input, changes } = await mountField(10, RUNS);
    window.dispatchEvent(new Event('pagehide'));
    await type(input, '-1');
    window.dispatchEvent(new Event('pageshow'));
    expect(model.value).toBe(10);
    expect(changes).toEqual([]);
  });

  it('drops at once a correction made by a press on a link, the model never taking it', async () => {
    const { model, input, changes } = await mountField(10, RUNS);
    const link = document.createElement('a');
    link.href = '#/home';
    document.body.append(link);
    link.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    await type(input, '-1');
    expect(model.value).toBe(10);
    expect(input.value).toBe('10');
    expect(changes).toEqual([]);
    link.dispatchEvent(new Event('pointerup', { bubbles: true }));
    link.remove();
  });

  // Typed and saved with one press (the guard corrects on leaving the field, between the press and the click):
  // the save stops, the note shows and the field has the focus; the next press saves what it now shows.
  it('stops the first save after a correction the player has not seen, and lets the next one through', async () => {
    const { model, input } = await mountField(10, RUNS);
    expect(correctionsUnseen(el)).toBe(false);  // nothing changed: a save goes ahead
    document.dispatchEvent(new Event('pointerdown'));
    await type(input, '1e20');
    document.dispatchEvent(new Event('pointerup'));
    expect(model.value).toBe(1_000_000);
    expect(el.querySelector('[data-test="num-note"]')).toBeNull();  // held for the release
    expect(correctionsUnseen(el)).toBe(true);
    expect(el.querySelector('[data-test="num-note"]').textContent).toContain('超过上限');
    expect(document.activeElement).toBe(input);
    expect(correctionsUnseen(el)).toBe(false);
    // Still being typed in when the save comes (Enter, a shortcut): read as leaving the field would.
    input.value = '1.5';
    input.dispatchEvent(new Event('input'));
    input._numTyped = true;
    expect(correctionsUnseen(el)).toBe(true);
    expect(model.value).toBe(2);
    expect(correctionsUnseen(el)).toBe(false);
    // An unreadable entry counts too.
    await type(input, 'abc');
    expect(correctionsUnseen(el)).toBe(true);
  });

  it('keeps an existing title of the field', async () => {
    const { input } = await mountField(1, TAX, { title: '自定义折扣系数' });
    expect(input.getAttribute('title')).toBe('自定义折扣系数');
  });
});
