import { describe, expect, it, vi } from 'vitest';

const handlers = new Set();
vi.mock('../bridge.js', () => ({
  listen: vi.fn((name, handler) => {
    const entry = { name, handler };
    handlers.add(entry);
    return () => handlers.delete(entry);
  }),
  invoke: vi.fn(async () => true),
}));
const { invoke } = await import('../bridge.js');
const { newJobId, progressPercent, progressText, usePriceJob } = await import('./priceJob.js');

function emit(name, payload) {
  for (const h of [...handlers]) if (h.name === name) h.handler(payload);
}

describe('price progress text', () => {
  const cases = [
    [null, 0, ''],
    [{ fetched: 0, needed: 186, eta_ms: 27900, done: false, cancelled: false }, 0, '取价 0 / 186 · 剩余约 28 秒'],
    [{ fetched: 93, needed: 186, eta_ms: 13950, done: false, cancelled: false }, 50, '取价 93 / 186 · 剩余约 14 秒'],
    [{ fetched: 186, needed: 186, eta_ms: 0, done: true, cancelled: false }, 100, '取价 186 / 186 · 取价完成，正在计算…'],
    [{ fetched: 40, needed: 186, eta_ms: 5000, done: false, cancelled: true }, 22, '正在取消取价…'],
    [{ fetched: 3, needed: 0 }, 0, '取价 3 / 0 · 剩余约 0 秒'],
  ];
  it.each(cases)('%#', (p, percent, text) => {
    expect(progressPercent(p)).toBe(percent);
    expect(progressText(p)).toBe(text);
  });
});

describe('price job', () => {
  it('names each job anew', () => {
    expect(newJobId('plan')).not.toBe(newJobId('plan'));
    expect(newJobId('plan').startsWith('plan-')).toBe(true);
  });

  it('follows only its own progress and stops listening at the end', () => {
    const job = usePriceJob('appraisal');
    const id = job.begin();
    emit('price-progress', { job_id: 'someone-else', fetched: 9, needed: 10 });
    expect(job.progress.value).toBe(null);
    emit('price-progress', { job_id: id, fetched: 2, needed: 10 });
    expect(job.progress.value.fetched).toBe(2);
    job.end();
    expect(job.progress.value).toBe(null);
    expect(handlers.size).toBe(0);
  });

  it('cancels its job by name and says so at once', async () => {
    invoke.mockClear();
    const job = usePriceJob('plan');
    const id = job.begin();
    emit('price-progress', { job_id: id, fetched: 4, needed: 12, cancelled: false });
    await job.cancel();
    expect(invoke).toHaveBeenCalledWith('cancel_job', { jobId: id });
    expect(job.cancelled.value).toBe(true);
    expect(job.progress.value.cancelled).toBe(true);
    expect(progressText(job.progress.value)).toBe('正在取消取价…');
    job.end();
  });
});
