import { describe, expect, it } from 'vitest';
import {
  badgeOf,
  browserFilter,
  buildTree,
  commandKind,
  displayName,
  emptyText,
  filterChargesByText,
  keepFavorites,
  levelCategories,
  marketGroupsText,
  placeKey,
  readFavorites,
  requestGate,
  resourceTags,
  searchArgs,
  slotTag,
  subtreeIds,
  toggleFavorite,
  treeArgs,
  writeFavorites,
} from './itemBrowser.js';

const stats = (fitting) => ({ fitting: { cpuOut: 0, powerOut: 0, rigSize: 0, turretHardpoints: 0, ...fitting } });
const RIFTER = { type_id: 587, group_id: 25 };

describe('browser filter from the statistics', () => {
  it('a ship with CPU 400 and grid 1000 allows 640 and 1600', () => {
    const f = browserFilter({ stats: stats({ cpuOut: 400, powerOut: 1000, turretHardpoints: 3 }), ship: RIFTER, mode: 'module', rack: 'high' });
    expect(f).toEqual({ maxCpu: 640, maxPowergrid: 1600, shipGroupId: 25, shipTypeId: 587 });
    const args = searchArgs({ query: '', mode: 'module', rack: 'high', limit: 400, filter: f });
    expect(args.maxCpu).toBe(640);
    expect(args.maxPowergrid).toBe(1600);
  });

  it('rounds the allowance and leaves out what the ship lacks', () => {
    const cases = [
      { fitting: { cpuOut: 162.5, powerOut: 37.4 }, want: { maxCpu: 260, maxPowergrid: 60 } },
      { fitting: { cpuOut: 0, powerOut: -1 }, want: {} },
    ];
    for (const c of cases) {
      const f = browserFilter({ stats: stats({ ...c.fitting, turretHardpoints: 2 }), mode: 'drone' });
      expect(f, JSON.stringify(c.fitting)).toEqual(c.want);
    }
  });

  it('sends the rig size only for the rig rack and hides turrets only for modules of a ship without hardpoints', () => {
    const s = stats({ rigSize: 2, turretHardpoints: 0 });
    expect(browserFilter({ stats: s, mode: 'module', rack: 'rig' })).toEqual({ rigSize: 2, hideTurret: true });
    expect(browserFilter({ stats: s, mode: 'module', rack: 'high' })).toEqual({ hideTurret: true });
    expect(browserFilter({ stats: s, mode: 'charge', rack: null })).toEqual({});
    expect(browserFilter({ stats: s, mode: 'drone', rack: null })).toEqual({});
    expect(browserFilter({ stats: stats({ turretHardpoints: 4 }), mode: 'module', rack: 'high' })).toEqual({});
  });

  it('has no resource limits before the first calculation but still knows the ship', () => {
    expect(browserFilter({ stats: null, ship: RIFTER, mode: 'module', rack: 'low' })).toEqual({ shipGroupId: 25, shipTypeId: 587 });
  });

  it('judges a change of place on the rounded allowances', () => {
    const base = placeKey('module', 'high', { maxCpu: 640.2, maxPowergrid: 1600 });
    expect(placeKey('module', 'high', { maxCpu: 639.9, maxPowergrid: 1600.4 })).toBe(base);
    expect(placeKey('module', 'mid', { maxCpu: 640, maxPowergrid: 1600 })).not.toBe(base);
    expect(placeKey('module', 'high', { maxCpu: 640, maxPowergrid: 1600, shipTypeId: 1 })).not.toBe(base);
    expect(placeKey('module', null, {})).toBe(placeKey('module', undefined, undefined));
  });
});

describe('command arguments', () => {
  it('sends unset values as null and groupId always null', () => {
    expect(searchArgs({ query: 'x', mode: 'implant', rack: null, limit: 400, filter: {} })).toEqual({
      query: 'x', kind: 'implant', slot: null, limit: 400, maxPowergrid: null, maxCpu: null, rigSize: null,
      groupId: null, hideTurret: null, marketGroups: null, shipGroup: null, shipType: null,
    });
    expect(treeArgs('module', 'rig', { rigSize: 1, shipGroupId: 25, shipTypeId: 587 })).toEqual({
      kind: 'module', slot: 'rig', maxPowergrid: null, maxCpu: null, rigSize: 1, hideTurret: null, shipGroup: 25, shipType: 587,
    });
  });

  it('names its own kind for six modes and "module" for anything else', () => {
    for (const m of ['charge', 'drone', 'implant', 'booster', 'subsystem', 'fighter']) expect(commandKind(m)).toBe(m);
    expect(commandKind('module')).toBe('module');
    expect(commandKind('ship')).toBe('module');
  });
});

// root ─ 10 武器 (0) ─ 11 炮台 (2) ─ 12 小型 (3)
//      │             └ 13 导弹 (0)
//      ├ 20 护盾 (4)
//      └ 30 空 (0) ─ 31 (0)
const NODES = [
  { id: 10, parent_id: 0, name: '武器', count: 0 },
  { id: 11, parent_id: 10, name: '炮台', count: 2 },
  { id: 12, parent_id: 11, name: '小型', count: 3 },
  { id: 13, parent_id: 10, name: '导弹', count: 0 },
  { id: 20, parent_id: null, name: '护盾', count: 4 },
  { id: 30, parent_id: 0, name: 'A空', count: 0 },
  { id: 31, parent_id: 30, name: '空子', count: 0 },
];

describe('market tree', () => {
  it('totals a subtree and hides groups with nothing below them', () => {
    const tree = buildTree(NODES);
    expect(tree.totals.get(10)).toBe(5);
    expect(tree.totals.get(11)).toBe(5);
    expect(tree.totals.get(30)).toBe(0);
    expect(levelCategories(tree, 0)).toEqual([
      { id: 20, name: '护盾', total: 4 },
      { id: 10, name: '武器', total: 5 },
    ]);
    expect(levelCategories(tree, 10)).toEqual([{ id: 11, name: '炮台', total: 5 }]);
    expect(levelCategories(tree, 12)).toEqual([]);
  });

  it('sorts names by the Chinese collation, not by code point', () => {
    const tree = buildTree([
      { id: 1, parent_id: 0, name: '战列舰', count: 1 },
      { id: 2, parent_id: 0, name: '巡洋舰', count: 1 },
      { id: 3, parent_id: 0, name: '护卫舰', count: 1 },
      { id: 4, parent_id: 0, name: '驱逐舰', count: 1 },
    ]);
    // 护 hù, 驱 qū, 巡 xún, 战 zhàn; by code point 巡 (5DE1) would come first.
    expect(levelCategories(tree, 0).map((c) => c.name)).toEqual(['护卫舰', '驱逐舰', '巡洋舰', '战列舰']);
  });

  it('sends a crumb with every group below it, framed by commas', () => {
    const tree = buildTree(NODES);
    expect(marketGroupsText(subtreeIds(tree, 10))).toBe(',10,11,12,13,');
    expect(marketGroupsText(subtreeIds(tree, 12))).toBe(',12,');
  });

  it('survives an empty list and a parent loop', () => {
    expect(levelCategories(buildTree(null), 0)).toEqual([]);
    const tree = buildTree([
      { id: 1, parent_id: 2, name: 'a', count: 1 },
      { id: 2, parent_id: 1, name: 'b', count: 1 },
    ]);
    expect(subtreeIds(tree, 1)).toEqual([1, 2]);
    expect(Number.isFinite(tree.totals.get(1))).toBe(true);
  });
});

function memoryStorage(initial = {}) {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => (data.has(k) ? data.get(k) : null),
    setItem: (k, v) => data.set(k, String(v)),
  };
}

describe('favourites', () => {
  it('are kept per mode under the bare key and read leniently', () => {
    const s = memoryStorage({ 'eve.fit.favorites.drone': '[2488, "x", null, 1e999, 2456]', 'eve.fit.favorites.module': '{oops' });
    expect(readFavorites(s, 'drone')).toEqual([2488, 2456]);
    expect(readFavorites(s, 'module')).toEqual([]);
    expect(readFavorites(s, 'implant')).toEqual([]);
    writeFavorites(s, 'implant', [1, 2]);
    expect(s.data.get('eve.fit.favorites.implant')).toBe('[1,2]');
    const refusing = { getItem: () => null, setItem: () => { throw new Error('full'); } };
    expect(() => writeFavorites(refusing, 'module', [1])).not.toThrow();
  });

  it('puts a new favourite first and removes a present one', () => {
    expect(toggleFavorite([1, 2], 3)).toEqual([3, 1, 2]);
    expect(toggleFavorite([3, 1, 2], 1)).toEqual([3, 2]);
  });

  it('shows only favourites the ship can carry, in their own order', () => {
    const answer = [{ type_id: 5 }, { type_id: 7 }, { type_id: 9 }];
    expect(keepFavorites(answer, [9, 4, 5]).map((r) => r.type_id)).toEqual([9, 5]);
    expect(keepFavorites(answer, [4])).toEqual([]);
  });
});

describe('rows and texts', () => {
  it('badges by tech level first, then meta level', () => {
    const cases = [
      [{ tech_level: 3, meta_level: 6 }, 'T3'],
      [{ tech_level: 2, meta_level: 5 }, 'T2'],
      [{ tech_level: 1, meta_level: 6 }, '势力'],
      [{ tech_level: 1, meta_level: 8 }, '势力'],
      [{ tech_level: 1, meta_level: 4 }, '活动'],
      [{ tech_level: 1, meta_level: 5 }, null],
      [{ tech_level: null, meta_level: null }, null],
    ];
    for (const [r, want] of cases) expect(badgeOf(r), JSON.stringify(r)).toBe(want);
  });

  it('tags the slot and the resources', () => {
    expect(['high', 'medium', 'low', 'rig', 'subsystem', null].map(slotTag)).toEqual(['高', '中', '低', '改', '子', null]);
    expect(resourceTags({ cpu: 22.5, powergrid: 1250 })).toEqual(['CPU 22.5', 'PG 1,250']);
    expect(resourceTags({ cpu: 0, powergrid: 0 })).toEqual([]);
  });

  it('names a record by its trimmed Chinese name, else the English one', () => {
    expect(displayName({ name_cn: ' 裂谷级 ', name_en: 'Rifter' })).toBe('裂谷级');
    expect(displayName({ name_cn: '  ', name_en: 'Rifter' })).toBe('Rifter');
    expect(displayName({ name_cn: null, name_en: 'Rifter' })).toBe('Rifter');
  });

  it('narrows charges by Chinese or English name', () => {
    const rows = [
      { type_id: 1, name_cn: '铁质子弹 S', name_en: 'Iron Charge S' },
      { type_id: 2, name_cn: '钨质子弹 S', name_en: 'Tungsten Charge S' },
    ];
    expect(filterChargesByText(rows, ' IRON ').map((r) => r.type_id)).toEqual([1]);
    expect(filterChargesByText(rows, '钨').map((r) => r.type_id)).toEqual([2]);
    expect(filterChargesByText(rows, '')).toHaveLength(2);
  });

  it('says why a list is empty', () => {
    expect(emptyText('module', true, 3)).toBe('当前舰船装不上收藏里的装备');
    expect(emptyText('module', true, 0)).toBe('还没有收藏。点装备右侧的 ☆ 就能加入常用，下次直接从这里拿');
    const byMode = {
      charge: '该装备没有可用弹药', drone: '没有匹配的无人机', fighter: '没有匹配的舰载机', implant: '没有匹配的脑插',
      booster: '没有匹配的增效体', subsystem: '没有匹配的子系统', module: '这个分类下没有能装的装备',
    };
    for (const [mode, want] of Object.entries(byMode)) expect(emptyText(mode, false, 5)).toBe(want);
  });
});

describe('numbered requests', () => {
  it('lets only the newest request store its answer', async () => {
    const gate = requestGate();
    const shown = [];
    const run = async (answer, delay) => {
      const ticket = gate.next();
      await new Promise((r) => setTimeout(r, delay));
      if (gate.isCurrent(ticket)) shown.push(answer);
    };
    await Promise.all([run('old', 20), run('new', 1)]);
    expect(shown).toEqual(['new']);
  });
});
