import { describe, expect, it, vi } from 'vitest';

const answers = [];
vi.mock('../../api/commands.js', () => ({
  industryRigFactors: vi.fn((security, systemId) => {
    const next = answers.shift();
    return next instanceof Error ? Promise.reject(next.message) : Promise.resolve(next(security, systemId));
  }),
}));

const { industryRigFactors } = await import('../../api/commands.js');
const { ensureRigTable, rigLoadError, rigTableFor } = await import('./rigs.js');

describe('rig figures of the static data', () => {
  it('asks once per band with the system\'s own security, and keeps a failure to ask again', async () => {
    const low = { systemSecurity: 0.034555197236855, systemId: 30002420 };
    answers.push(new Error('当前静态数据未加载'));
    await ensureRigTable(low);
    expect(rigTableFor(low)).toBe(null);
    expect(rigLoadError.value).toBe('当前静态数据未加载');

    answers.push(() => ({ band: 'low', rigs: [{ type_id: 46484, factor: 1, material_pct: 0, time_pct: 20 }] }));
    await ensureRigTable(low);
    expect(industryRigFactors).toHaveBeenLastCalledWith(0.034555197236855, 30002420);
    expect(rigTableFor(low).get(46484).time_pct).toBe(20);
    expect(rigLoadError.value).toBe('');

    // Another low-security system reads the same band without a new request.
    await ensureRigTable({ systemSecurity: 0.3, systemId: 30002537 });
    expect(industryRigFactors).toHaveBeenCalledTimes(2);
    expect(rigTableFor({ systemSecurity: 0.3 }).get(46484).time_pct).toBe(20);
    // An unknown security is asked as such.
    answers.push(() => ({ band: '', rigs: [] }));
    await ensureRigTable({ systemSecurity: null, systemId: 30000142 });
    expect(industryRigFactors).toHaveBeenLastCalledWith(null, 30000142);
  });
});
