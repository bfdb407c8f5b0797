import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref, vModelText, withDirectives } from 'vue';
import { useDialog } from './dialog.js';
import { vMaskClose } from './maskClose.js';
import { vNum } from '../lib/numberField.js';
import { clickMask } from '../testing/mask.js';

let mounted = [];
afterEach(async () => {
  // A correction made while a press was held settles on a timer after the release. It settles here, while the
  // page is still up: left pending, it fired after the file's window was gone and threw there.
  document.dispatchEvent(new Event('pointerup'));
  await new Promise((resolve) => setTimeout(resolve, 20));
  for (const { app, el } of mounted) {
    app.unmount();
    el.remove();
  }
  mounted = [];
  document.body.innerHTML = '';
});

// A dialog as the views draw one: a mask that closes it, a guarded number field kept live in a model (as the
// industry settings are), and a text area.
async function dialogPage(start = 5) {
  const open = ref(true);
  const model = ref(start);
  const notes = ref('');
  const el = document.createElement('div');
  document.body.appendChild(el);
  const Dialog = {
    setup() {
      const root = useDialog(() => open.value, () => (open.value = false));
      return () =>
        h('div', { class: 'modal-mask' }, [
          h('div', { role: 'dialog', ref: root, class: 'box' }, [
            h('label', null, [
              '建筑税 %',
              withDirectives(h('input', { type: 'number', class: 'tax', 'onUpdate:modelValue': (v) => (model.value = Number(v)) }), [
                [vModelText, model.value],
                [vNum, { min: 0, max: 50 }],
              ]),
            ]),
            withDirectives(h('textarea', { class: 'notes', 'onUpdate:modelValue': (v) => (notes.value = v) }), [[vModelText, notes.value]]),
          ]),
        ]);
    },
  };
  const app = createApp({
    render: () => (open.value ? withDirectives(h(Dialog), []) : null),
  });
  app.mount(el);
  mounted.push({ app, el });
  await nextTick();
  await Promise.resolve();
  const mask = el.querySelector('.modal-mask');
  // The directive goes on the mask as the templates put it.
  vMaskClose.mounted(mask, { value: () => (open.value = false) });
  return { open, model, el, mask, tax: el.querySelector('.tax'), notes: el.querySelector('.notes') };
}

function type(input, text) {
  input.focus();
  input.value = text;
  input.dispatchEvent(new InputEvent('input', { bubbles: true, inputType: 'insertText' }));
}

function escape() {
  const event = new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
}

describe('leaving a dialog', () => {
  it('closes on the mask only when the press began there too', async () => {
    const { open, mask, el } = await dialogPage();
    // A selection dragged out of the dialog and let go over the mask.
    el.querySelector('.box').dispatchEvent(new Event('pointerdown', { bubbles: true }));
    mask.click();
    expect(open.value).toBe(true);
    // A click with no press at all (a script's) is no click of the player's.
    mask.click();
    expect(open.value).toBe(true);
    // A press on the mask let go inside the dialog: the click lands on the mask, their common ancestor.
    mask.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    el.querySelector('.box').dispatchEvent(new Event('pointerup', { bubbles: true }));
    mask.click();
    expect(open.value).toBe(true);
    clickMask(mask);
    expect(open.value).toBe(false);
  });

  it('never closes on the mask while it holds text the player typed', async () => {
    const { open, mask, notes } = await dialogPage();
    type(notes, '三钛合金 5000');
    clickMask(mask);
    expect(open.value).toBe(true);
  });

  it('shows a value the guard changed before a click outside can leave it unseen', async () => {
    const { open, model, tax, mask, el } = await dialogPage();
    type(tax, '300');
    // The press outside takes the focus away from the field: the guard corrects it then.
    mask.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    tax.dispatchEvent(new Event('change', { bubbles: true }));
    mask.dispatchEvent(new Event('pointerup', { bubbles: true }));
    mask.click();
    expect(open.value).toBe(true);
    expect(model.value).toBe(50);
    expect(el.querySelector('[data-test="num-note"]').textContent).toContain('300 超过上限，按 50 计算');
    expect(document.activeElement).toBe(tax);
    clickMask(mask);
    expect(open.value).toBe(false);
    expect(model.value).toBe(50);
    // The correction the first click showed stands once its held change settles, after the dialog is gone.
    await new Promise((resolve) => setTimeout(resolve, 40));
    expect(model.value).toBe(50);
  });

  it('drops on Escape the entry being typed, keeping what the field held before', async () => {
    const { open, model, tax } = await dialogPage(5);
    type(tax, '200');
    expect(model.value).toBe(5);  // held in the field: out of range, it reaches nothing before its check
    escape();
    await nextTick();
    expect(model.value).toBe(5);
    expect(open.value).toBe(false);
  });

  it('shows on Escape a correction not yet seen, and leaves on the next one', async () => {
    const { open, model, tax, el } = await dialogPage(5);
    document.dispatchEvent(new Event('pointerdown'));
    type(tax, '200');
    tax.dispatchEvent(new Event('change', { bubbles: true }));
    document.dispatchEvent(new Event('pointerup'));
    expect(model.value).toBe(50);
    escape();
    await nextTick();
    expect(open.value).toBe(true);
    expect(el.querySelector('[data-test="num-note"]').textContent).toContain('按 50 计算');
    escape();
    await nextTick();
    expect(open.value).toBe(false);
    expect(model.value).toBe(50);
  });
});
