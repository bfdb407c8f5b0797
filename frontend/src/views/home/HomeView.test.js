import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { nextTick } from 'vue';

const commands = vi.hoisted(() => ({
  getHomeDashboard: vi.fn(),
  getKillmailDetail: vi.fn(),
  getServerStatuses: vi.fn(async () => []),
}));
vi.mock('../../api/commands.js', async (original) => ({ ...(await original()), ...commands }));

import HomeView from './HomeView.vue';
import { mountWithPinia } from '../../testing/mount_view.js';
import { clickMask } from '../../testing/mask.js';

const kill = (id, extra = {}) => ({
  killmail_id: id, time: 0, region_name: '伏尔戈', system_name: '吉他', ship_type_id: 587, ship_name: '裂谷级',
  victim_name: `受害者${id}`, victim_corp: '', victim_alliance: '', final_blow: '凶手', value: 123456789, attackers: 3,
  url: `https://zkillboard.example/kill/${id}/`, ...extra,
});
const dashboard = (extra = {}) => ({
  server_id: 'tranquility', server_label: '宁静', fetched_at: 1714564800, source_note: '数据源：测试', feed_mode: 'killmail',
  kills: [kill(1), kill(2, { url: '' })],
  regions: Array.from({ length: 20 }, (_, i) => ({ region_id: i + 1, region_name: `区域${i}`, kills: 20 - i, value: 0 })),
  ratting: [{ system_id: 5, system_name: '甲', region_name: '', npc_kills: 200, ship_kills: 0, pod_kills: 0, total_kills: 0 },
            { system_id: 6, system_name: '乙', region_name: '', npc_kills: 1, ship_kills: 0, pod_kills: 0, total_kills: 0 }],
  battles: [{ system_id: 9, system_name: '丙', region_name: '', kills: 4, value: 0, time: 0, title: '近 1 小时 舰船 3 / 太空舱 1', url: '' }],
  system_activity: [], totals: { kills: 0, value: 0, active_systems: 3, battles: 1 }, ...extra,
});

let app;
let el;
async function mountView() {
  ({ app, el } = mountWithPinia(HomeView));
  await vi.waitFor(() => expect(el.querySelector('.metrics')).not.toBeNull());
  return el;
}

beforeEach(() => {
  localStorage.clear();
  commands.getHomeDashboard.mockReset();
  commands.getKillmailDetail.mockReset();
});
afterEach(() => {
  app?.unmount();
  el?.remove();
});

describe('HomeView', () => {
  it('shows the dashboard in Chinese, fetched once with auto refresh off', async () => {
    commands.getHomeDashboard.mockResolvedValue(dashboard());
    await mountView();
    expect(commands.getHomeDashboard).toHaveBeenCalledTimes(1);
    expect(commands.getHomeDashboard).toHaveBeenCalledWith('tranquility', '');
    const text = el.textContent;
    expect(text).toContain('宇宙战况');
    expect(text).toContain('显示最近 2 条');
    expect(text).toContain('1.23 亿');
    expect(text).toContain('20 个区域');
    expect(text).toContain('未知区域 · 近 1 小时 舰船 3 / 太空舱 1');
    expect(el.querySelectorAll('.kill-row')).toHaveLength(2);
    expect(el.querySelectorAll('.kill-row')[1].querySelector('button')).toBeNull();
    expect(el.querySelectorAll('.kill-row')[0].textContent).toContain('—'); // no alliance, no corporation, time 0
    const metrics = el.querySelectorAll('.metric .value');
    expect(metrics[1].textContent).toBe('—');
    expect(el.querySelector('.metric.pulse')).not.toBeNull();
    const regionRows = el.querySelectorAll('.side .panel:nth-child(3) .rank-row');
    expect(regionRows).toHaveLength(12);
    expect(regionRows[0].querySelector('.bar span').style.width).toBe('100%');
    const rattingBars = el.querySelectorAll('.side .panel:nth-child(2) .bar span');
    expect(rattingBars[1].style.width).toBe('2%');
  });

  it('system mode shows the activity table and the killboard button even with kills', async () => {
    commands.getHomeDashboard.mockResolvedValue(dashboard({ feed_mode: 'system' }));
    await mountView();
    expect(el.textContent).toContain('系统击杀热点');
    expect(el.textContent).toContain('打开晨曦击坠榜 ↗');
    expect(el.textContent).toContain('暂无系统击杀数据');
    expect(el.querySelectorAll('.kill-row')).toHaveLength(0);
  });

  it('opens the killmail dialog with attackers and items, and closes it', async () => {
    commands.getHomeDashboard.mockResolvedValue(dashboard());
    commands.getKillmailDetail.mockResolvedValue({
      killmail_id: 1, time: 0, region_name: '', system_name: '吉他', ship_type_id: 587, ship_name: '裂谷级', victim_name: '受害者1',
      victim_corp: '军团', victim_alliance: '', victim_damage: 100, value: 2e8, dropped_value: 5e7, destroyed_value: 1.5e8,
      attackers_count: 1,
      attackers: [{ name: '凶手', corp: '', alliance: '', ship_type_id: 0, ship_name: '', weapon_name: '', damage: 1234, final_blow: true }],
      items: [{ name: '弹药', quantity: 3, dropped_quantity: 2, destroyed_quantity: 1, value: 0, dropped: true }],
      url: 'x',
    });
    await mountView();
    el.querySelector('.kill-row button').click();
    await vi.waitFor(() => expect(el.querySelector('.km-table.items')).not.toBeNull());
    expect(commands.getKillmailDetail).toHaveBeenCalledWith('tranquility', 1, undefined);
    const dialog = el.querySelector('.km-dialog').textContent;
    expect(dialog).toContain('攻击者（1）');
    expect(dialog).toContain('损失物品（1）');
    expect(dialog).toContain('1,234');
    expect(dialog).toContain('掉落 2 / 摧毁 1');
    expect(dialog).toContain('总价值 2.00 亿 ISK');
    clickMask(el.querySelector('.km-layer'));
    await nextTick();
    expect(el.querySelector('.km-dialog')).toBeNull();
  });

  it('keeps the value the list showed when the detail carries none', async () => {
    // A Serenity kill: the list is valued by the killboard, the detail comes from the game's web API without ISK.
    commands.getHomeDashboard.mockResolvedValue(dashboard({ kills: [kill(1, { value: 5948000, killmail_hash: 'abc' })] }));
    commands.getKillmailDetail.mockResolvedValue({
      killmail_id: 1, time: 0, region_name: '未知区域', system_name: '吉他', ship_type_id: 587, ship_name: '裂谷级',
      victim_name: '受害者1', victim_corp: '军团', victim_alliance: '', victim_damage: 100, value: 0, dropped_value: 0,
      destroyed_value: 0, attackers_count: 1, attackers: [], items: [], url: 'x',
    });
    await mountView();
    expect(el.querySelector('.kill-row').textContent).toContain('594.8 万');
    el.querySelector('.kill-row button').click();
    await vi.waitFor(() => expect(el.querySelector('.km-table.items')).not.toBeNull());
    const summary = el.querySelector('.km-summary').textContent;
    expect(summary).toContain('总价值 594.8 万 ISK');
    expect(summary).not.toContain('总价值 — ISK');
  });

  it('shows no fresh update time when no source answered', async () => {
    const down = { answered: false, reason: '连接中断（未收到完整回复）' };
    commands.getHomeDashboard.mockResolvedValue(dashboard({
      sources: [{ key: 'kill_feed', label: 'zKillboard 击杀榜', ...down }, { key: 'system_kills', label: 'CCP ESI 系统击杀', ...down }],
    }));
    await mountView();
    expect(el.querySelector('[data-test="updated"]')).toBeNull();
    expect(el.textContent).not.toContain('更新：');
  });

  // A source that did not answer: its parts say so in place of "0" or "暂无", and the answered ones stay facts.
  it.each([
    ['the killboard down on 宁静', {
      unavailable: { kills: 'zKillboard 击杀榜无法连接（连接被拒绝或地址无法解析），未取得数据',
        regions: 'zKillboard 击杀榜无法连接（连接被拒绝或地址无法解析），未取得数据',
        totals: 'zKillboard 击杀榜无法连接（连接被拒绝或地址无法解析），未取得数据' },
      kills: [], regions: [], totals: { kills: 0, value: 0, active_systems: 0, battles: 1 },
    }, ['⚠ zKillboard 击杀榜无法连接（连接被拒绝或地址无法解析），未取得数据'], ['暂无战损数据', '暂无区域统计', '显示最近 0 条', '0 个区域'],
    { kills: '—', battles: '1' }],
    ['the game API down', {
      unavailable: { ratting: 'CCP ESI 系统击杀返回错误状态 HTTP 503，未取得数据', battles: 'CCP ESI 系统击杀返回错误状态 HTTP 503，未取得数据' },
      ratting: [], battles: [], totals: { kills: 0, value: 0, active_systems: 0, battles: 0 },
    }, ['⚠ CCP ESI 系统击杀返回错误状态 HTTP 503，未取得数据', '显示最近 2 条'], ['暂无刷怪数据', '当前没有达到阈值的会战', '0 处'],
    { kills: '0', battles: '—' }],
    ['every source answered with nothing', { kills: [], ratting: [], battles: [], regions: [], unavailable: {},
      totals: { kills: 0, value: 0, active_systems: 0, battles: 0 } },
    ['暂无战损数据', '暂无刷怪数据', '当前没有达到阈值的会战', '暂无区域统计'], ['⚠', '未取得'], { kills: '0', battles: '0' }],
  ])('%s', async (_name, extra, shown, hidden, metrics) => {
    commands.getHomeDashboard.mockResolvedValue(dashboard(extra));
    await mountView();
    const text = el.textContent;
    for (const t of shown) expect(text).toContain(t);
    for (const t of hidden) expect(text).not.toContain(t);
    const values = el.querySelectorAll('.metric .value');
    expect(values[0].textContent).toBe(metrics.kills);
    expect(values[3].textContent).toBe(metrics.battles);
  });

  it.each([
    [[{ key: 'kill_feed', label: '晨曦 KB', answered: false, reason: '无法连接（连接被拒绝或地址无法解析）' }],
      '晨曦 KB 无法连接（连接被拒绝或地址无法解析），已自动回退到系统级统计'],
    [[{ key: 'kill_feed', label: '晨曦 KB', answered: false, reason: '要求真人验证（HTTP 403）' }], '晨曦 KB 需真人验证，已自动回退到系统级统计'],
    [[{ key: 'kill_feed', label: '晨曦 KB', answered: true, reason: '' }], '晨曦 KB 没有返回逐条战损，已显示系统级统计'],
  ])('the Serenity fallback hint gives the board\'s own reason (%#)', async (sources, hint) => {
    commands.getHomeDashboard.mockResolvedValue(dashboard({ feed_mode: 'system', sources }));
    await mountView();
    expect(el.querySelector('[data-test="feed-fallback"]').textContent).toBe(hint);
  });

  it('shows the activity table\'s source failure in its place', async () => {
    const why = '晨曦 ESI 系统击杀连接后未应答（超时），未取得数据';
    commands.getHomeDashboard.mockResolvedValue(dashboard({ feed_mode: 'system', system_activity: [], unavailable: { system_activity: why } }));
    await mountView();
    expect(el.textContent).toContain(`⚠ ${why}`);
    expect(el.textContent).not.toContain('暂无系统击杀数据');
  });
});
