import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createApp, h, nextTick, reactive } from 'vue';
import { createPinia } from 'pinia';
import { clickMask } from '../testing/mask.js';
import { answerAsks } from '../testing/asks.js';

vi.mock('../api/commands.js', () => ({
  setCloseAction: vi.fn(async () => null),
  hideMainWindow: vi.fn(async () => null),
  quitApp: vi.fn(async () => null),
  getCloseAction: vi.fn(async () => 'exit'),
  listCharacters: vi.fn(async () => []),
  listFacilities: vi.fn(async () => []),
  upsertCharacter: vi.fn(async () => 1),
  upsertFacility: vi.fn(async () => 1),
  deleteCharacter: vi.fn(async () => null),
  listPlanets: vi.fn(async () => []),
  deleteFacility: vi.fn(async () => null),
  openOfficialSiteCommand: vi.fn(),
  openExternalUrlCommand: vi.fn(),
}));

const api = await import('../api/commands.js');
const CloseConfirmDialog = (await import('./CloseConfirmDialog.vue')).default;
const SettingsDialog = (await import('../settings/SettingsDialog.vue')).default;
const UpdateDialog = (await import('./UpdateDialog.vue')).default;

let mounted = [];
function mount(component, props) {
  const el = document.createElement('div');
  document.body.appendChild(el);
  const state = reactive({ ...props });
  const app = createApp({ render: () => h(component, state) }).use(createPinia());
  app.mount(el);
  mounted.push({ app, el });
  return { el, state };
}
const flush = () => new Promise((r) => setTimeout(r, 0));

// The text an element is named by through aria-labelledby: what a screen reader announces for it.
function labelledText(node) {
  const ids = (node?.getAttribute('aria-labelledby') ?? '').split(/\s+/).filter(Boolean);
  return ids.map((id) => document.getElementById(id)?.textContent.trim() ?? '').join(' ');
}

// The desktop window: the shell is injected and answers the window operations itself.
let asked;
function desktopAnswering(answer) {
  asked = [];
  window.__ORVELLE__ = { base: '', key: 'k' };
  vi.stubGlobal('fetch', vi.fn(async (url) => {
    asked.push(url);
    if (answer instanceof Error) throw answer;
    return new Response(JSON.stringify(answer), { status: 200 });
  }));
}
function leaveDesktop() {
  delete window.__ORVELLE__;
  vi.unstubAllGlobals();
}

beforeEach(() => {
  vi.clearAllMocks();
  localStorage.clear();
});
afterEach(() => {
  for (const { app, el } of mounted) {
    app.unmount();
    el.remove();
  }
  mounted = [];
});

describe('close dialog', () => {
  beforeEach(() => desktopAnswering('tray'));
  afterEach(leaveDesktop);

  it.each([
    ['tray, remembered', 'tray', true, 'hideMainWindow'],
    ['exit, not remembered', 'exit', false, 'quitApp'],
  ])('%s', async (_name, action, remember, then) => {
    const closed = [];
    const { el } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': (v) => closed.push(v) });
    await vi.waitFor(() => expect(el.querySelector('[data-destination="tray"]')).not.toBeNull());
    const box = el.querySelector('input[type=checkbox]');
    expect(box.checked).toBe(true);
    if (!remember) {
      box.checked = false;
      box.dispatchEvent(new Event('change'));
    }
    el.querySelector(`[data-action="${action}"]`).click();
    await flush();
    expect(closed).toEqual([false]);
    expect(api.setCloseAction).toHaveBeenCalledWith(action, remember);
    expect(api[then]).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['tray', 'hideMainWindow'],
    ['exit', 'quitApp'],
  ])('still carries out "%s" when the choice cannot be saved', async (action, then) => {
    api.setCloseAction.mockRejectedValueOnce('保存窗口偏好失败：Permission denied');
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { el } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': () => {} });
    await vi.waitFor(() => expect(el.querySelector('[data-destination="tray"]')).not.toBeNull());
    el.querySelector(`[data-action="${action}"]`).click();
    await flush();
    expect(api.setCloseAction).toHaveBeenCalledWith(action, true);
    expect(api[then]).toHaveBeenCalledTimes(1);
    expect(logged).toHaveBeenCalled();
    logged.mockRestore();
  });

  it('cancels on ✕ and on a click outside, and checks the box again when reopened', async () => {
    const { el, state } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': (v) => (state.open = v) });
    await vi.waitFor(() => expect(el.querySelector('[data-destination="tray"]')).not.toBeNull());
    const box = el.querySelector('input[type=checkbox]');
    box.checked = false;
    box.dispatchEvent(new Event('change'));
    el.querySelector('.modal-x').click();
    await nextTick();
    expect(el.querySelector('.close-dialog')).toBeNull();
    state.open = true;
    await vi.waitFor(() => expect(el.querySelector('input[type=checkbox]')).not.toBeNull());
    expect(el.querySelector('input[type=checkbox]').checked).toBe(true);
    clickMask(el.querySelector('.modal-mask'));
    await nextTick();
    expect(el.querySelector('.close-dialog')).toBeNull();
    expect(api.setCloseAction).not.toHaveBeenCalled();
  });
});

describe('close dialog on this desktop', () => {
  afterEach(leaveDesktop);

  const textOf = (el) => el.querySelector('.close-dialog').textContent;

  it.each([
    ['a tray host shows the icon', 'tray', '最小化到托盘', '后台继续运行，点右下角托盘图标就能恢复', '右下角托盘'],
    ['no tray host: the window is minimised', 'taskbar', '最小化到任务栏', '窗口将最小化到任务栏，点任务栏图标即可恢复', '任务栏继续运行'],
    ['a shell that cannot say', new Error('gone'), '最小化到任务栏', '窗口将最小化到任务栏，点任务栏图标即可恢复', '任务栏继续运行'],
  ])('%s', async (_name, answer, title, detail, question) => {
    desktopAnswering(answer);
    const { el } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': () => {} });
    await vi.waitFor(() => expect(el.querySelector('.close-dialog')).not.toBeNull());
    expect(asked).toEqual(['/window/hidesTo']);
    const option = el.querySelector('[data-action="tray"]');
    expect(option.querySelector('strong').textContent).toBe(title);
    expect(option.querySelector('span').textContent).toBe(detail);
    expect(el.querySelector('.question').textContent).toContain(question);
    if (title !== '最小化到托盘') expect(textOf(el)).not.toContain('托盘图标');
    option.click();
    await flush();
    expect(api.setCloseAction).toHaveBeenCalledWith('tray', true);
    expect(api.hideMainWindow).toHaveBeenCalledTimes(1);
  });

  it('asks again each time it opens, as a tray host may have come or gone', async () => {
    desktopAnswering('taskbar');
    const { el, state } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': (v) => (state.open = v) });
    await vi.waitFor(() => expect(el.querySelector('[data-destination="taskbar"]')).not.toBeNull());
    el.querySelector('.modal-x').click();
    await nextTick();
    fetch.mockImplementation(async () => new Response('"tray"', { status: 200 }));
    state.open = true;
    await vi.waitFor(() => expect(el.querySelector('[data-destination="tray"]')).not.toBeNull());
    expect(fetch).toHaveBeenCalledTimes(2);
  });

  it('a browser on the serve address has no window to put away: the program keeps running', async () => {
    const { el } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': () => {} });
    await nextTick();
    const option = el.querySelector('[data-action="tray"]');
    expect(option.dataset.destination).toBe('browser');
    expect(option.querySelector('strong').textContent).toBe('继续运行');
    expect(textOf(el)).not.toContain('托盘图标');
    expect(textOf(el)).not.toContain('任务栏');
  });

  it('the settings say what the tray choice does here', async () => {
    desktopAnswering('taskbar');
    const { el } = mount(SettingsDialog, { open: true });
    await vi.waitFor(() => expect(el.querySelector('.close-hint').textContent).toContain('任务栏'));
    expect(el.querySelector('.close-hint').textContent).toBe(
      '当前桌面没有显示托盘图标：选「最小化到托盘」后，窗口将最小化到任务栏，点任务栏图标即可恢复。',
    );
  });
});

describe('close dialog in a browser on the serve address', () => {
  const textOf = (el) => el.querySelector('.close-dialog').textContent;

  // The choice stored is the desktop window's; a browser tab has no close button of ours that would ask again.
  it.each([
    ['继续运行 calls nothing and stores nothing', 'tray', []],
    ['退出程序 quits and stores nothing', 'exit', ['quitApp']],
  ])('in a browser, %s', async (_name, action, calls) => {
    const closed = [];
    const { el } = mount(CloseConfirmDialog, { open: true, 'onUpdate:open': (v) => closed.push(v) });
    await nextTick();
    expect(el.querySelector('input[type=checkbox]')).toBeNull();
    expect(textOf(el)).not.toContain('记住');
    el.querySelector(`[data-action="${action}"]`).click();
    await flush();
    expect(closed).toEqual([false]);
    for (const command of ['setCloseAction', 'hideMainWindow', 'quitApp'])
      expect(api[command]).toHaveBeenCalledTimes(calls.includes(command) ? 1 : 0);
  });

  it('the settings in a browser say what browser mode does, and no tray icon', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    await vi.waitFor(() => expect(el.querySelector('.close-hint').textContent).not.toBe(''));
    const hint = el.querySelector('.close-hint').textContent;
    expect(hint).toBe(
      '浏览器模式没有程序窗口和托盘图标：关闭本页面不会退出程序，它在后台照常运行，在启动它的终端按 Ctrl+C 即可退出。这里的选择只对桌面窗口生效。',
    );
    expect(hint).not.toContain('点右下角托盘图标');
  });
});

describe('settings dialog', () => {
  it('shows the stored close action and saves "ask" as an empty action, remembered', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    await flush();
    expect(el.querySelector('[data-close-action="exit"]').classList.contains('active')).toBe(true);
    el.querySelector('[data-close-action=""]').click();
    await flush();
    expect(api.setCloseAction).toHaveBeenCalledWith('', true);
    expect(el.querySelector('.close-note').textContent).toBe('已保存');
  });

  it('shows a failed save as the back end worded it', async () => {
    api.setCloseAction.mockRejectedValueOnce('保存窗口偏好失败：Permission denied');
    const { el } = mount(SettingsDialog, { open: true });
    await flush();
    el.querySelector('[data-close-action="tray"]').click();
    await flush();
    const note = el.querySelector('.close-note');
    expect(note.textContent).toBe('保存窗口偏好失败：Permission denied');
    expect(note.classList.contains('error')).toBe(true);
  });

  it('saves the killboard cookie trimmed and clears it by removing the key', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    el.querySelector('[data-tab="kb"]').click();
    await nextTick();
    const area = el.querySelector('textarea');
    area.value = '  cf_clearance=xyz  ';
    area.dispatchEvent(new Event('input'));
    [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '保存').click();
    await nextTick();
    expect(localStorage.getItem('orvelle.serenityKbCookie')).toBe('cf_clearance=xyz');
    expect(el.textContent).toContain('已保存，下次刷新首页生效');
    // 清除 asks first; 取消 keeps the cookie.
    const no = answerAsks(false);
    [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '清除').click();
    await flush();
    no.stop();
    expect(no.asked).toEqual(['确定清除已保存的击杀统计 Cookie 吗？清除后需重新粘贴才能恢复。']);
    expect(localStorage.getItem('orvelle.serenityKbCookie')).toBe('cf_clearance=xyz');
    const yes = answerAsks(true);
    [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '清除').click();
    await flush();
    yes.stop();
    expect(localStorage.getItem('orvelle.serenityKbCookie')).toBeNull();
    expect(el.querySelector('textarea').value).toBe('');
    expect(el.textContent).toContain('已清除，晨曦将回退到系统击杀统计');
  });

  it('refuses a character without a name and saves one whose skills were unreadable', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    el.querySelector('[data-tab="profiles"]').click();
    await flush();
    expect(el.textContent).toContain('暂无人物 —— 点击「+ 新增人物」并填写技能等级');
    [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '+ 新增人物').click();
    await nextTick();
    const save = () => [...el.querySelectorAll('.editor button')].find((b) => b.textContent.trim() === '保存').click();
    save();
    await flush();
    expect(el.querySelector('.editor .error').textContent).toBe('请填写人物名称');
    expect(api.upsertCharacter).not.toHaveBeenCalled();
    const name = el.querySelector('.editor input[type=text]');
    name.value = '  矿工一号 ';
    name.dispatchEvent(new Event('input'));
    save();
    await flush();
    expect(api.upsertCharacter).toHaveBeenCalledTimes(1);
    const sent = api.upsertCharacter.mock.calls[0][0];
    expect(sent.name).toBe('矿工一号');
    expect(JSON.parse(sent.skills_json)).toEqual({ industry: 0, advanced_industry: 0 });
    expect(api.listCharacters).toHaveBeenCalledTimes(2);
    expect(el.textContent).toContain('已保存人物档案');
  });
});

describe('deleting a person in the settings', () => {
  it('names every planet that goes with the person, and 取消 deletes nothing', async () => {
    api.listCharacters.mockResolvedValue([{ id: 7, name: '矿工一号', skills_json: '{}' }]);
    api.listPlanets.mockResolvedValue([{ id: 1, name: '矿工一号 - 行星1' }, { id: 2, name: '矿工一号 - 行星2' }]);
    const { el } = mount(SettingsDialog, { open: true });
    el.querySelector('[data-tab="profiles"]').click();
    await flush();
    const remove = () => [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '删除').click();
    const no = answerAsks(false);
    remove();
    await flush();
    no.stop();
    expect(api.listPlanets).toHaveBeenCalledWith(7);
    expect(no.asked).toEqual(['确定删除人物档案「矿工一号」吗？其名下的 2 颗行星 「矿工一号 - 行星1」、「矿工一号 - 行星2」 及其投料配置会一并删除。此操作不可撤销。']);
    expect(api.deleteCharacter).not.toHaveBeenCalled();
    const yes = answerAsks(true);
    remove();
    await flush();
    yes.stop();
    expect(api.deleteCharacter).toHaveBeenCalledWith(7);
    api.listCharacters.mockResolvedValue([]);
    api.listPlanets.mockResolvedValue([]);
  });
});

describe('each dialog is named by the title it shows', () => {
  it.each([
    ['the close dialog', () => mount(CloseConfirmDialog, { open: true, 'onUpdate:open': () => {} }), '.close-dialog', '关闭 Orvelle'],
    ['the settings dialog', () => mount(SettingsDialog, { open: true }), '.settings-dialog', '设置'],
    ['the update dialog', () => mount(UpdateDialog, { update: { version: '0.37.1', body: '' } }), '.update-dialog', '发现新版本 v0.37.001'],
  ])('%s', async (_name, open, selector, title) => {
    const { el } = open();
    await vi.waitFor(() => expect(el.querySelector(selector)).not.toBeNull());
    const dialog = el.querySelector('[role="dialog"]');
    expect(dialog).toBe(el.querySelector(selector));
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    expect(labelledText(dialog)).toBe(title);
    expect(dialog.querySelector('.modal-title').textContent.trim()).toBe(title);
  });

  it('the update dialog keeps its name on the title while it installs', async () => {
    window.__ORVELLE__ = { base: '', key: 'k', updater: { downloadAndInstall: () => new Promise(() => {}) } };
    try {
      const { el } = mount(UpdateDialog, { update: { version: '0.37.1', body: '' } });
      await nextTick();
      [...el.querySelectorAll('button')].find((b) => b.textContent.trim() === '立即更新并重启').click();
      await nextTick();
      expect(labelledText(el.querySelector('[role="dialog"]'))).toBe('更新中…');
    } finally {
      delete window.__ORVELLE__;
    }
  });

  it('关于 offers no 官网 button when no site address is set, where it could open nothing', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    el.querySelector('[data-tab="about"]').click();
    await nextTick();
    expect(el.querySelector('.about').textContent).toContain('EVE Online 市场与工业助手');
    expect(el.querySelector('.about').textContent).not.toContain('官网');
    expect(el.querySelectorAll('.about button')).toHaveLength(0);
  });

  it('the font size slider in 界面 is labelled by its heading', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    el.querySelector('[data-tab="appearance"]').click();
    await nextTick();
    expect(labelledText(el.querySelector('input[type=range]'))).toBe('字体大小');
  });
});

describe('the settings tabs', () => {
  const key = (target, name) => target.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true }));

  it('are tabs to assistive technology, one stop of Tab, moved by the arrow keys', async () => {
    const { el } = mount(SettingsDialog, { open: true });
    await nextTick();
    const list = el.querySelector('[role="tablist"]');
    expect(list.getAttribute('aria-orientation')).toBe('vertical');
    const tabs = () => [...list.querySelectorAll('[role="tab"]')];
    const state = () => tabs().map((t) => [t.dataset.tab, t.getAttribute('aria-selected'), t.tabIndex]);
    expect(state()[0]).toEqual(['general', 'true', 0]);
    expect(state().slice(1).every(([, selected, index]) => selected === 'false' && index === -1)).toBe(true);
    const pane = () => el.querySelector('[role="tabpanel"]');
    expect(tabs()[0].getAttribute('aria-controls')).toBe(pane().id);
    expect(pane().getAttribute('aria-labelledby')).toBe(tabs()[0].id);

    // [key, the tab reached]: round from the last to the first and back.
    const steps = [['ArrowDown', 'appearance'], ['ArrowRight', 'profiles'], ['End', 'about'], ['ArrowDown', 'general'], ['ArrowUp', 'about'], ['Home', 'general']];
    tabs()[0].focus();
    for (const [name, reached] of steps) {
      key(document.activeElement, name);
      await nextTick();
      await nextTick();
      const active = tabs().find((t) => t.getAttribute('aria-selected') === 'true');
      expect(active.dataset.tab, name).toBe(reached);
      expect(document.activeElement, name).toBe(active);
      expect(active.tabIndex).toBe(0);
      expect(pane().getAttribute('aria-labelledby')).toBe(active.id);
    }
  });
});
