import { afterEach, describe, expect, it, vi } from 'vitest';
import { installRoleKeys } from './roleKeys.js';

let keys;
afterEach(() => {
  keys?.disconnect();
  document.body.innerHTML = '';
});

const settled = () => new Promise((resolve) => setTimeout(resolve, 0));
const press = (el, key) => el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));

// A group whose members choose themselves on a press, as the views' tabs and import modes do.
function group(role, member, chosen, names, picked) {
  document.body.innerHTML = `<div role="${role}" aria-label="组">${names.map((n, i) => `<button role="${member}" ${chosen}="${i === picked}">${n}</button>`).join('')}</div>`;
  const members = [...document.querySelectorAll(`[role="${member}"]`)];
  for (const el of members) {
    el.addEventListener('click', () => members.forEach((m) => m.setAttribute(chosen, String(m === el))));
  }
  return members;
}

describe('tabs and radio groups', () => {
  it.each([
    ['tablist', 'tab', 'aria-selected'],
    ['radiogroup', 'radio', 'aria-checked'],
  ])('a %s is one Tab stop, and the arrows, Home and End move and choose', async (role, member, chosen) => {
    const [a, b, c] = group(role, member, chosen, ['甲', '乙', '丙'], 1);
    keys = installRoleKeys();
    await settled();
    expect([a, b, c].map((el) => el.getAttribute('tabindex'))).toEqual(['-1', '0', '-1']);
    b.focus();
    for (const [key, want] of [['ArrowRight', c], ['ArrowRight', a], ['ArrowLeft', c], ['Home', a], ['End', c], ['ArrowUp', b]]) {
      press(document.activeElement, key);
      await settled();
      expect(document.activeElement).toBe(want);
      expect(want.getAttribute(chosen)).toBe('true');
      expect(want.getAttribute('tabindex')).toBe('0');
    }
    expect([a, c].map((el) => el.getAttribute('tabindex'))).toEqual(['-1', '-1']);
  });

  it('moves without choosing in a group chosen by Enter alone', async () => {
    const [a, b] = group('tablist', 'tab', 'aria-selected', ['宁静', '晨曦'], 0);
    document.querySelector('[role="tablist"]').dataset.activation = 'manual';
    keys = installRoleKeys();
    a.focus();
    press(a, 'ArrowRight');
    await settled();
    expect(document.activeElement).toBe(b);
    expect(b.getAttribute('aria-selected')).toBe('false');
  });

  it('leaves a key a group handled itself', async () => {
    const [a, b] = group('tablist', 'tab', 'aria-selected', ['甲', '乙'], 0);
    document.querySelector('[role="tablist"]').addEventListener('keydown', (e) => e.preventDefault());
    keys = installRoleKeys();
    a.focus();
    press(a, 'ArrowRight');
    await settled();
    expect(document.activeElement).toBe(a);
    expect(b.getAttribute('aria-selected')).toBe('false');
  });
});

describe('the watch on the page', () => {
  it('wakes for changes of groups and their members only, not for the rest of the page', async () => {
    group('tablist', 'tab', 'aria-selected', ['甲', '乙'], 0);
    const feed = document.createElement('ul');
    document.body.appendChild(feed);
    keys = installRoleKeys();
    await settled();
    const scans = vi.spyOn(document.body, 'querySelectorAll');
    // A list that grows row by row, as the home page's kills do: nothing to do for the tabs.
    for (let i = 0; i < 50; i += 1) {
      const row = document.createElement('li');
      row.textContent = `击杀 ${i}`;
      feed.appendChild(row);
      await settled();
    }
    expect(scans).not.toHaveBeenCalled();
    // A tab that comes is given its place in the Tab order.
    const tabs = document.querySelector('[role="tablist"]');
    const added = document.createElement('button');
    added.setAttribute('role', 'tab');
    added.setAttribute('aria-selected', 'false');
    tabs.appendChild(added);
    await settled();
    expect(scans).toHaveBeenCalled();
    expect(added.getAttribute('tabindex')).toBe('-1');
    scans.mockRestore();
  });
});
