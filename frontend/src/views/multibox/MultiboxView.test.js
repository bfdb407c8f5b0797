// The page without the back end (no invoke key, as in a plain browser): sample clients, local changes,
// and the key capture through real key events.
import { afterEach, describe, expect, it } from 'vitest';
import { createApp, nextTick } from 'vue';
import MultiboxView from './MultiboxView.vue';
import { holdCorrectionsOnRouteChange } from '../../lib/numberField.js';

let app;
let el;

async function settle() {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await nextTick();
  }
}

async function mountView() {
  el = document.createElement('div');
  document.body.appendChild(el);
  app = createApp(MultiboxView);
  app.mount(el);
  await settle();
}

const button = (root, text) => [...root.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const rows = () => [...el.querySelectorAll('tr[data-row]')];

afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('MultiboxView in a plain browser', () => {
  it('shows the three sample clients, the first in front and the third minimised', async () => {
    await mountView();
    const cards = [...el.querySelectorAll('.client')];
    expect(cards.map((c) => c.querySelector('.client-name').textContent.trim().split(/\s/)[0])).toEqual([
      '示例角色A',
      '示例角色B',
      '示例角色C',
    ]);
    expect(cards[0].textContent).toContain('前台');
    expect(cards[2].textContent).toContain('最小化');
    expect(el.querySelector('.foot').textContent).toBe('在线角色：示例角色A、示例角色B、示例角色C');
    expect(rows().map((r) => r.querySelector('.combo').textContent)).toEqual(['未设置', '未设置', '未设置']);
  });

  it('captures F13 for a row, ignores keys outside the table and answers the save locally', async () => {
    await mountView();
    button(rows()[1], '设置').click();
    await settle();
    expect(button(rows()[1], '按下按键…')).toBeTruthy();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'MediaPlayPause', key: 'MediaPlayPause' }));
    await settle();
    expect(button(rows()[1], '按下按键…')).toBeTruthy();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'F13', key: 'F13', ctrlKey: true }));
    await settle();
    expect(rows()[1].querySelector('.combo').textContent).toBe('Ctrl + F13');
    expect(el.textContent).toContain('浏览器预览模式：配置已保存在当前页面。');
  });

  it('Escape ends a capture without a change; clearing the next key leaves it unset', async () => {
    await mountView();
    const next = [...el.querySelectorAll('tr.cycle')][0];
    expect(next.querySelector('.combo').textContent).toBe('` 反引号');
    button(next, '设置').click();
    await settle();
    window.dispatchEvent(new KeyboardEvent('keydown', { code: 'Escape', key: 'Escape' }));
    await settle();
    expect(button(next, '设置')).toBeTruthy();
    expect(next.querySelector('.combo').textContent).toBe('` 反引号');
    button(next, '清除').click();
    await settle();
    expect(next.querySelector('.combo').textContent).toBe('未设置');
  });

  it('shows a width of 5 as 32 on the first press and applies it on the next', async () => {
    await mountView();
    const width = el.querySelector('input.num');
    width.value = '5';
    width.dispatchEvent(new Event('input'));
    button(el, '应用到所有预览').click();
    await settle();
    expect(width.value).toBe('32');
    expect(el.textContent).toContain('5 低于下限，按 32 计算');
    expect(el.textContent).not.toContain('已应用到所有预览');
    button(el, '应用到所有预览').click();
    await settle();
    expect(el.textContent).toContain('已应用到所有预览：32 × 30');
  });

  // The border and the snap apply as their field is left; an entry put right as the page itself was left
  // (a press on the side navigation) was never seen, and is dropped rather than applied.
  describe('a figure put right as its field is left', () => {
    const routes = { before: [], after: [] };
    holdCorrectionsOnRouteChange({ beforeEach: (fn) => routes.before.push(fn), afterEach: (fn) => routes.after.push(fn) });
    const wait = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const field = (label) => [...el.querySelectorAll('label')].find((l) => l.textContent.startsWith(label)).querySelector('input');

    // [field, typed, applied when seen, the hint then, the value held before]
    it.each([
      ['边框粗细', '100', '6', '高亮边框已设为 6px', '4'],
      ['吸附距离', '-5', '4', '磁吸已开启（4px）', '12'],
    ])('%s %s: applied as %s when the page stays, dropped when it goes', async (label, typed, shown, hint, before) => {
      await mountView();
      for (const leaving of [true, false]) {
        const input = field(label);
        input.focus();
        document.dispatchEvent(new Event('pointerdown'));
        input.value = typed;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        input.dispatchEvent(new Event('change', { bubbles: true }));
        if (leaving) routes.before.forEach((fn) => fn());
        document.dispatchEvent(new Event('pointerup'));
        // The correction settles at the release, once the press's click has gone through.
        for (let i = 0; i < 50 && input.value !== (leaving ? before : shown); i += 1) await wait(10);
        for (let i = 0; i < 50 && !leaving && !el.textContent.includes(hint); i += 1) await wait(10);
        await wait(30);
        await settle();
        if (leaving) {
          expect(input.value).toBe(before);
          expect(el.textContent).not.toContain(hint);
          expect(el.textContent).not.toContain(`按 ${shown} 计算`);
          routes.after.forEach((fn) => fn());
        } else {
          expect(input.value).toBe(shown);
          expect(el.textContent).toContain(`按 ${shown} 计算`);
          expect(el.textContent).toContain(hint);
        }
      }
    });
  });

  it('dragging the third row above the first saves the new order, which the next load keeps', async () => {
    await mountView();
    rows().forEach((r, i) => {
      r.getBoundingClientRect = () => ({ top: 40 * i, bottom: 40 * (i + 1), left: 0, right: 100, width: 100, height: 40 });
    });
    const third = rows()[2];
    const pointer = (type, y) => new MouseEvent(type, { bubbles: true, button: 0, clientY: y });
    third.querySelector('td').dispatchEvent(pointer('pointerdown', 100));
    third.dispatchEvent(pointer('pointermove', 20));
    third.dispatchEvent(pointer('pointerup', 10));
    await settle();
    const order = () => rows().map((r) => r.querySelector('td').textContent);
    expect(order()).toEqual(['示例角色C', '示例角色A', '示例角色B']);
    button(el, '刷新').click();
    await settle();
    expect(order()).toEqual(['示例角色C', '示例角色A', '示例角色B']);
  });
});
