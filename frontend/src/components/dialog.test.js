import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick, ref } from 'vue';
import { useDialog } from './dialog.js';

let apps = [];
afterEach(() => {
  for (const { app, el } of apps) {
    app.unmount();
    el.remove();
  }
  apps = [];
  document.body.innerHTML = '';
});

// A page with an opener button and a dialog that uses the shared rule, as the app's dialogs do.
function page(name) {
  const open = ref(false);
  const el = document.createElement('div');
  document.body.appendChild(el);
  const Dialog = {
    setup() {
      useDialog(() => open.value, () => {
        open.value = false;
      });
      return () => h('div', { role: 'dialog', class: `dialog-${name}` }, [h('input', { class: `field-${name}` })]);
    },
  };
  const app = createApp({
    render: () => [
      h('button', { class: `opener-${name}`, onClick: () => (open.value = true) }, name),
      open.value ? h(Dialog) : null,
    ],
  });
  app.mount(el);
  apps.push({ app, el });
  return { open, opener: el.querySelector(`.opener-${name}`), el };
}

function press(key, target = document.activeElement ?? document.body) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event;
}

describe('dialogs', () => {
  it('close on Escape, newest first, and give the focus back to what opened them', async () => {
    const first = page('first');
    const second = page('second');
    first.opener.focus();
    first.opener.click();
    await nextTick();
    document.querySelector('.field-first').focus();
    second.opener.focus();
    second.opener.click();
    await nextTick();
    document.querySelector('.field-second').focus();

    press('Enter');
    await nextTick();
    expect([first.open.value, second.open.value]).toEqual([true, true]);

    press('Escape');
    await nextTick();
    expect([first.open.value, second.open.value]).toEqual([true, false]);
    expect(document.activeElement).toBe(second.opener);

    press('Escape');
    await nextTick();
    expect(first.open.value).toBe(false);
    expect(document.activeElement).toBe(first.opener);
    expect(document.querySelector('[role="dialog"]')).toBeNull();

    // With nothing open, Escape is left alone.
    expect(press('Escape').defaultPrevented).toBe(false);
  });

  it('leave Escape to a control inside that used it already', async () => {
    const one = page('one');
    one.opener.focus();
    one.opener.click();
    await nextTick();
    const field = document.querySelector('.field-one');
    field.addEventListener('keydown', (e) => e.preventDefault(), { once: true });
    press('Escape', field);
    await nextTick();
    expect(one.open.value).toBe(true);
    press('Escape', field);
    await nextTick();
    expect(one.open.value).toBe(false);
  });
});
