import { describe, expect, it, vi } from 'vitest';
import { filterShips, groupShips, shipClassOf, shipListLoader } from './shipPicker.js';

const ship = (type_id, group_id, name_cn, name_en, extra = {}) => ({ type_id, group_id, name_cn, name_en, supported: true, ...extra });

describe('ship classes', () => {
  it('knows a class by group and falls back to the group name or 其他舰船', () => {
    const cases = [
      [{ group_id: 25 }, { key: 'frigate', label: '护卫舰' }],
      [{ group_id: 4594 }, { key: 'capital', label: '长枪无畏舰' }],
      [{ group_id: 2001 }, { key: 'other', label: '民用舰船' }],
      [{ group_id: 9999, group_name: ' Flag Thing ' }, { key: 'other', label: 'Flag Thing' }],
      [{ group_id: 9999, group_name: null }, { key: 'other', label: '其他舰船' }],
    ];
    for (const [record, want] of cases) expect(shipClassOf(record), JSON.stringify(record)).toEqual(want);
  });
});

const LIST = [
  ship(24688, 27, '乌鸦级', 'Raven'),
  ship(587, 25, '裂谷级', 'Rifter'),
  ship(11371, 324, '狼级', 'Wolf'),
  ship(603, 25, '小鹰级', 'Merlin'),
  ship(999, 9999, null, 'Odd Hull', { group_name: '奇怪的船' }),
  ship(16236, 420, '强制者级', 'Coercer'),
];

describe('filtering and grouping', () => {
  it('filters by tab and by text in either name', () => {
    expect(filterShips(LIST, 'frigate', '').map((s) => s.type_id)).toEqual([587, 11371, 603]);
    expect(filterShips(LIST, 'all', '  RIF ').map((s) => s.type_id)).toEqual([587]);
    expect(filterShips(LIST, 'all', '乌鸦').map((s) => s.type_id)).toEqual([24688]);
    expect(filterShips(LIST, 'battleship', 'rifter')).toEqual([]);
  });

  it('orders groups by tab, then label in Chinese order, and keeps the list order inside a group', () => {
    const groups = groupShips(LIST);
    expect(groups.map((g) => [g.label, g.ships.map((s) => s.type_id)])).toEqual([
      ['护卫舰', [587, 603]],
      ['突击护卫舰', [11371]],
      ['驱逐舰', [16236]],
      ['战列舰', [24688]],
      ['奇怪的船', [999]],
    ]);
  });
});

describe('ship list loading', () => {
  it('asks once, and again only after a failure', async () => {
    const fetchShips = vi
      .fn()
      .mockRejectedValueOnce('装配数据库不存在')
      .mockResolvedValueOnce(LIST)
      .mockResolvedValue([]);
    const loader = shipListLoader(fetchShips);
    await expect(loader.load()).rejects.toBe('装配数据库不存在');
    expect(loader.loaded()).toBeNull();
    await expect(loader.load()).resolves.toBe(LIST);
    await expect(loader.load()).resolves.toBe(LIST);
    expect(fetchShips).toHaveBeenCalledTimes(2);
  });

  it('shares one request between overlapping openings', async () => {
    let resolve;
    const fetchShips = vi.fn(() => new Promise((r) => { resolve = r; }));
    const loader = shipListLoader(fetchShips);
    const a = loader.load();
    const b = loader.load();
    await Promise.resolve();
    resolve(LIST);
    expect(await a).toBe(LIST);
    expect(await b).toBe(LIST);
    expect(fetchShips).toHaveBeenCalledTimes(1);
  });
});
