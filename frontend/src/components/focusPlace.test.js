import { afterEach, describe, expect, it } from 'vitest';
import { installFocusKeeper, rememberFocusPlace } from './focusPlace.js';

let keeper;
afterEach(() => {
  keeper?.disconnect();
  keeper = null;
  document.body.innerHTML = '';
});

// A view with a toolbar and a list whose rows each hold 编辑 and 删除.
function view(count) {
  document.body.innerHTML = `<section class="view"><div class="bar"><button class="add">新增</button><button class="undo">撤销</button></div>
    <table><tbody>${Array.from({ length: count }, (_, i) => `<tr data-i="${i}"><td>${i}</td><td><button class="edit">编辑</button><button class="del">删除</button></td></tr>`).join('')}</tbody></table></section>`;
}
const row = (i) => document.querySelector(`tr[data-i="${i}"]`);
const focused = () => {
  const at = document.activeElement;
  return at?.closest('tr') ? `${at.closest('tr').dataset.i}:${at.className || at.tagName}` : (at?.tagName === 'SECTION' ? 'SECTION' : at?.className || at?.tagName);
};
const settled = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the focus after an action took its control away', () => {
  it.each([
    ['a middle row', 3, 1, '2:TR'],
    ['the last row', 3, 2, '1:TR'],
    ['the only row', 1, 0, 'TABLE'],
  ])('is held on the row that took its place, never on a control: %s', async (_, count, removed, want) => {
    view(count);
    keeper = installFocusKeeper();
    row(removed).querySelector('.del').focus();
    row(removed).remove();
    await settled();
    expect(focused()).toBe(want);
  });

  it('is held on the nearest part of the page, not on the next button, when the button it pressed is disabled', async () => {
    view(2);
    keeper = installFocusKeeper();
    document.querySelector('.undo').focus();
    document.querySelector('.undo').disabled = true;
    await settled();
    expect(focused()).toBe('SECTION');
    expect(document.activeElement.getAttribute('tabindex')).toBe('-1');
  });

  it('leaves alone a focus the player moved with the pointer', async () => {
    view(2);
    keeper = installFocusKeeper();
    row(0).querySelector('.del').focus();
    document.body.dispatchEvent(new Event('pointerdown', { bubbles: true }));
    row(0).querySelector('.del').blur();
    row(0).remove();
    await settled();
    expect(document.activeElement).toBe(document.body);
  });

  it('follows a row chosen from a toolbar, and the fallbacks a view names, in order', async () => {
    view(3);
    document.querySelector('.undo').focus();
    const settle = rememberFocusPlace(document.activeElement, row(1));
    document.querySelector('.undo').disabled = true;
    row(1).remove();
    await settle();
    expect(focused()).toBe('2:edit');

    view(1);
    document.querySelector('.undo').focus();
    const again = rememberFocusPlace();
    document.querySelector('.undo').disabled = true;
    document.querySelector('table').remove();
    await again(null, document.querySelector('.bar'));
    expect(document.activeElement).toBe(document.querySelector('.bar'));
    expect(document.querySelector('.bar').getAttribute('tabindex')).toBe('-1');
  });
});
