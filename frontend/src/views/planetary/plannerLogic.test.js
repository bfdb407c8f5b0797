import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyConfirmation,
  applyConsent,
  applyRefusal,
  applyRequest,
  buildAssignments,
  characterChips,
  planCards,
  planRequest,
  productChips,
  pruneSelection,
  restartingTimer,
} from './plannerLogic.js';

const characters = [
  { id: 1, name: '甲', skill_planetology: 4 },
  { id: 2, name: '乙', skill_planetology: 0 },
];

const plan = {
  allow_reassign: true,
  total_slots: 7,
  assigned_slots: 6,
  remaining_slots: 1,
  total_profit_per_hour: 123456,
  total_output_value_per_hour: 234567890,
  characters: [
    {
      character_id: 1,
      name: '甲',
      assignments: [
        { product_type_id: 2867, product_name: '广播节点', planets: 2 },
        { product_type_id: 2868, product_name: '集成终端', planets: 1 },
        { product_type_id: 2867, product_name: '广播节点', planets: 1 },
      ],
    },
    { character_id: 2, name: '乙', assignments: [{ product_type_id: 2868, product_name: '集成终端', planets: 1 }] },
  ],
};

describe('character selection', () => {
  it('keeps only stored ids that still exist, else everyone', () => {
    expect(pruneSelection([2, 9], characters)).toEqual([2]);
    expect(pruneSelection([8, 9], characters)).toEqual([1, 2]);
    expect(pruneSelection([], characters)).toEqual([1, 2]);
    expect(pruneSelection([1], [])).toEqual([]);
  });

  it('shows each character with its colony limit and whether it takes part', () => {
    expect(characterChips(characters, new Set([2]))).toEqual([
      { id: 1, name: '甲', slots: '5 星', on: false },
      { id: 2, name: '乙', slots: '1 星', on: true },
    ]);
  });

  it('asks for the plan with the stored settings', () => {
    expect(planRequest({ region: 10000002, mode: 'balanced', tier: 'P3', maxProducts: 4, reassign: false, characterIds: new Set([2, 1]) })).toEqual({
      region_id: 10000002,
      mode: 'balanced',
      target_tier: 'P3',
      max_products: 4,
      allow_reassign: false,
      character_ids: [2, 1],
    });
  });
});

describe('plan display', () => {
  it('sums a character assignments per product in first-seen order', () => {
    expect(productChips(plan.characters[0]).map((c) => c.text)).toEqual(['广播节点 ×3 星 ', '集成终端 ×1 星 ']);
    expect(productChips({ assignments: [] })).toEqual([]);
  });

  it('fills the cards with counts and compact ISK', () => {
    expect(planCards(plan).map((c) => `${c.label}=${c.value}`)).toEqual([
      '角色=2 名',
      '星球槽位=7 个',
      '已分配=6 个',
      '剩余=1 个',
      '预计利润 / 小时=12.35 万 ISK',
      '预计产值 / 小时=2.35 亿 ISK',
    ]);
    // A plan not made for want of prices has no totals: never "0 ISK".
    const priceless = planCards({ ...plan, total_profit_per_hour: null, total_output_value_per_hour: null });
    expect(priceless.slice(4).map((c) => c.value)).toEqual(['无价格', '无价格']);
  });
});

describe('applying a plan', () => {
  it('lists every assignment in plan order', () => {
    expect(buildAssignments(plan)).toEqual([
      { character_id: 1, product_type_id: 2867, planets: 2 },
      { character_id: 1, product_type_id: 2868, planets: 1 },
      { character_id: 1, product_type_id: 2867, planets: 1 },
      { character_id: 2, product_type_id: 2868, planets: 1 },
    ]);
  });

  it('refuses without a plan, without characters and without lines', () => {
    expect(applyRefusal(null, [])).toBe('先生成方案，再点「一键布置」');
    expect(applyRefusal({ characters: [] }, [])).toBe('先生成方案，再点「一键布置」');
    const empty = { characters: [{ character_id: 1, assignments: [] }] };
    expect(applyRefusal(empty, buildAssignments(empty))).toBe('方案里没有可布置的产线');
    expect(applyRefusal(plan, buildAssignments(plan))).toBeNull();
  });

  it('warns of rewritten planets only for a plan over all slots', () => {
    const all = applyConsent(plan, buildAssignments(plan));
    expect(all).toBe(
      '将把 2 个角色、共 5 颗行星按方案写入当前服务器。\n\n· 已存在的行星会按 A→B→C 顺序改写产物与投料\n· 多出来的旧行星不会自动删除\n\n继续布置吗？',
    );
    const free = { ...plan, allow_reassign: false };
    expect(applyConsent(free, buildAssignments(free))).toBe(
      '将把 2 个角色、共 5 颗行星按方案写入当前服务器。\n\n· 多出来的旧行星不会自动删除\n\n继续布置吗？',
    );
  });

  it('sends the plan reassign flag with the assignments', () => {
    const a = buildAssignments(plan);
    expect(applyRequest(plan, a)).toEqual({ assignments: a, reuse_existing: true, allow_reassign: true });
    expect(applyRequest({ ...plan, allow_reassign: false }, a).allow_reassign).toBe(false);
  });

  it('confirms with the counts joined by a dot, the kept planets only when there are some', () => {
    expect(applyConfirmation({ total_planets: 5, created: 3, updated: 2, kept_extra: 0 })).toBe('已布置 5 颗行星 · 新建 3 · 改写 2');
    expect(applyConfirmation({ total_planets: 5, created: 5, updated: 0, kept_extra: 2 })).toBe(
      '已布置 5 颗行星 · 新建 5 · 改写 0 · 2 颗旧行星未参与方案（保留）',
    );
  });
});

describe('restarting timer', () => {
  afterEach(() => vi.useRealTimers());

  it('runs once, the wait counted from the last change, and not at all when cancelled', () => {
    vi.useFakeTimers();
    const run = vi.fn();
    const t = restartingTimer(350, run);
    t.schedule();
    vi.advanceTimersByTime(300);
    t.schedule();
    vi.advanceTimersByTime(300);
    expect(run).not.toHaveBeenCalled();
    vi.advanceTimersByTime(50);
    expect(run).toHaveBeenCalledTimes(1);
    t.schedule();
    t.cancel();
    vi.advanceTimersByTime(1000);
    expect(run).toHaveBeenCalledTimes(1);
  });
});
