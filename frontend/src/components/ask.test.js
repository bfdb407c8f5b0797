import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h, nextTick } from 'vue';
import AskDialog from './AskDialog.vue';
import { askAlert, askConfirm, asking } from './ask.js';
import { clickMask } from '../testing/mask.js';

let mounted = null;
afterEach(() => {
  mounted?.app.unmount();
  mounted?.el.remove();
  mounted = null;
  document.body.innerHTML = '';
});

// The frame's host with a button that asks, as a view's delete button does.
function page() {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const app = createApp({ render: () => [h('button', { class: 'opener' }, '删除'), h(AskDialog)] });
  app.mount(el);
  mounted = { app, el };
  return el.querySelector('.opener');
}

const box = () => document.querySelector('.ask-dialog');
const buttons = () => [...box().querySelectorAll('button')].map((b) => b.textContent.trim());

function press(key) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  (document.activeElement ?? document.body).dispatchEvent(event);
}

async function shown() {
  await nextTick();
  await nextTick();
  return box();
}

describe('the page asks in its own dialog', () => {
  it('titles a confirmation Orvelle, keeps the text as written and answers 确定 / 取消', async () => {
    const opener = page();
    opener.focus();
    const answer = askConfirm('云端备份时间：昨天\n恢复会覆盖本机的配置；继续？');
    const dialog = await shown();
    expect(dialog.getAttribute('role')).toBe('alertdialog');
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(dialog.querySelector('.modal-title').textContent).toBe('Orvelle');
    expect(dialog.querySelector('.ask-message').textContent).toBe('云端备份时间：昨天\n恢复会覆盖本机的配置；继续？');
    expect(buttons()).toEqual(['确定', '取消']);
    expect(document.activeElement).toBe(dialog.querySelector('[data-answer="ok"]'));
    dialog.querySelector('[data-answer="ok"]').click();
    expect(await answer).toBe(true);
    await nextTick();
    expect(box()).toBeNull();
    expect(document.activeElement).toBe(opener);
  });

  it('reads 取消, Escape and a press outside the box as no, and gives the focus back', async () => {
    const opener = page();
    const ways = [
      ['取消', () => box().querySelector('[data-answer="cancel"]').click()],
      ['Escape', () => press('Escape')],
      ['outside', () => clickMask(document.querySelector('.ask-mask'))],
    ];
    for (const [name, act] of ways) {
      opener.focus();
      const answer = askConfirm('确定删除该人物档案吗？');
      await shown();
      act();
      expect(await answer, name).toBe(false);
      await nextTick();
      expect(box(), name).toBeNull();
      expect(document.activeElement, name).toBe(opener);
    }
  });

  it('keeps Tab inside the box', async () => {
    page();
    askConfirm('确定删除该设施档案吗？');
    const dialog = await shown();
    const [ok, cancel] = dialog.querySelectorAll('button');
    press('Tab');
    expect(document.activeElement).toBe(cancel);
    press('Tab');
    expect(document.activeElement).toBe(ok);
    press('Escape');
  });

  it('shows a message with 确定 alone, and questions asked meanwhile one after another', async () => {
    page();
    const first = askAlert('恢复完成。\n页面将刷新。');
    const second = askConfirm('继续？');
    await shown();
    expect(box().dataset.kind).toBe('alert');
    expect(buttons()).toEqual(['确定']);
    press('Escape');
    await first;
    await shown();
    expect(box().querySelector('.ask-message').textContent).toBe('继续？');
    expect(buttons()).toEqual(['确定', '取消']);
    box().querySelector('[data-answer="ok"]').click();
    expect(await second).toBe(true);
    expect(asking.value).toBeNull();
  });
});
