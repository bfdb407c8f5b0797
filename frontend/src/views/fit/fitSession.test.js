import { beforeEach, describe, expect, it, vi } from 'vitest';

const commands = vi.hoisted(() => ({ listFitSkills: vi.fn(), fitTypeInfo: vi.fn() }));
vi.mock('../../api/commands.js', () => commands);
const engine = vi.hoisted(() => ({ loaded: false, ensure: vi.fn(), calculate: vi.fn() }));
vi.mock('./fitEngine.js', () => ({
  ensureEngine: () => engine.ensure(),
  engineLoaded: () => engine.loaded,
  calculateFit: (fit) => engine.calculate(fit),
}));

// A fresh module each time: what it keeps lives as long as the page.
const load = () => import('./fitSession.js');
const deferred = () => {
  let resolve;
  let reject;
  const promise = new Promise((a, b) => {
    resolve = a;
    reject = b;
  });
  return { promise, resolve, reject };
};

beforeEach(() => {
  vi.resetModules();
  localStorage.clear();
  commands.listFitSkills.mockReset();
  commands.fitTypeInfo.mockReset();
  engine.loaded = false;
  engine.ensure.mockReset();
  engine.calculate.mockReset();
});

describe('loadSkills', () => {
  it('asks once for every caller and keeps the answer; a failure is asked again', async () => {
    const { loadSkills, knownSkills, pageReady } = await load();
    commands.listFitSkills.mockRejectedValueOnce(new Error('offline'));
    await expect(loadSkills()).rejects.toThrow('offline');
    expect(knownSkills()).toBeNull();
    commands.listFitSkills.mockResolvedValue([{ id: 3300 }]);
    const [a, b] = await Promise.all([loadSkills(), loadSkills()]);
    expect(a).toEqual([{ id: 3300 }]);
    expect(b).toBe(a);
    await loadSkills();
    expect(commands.listFitSkills).toHaveBeenCalledTimes(2);
    expect(knownSkills()).toBe(a);
    expect(pageReady()).toBe(false);
    engine.loaded = true;
    expect(pageReady()).toBe(true);
  });
});

describe('type records', () => {
  it('reads an id being asked for as loading, then by its name, or by its number when no record came', async () => {
    const { refreshTypeRecords, typeDisplayName, pendingTypes } = await load();
    const answer = deferred();
    commands.fitTypeInfo.mockReturnValueOnce(answer.promise);
    const asked = refreshTypeRecords([587, 587, 2048]);
    expect(commands.fitTypeInfo).toHaveBeenCalledWith({ ids: [587, 2048] });
    expect(typeDisplayName(587)).toBeNull();
    expect(typeDisplayName(null)).toBe('');
    answer.resolve([{ type_id: 587, name_cn: ' 裂谷级 ', name_en: 'Rifter' }]);
    await asked;
    expect(typeDisplayName(587)).toBe('裂谷级');
    expect(typeDisplayName(2048)).toBe('物品 2048');
    expect(pendingTypes.size).toBe(0);
    // Known ids are not asked for again; a failure leaves the number.
    commands.fitTypeInfo.mockRejectedValueOnce(new Error('no db'));
    await refreshTypeRecords([587, 3841]);
    expect(commands.fitTypeInfo).toHaveBeenLastCalledWith({ ids: [3841] });
    expect(typeDisplayName(3841)).toBe('物品 3841');
  });

  it('keeps only the answer to the latest request', async () => {
    const { refreshTypeRecords, typeCache } = await load();
    const first = deferred();
    const second = deferred();
    commands.fitTypeInfo.mockReturnValueOnce(first.promise).mockReturnValueOnce(second.promise);
    const a = refreshTypeRecords([1]);
    const b = refreshTypeRecords([2]);
    second.resolve([{ type_id: 2, name_cn: '', name_en: 'Two' }]);
    first.resolve([{ type_id: 1, name_cn: '', name_en: 'One' }]);
    await Promise.all([a, b]);
    expect([...typeCache.keys()]).toEqual([2]);
  });
});

describe('engineLoadingText', () => {
  it.each([
    [{ received: 0, total: null }, '正在加载装配引擎和舰船数据…'],
    [{ received: 0, total: 10_898_964 }, '正在加载装配引擎和舰船数据（0.0 / 10.9 MB）…'],
    [{ received: 4_210_000, total: 10_898_964 }, '正在加载装配引擎和舰船数据（4.2 / 10.9 MB）…'],
    [{ received: 12_000_000, total: 10_898_964 }, '正在加载装配引擎和舰船数据（10.9 / 10.9 MB）…'],
    [{ received: 5, total: 0 }, '正在加载装配引擎和舰船数据…'],
  ])('%o reads %s', async (progress, text) => {
    const { engineLoadingText } = await load();
    expect(engineLoadingText(progress)).toBe(text);
  });
});

describe('warmFitPage', () => {
  it('loads the engine and skills and asks for the records of the server fit, leaving the fit as stored', async () => {
    const { warmFitPage, typeDisplayName, knownSkills } = await load();
    engine.ensure.mockImplementation(async () => {
      engine.loaded = true;
    });
    commands.listFitSkills.mockResolvedValue([{ id: 3300 }]);
    commands.fitTypeInfo.mockResolvedValue([{ type_id: 12005, name_cn: '伊什塔级', name_en: 'Ishtar' }]);
    const stored = { tranquility: { shipId: 12005, racks: { high: [{ type_id: 2410, charge_type_id: null, state: 'active' }] } } };
    localStorage.setItem('orvelle.fit.docs', JSON.stringify(stored));
    await warmFitPage('tranquility');
    expect(engine.ensure).toHaveBeenCalledTimes(1);
    expect(knownSkills()).toEqual([{ id: 3300 }]);
    expect(commands.fitTypeInfo.mock.calls[0][0].ids).toEqual(expect.arrayContaining([12005, 2410]));
    expect(typeDisplayName(12005)).toBe('伊什塔级');
    expect(engine.calculate).not.toHaveBeenCalled();
    expect(JSON.parse(localStorage.getItem('orvelle.fit.docs'))).toEqual(stored);
  });

  it('with no server, prepares the page default: a new Rifter', async () => {
    const { warmFitPage } = await load();
    engine.ensure.mockResolvedValue(undefined);
    commands.listFitSkills.mockResolvedValue([]);
    commands.fitTypeInfo.mockResolvedValue([]);
    await expect(warmFitPage(null)).resolves.toBeUndefined();
    expect(commands.fitTypeInfo).toHaveBeenCalledWith({ ids: [587] });
  });

  it('a failed engine load fails the preparation, so the page loads it again itself', async () => {
    const { warmFitPage } = await load();
    engine.ensure.mockRejectedValue(new Error('装配数据加载失败（HTTP 404）'));
    commands.listFitSkills.mockResolvedValue([]);
    await expect(warmFitPage('tranquility')).rejects.toThrow('装配数据加载失败（HTTP 404）');
    expect(commands.fitTypeInfo).not.toHaveBeenCalled();
  });
});

describe('statsFor', () => {
  it('works the statistics out again only when what they are worked out from changed', async () => {
    const { statsFor } = await load();
    const derive = vi.fn(() => ({ ehp: derive.mock.calls.length }));
    const fit = { shipId: 587, racks: { high: [{ type_id: 3831 }] } };
    const first = statsFor({ fit, skills: { 3300: 5 }, cloud: false }, derive);
    // Another page instance with equal but not identical inputs, as the page after the idle rehearsal.
    const again = statsFor({ fit: structuredClone(fit), skills: { 3300: 5 }, cloud: false }, derive);
    expect(again).toBe(first);
    expect(derive).toHaveBeenCalledTimes(1);
    const cases = [
      ['a module', { fit: { ...fit, racks: { high: [{ type_id: 3832 }] } }, skills: { 3300: 5 }, cloud: false }],
      ['a skill level', { fit, skills: { 3300: 4 }, cloud: false }],
      ['the cloud bonuses', { fit, skills: { 3300: 5 }, cloud: true }],
    ];
    cases.forEach(([what, inputs], i) => {
      expect(statsFor(inputs, derive), what).toEqual({ ehp: i + 2 });
    });
    expect(derive).toHaveBeenCalledTimes(4);
  });

  it('keeps nothing from a calculation that failed', async () => {
    const { statsFor } = await load();
    const inputs = { fit: { shipId: 11 }, skills: {}, cloud: false };
    expect(() => statsFor(inputs, () => {
      throw new Error('unsupported');
    })).toThrow('unsupported');
    const derive = vi.fn(() => ({ ok: true }));
    expect(statsFor(inputs, derive)).toEqual({ ok: true });
    expect(derive).toHaveBeenCalledTimes(1);
  });
});
