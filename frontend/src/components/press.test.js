import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, withDirectives } from 'vue';
import { vPress } from './press.js';
import { installKeyboardModality } from '../lib/keyboardModality.js';

let app;
afterEach(() => {
  app?.unmount();
  document.body.innerHTML = '';
  document.documentElement.removeAttribute('data-keyboard');
});

const key = (target, init) => {
  const event = new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init });
  target.dispatchEvent(event);
  return event;
};

describe('v-press', () => {
  it('makes a column head reachable by Tab and pressed by Enter or Space, once per press, and only on itself', () => {
    const presses = [];
    const root = document.createElement('div');
    document.body.appendChild(root);
    app = createApp({
      render: () =>
        h('table', [h('thead', [h('tr', [withDirectives(h('th', { class: 'head', onClick: () => presses.push('head') }, [h('input', { class: 'inner' })]), [[vPress]])])])]),
    });
    app.mount(root);
    const head = root.querySelector('.head');
    expect(head.tabIndex).toBe(0);
    expect(key(head, { key: 'Enter' }).defaultPrevented).toBe(true);
    key(head, { key: ' ' });
    key(head, { key: 'Enter', repeat: true });
    key(root.querySelector('.inner'), { key: 'Enter' });
    key(head, { key: 'a' });
    expect(presses).toEqual(['head', 'head']);
  });
});

describe('the keyboard mark', () => {
  it('is set by a key, not by a modifier alone, and cleared by the pointer', () => {
    const target = new EventTarget();
    const root = document.documentElement;
    installKeyboardModality(target, root);
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Shift' }));
    expect(root.hasAttribute('data-keyboard')).toBe(false);
    target.dispatchEvent(new KeyboardEvent('keydown', { key: 'Tab' }));
    expect(root.hasAttribute('data-keyboard')).toBe(true);
    target.dispatchEvent(new Event('pointerdown'));
    expect(root.hasAttribute('data-keyboard')).toBe(false);
  });
});
