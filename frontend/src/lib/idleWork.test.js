import { describe, expect, it, vi } from 'vitest';
import { whenIdleAfterFirstPaint } from './idleWork.js';

// A window whose frames, timers and idle moments come only when the test lets them.
function fakeWindow({ idle = true } = {}) {
  const queue = { frame: [], timer: [], idle: [] };
  const win = {
    requestAnimationFrame: (fn) => queue.frame.push(fn),
    setTimeout: (fn, ms) => queue.timer.push({ fn, ms }),
    ...(idle ? { requestIdleCallback: (fn, options) => queue.idle.push({ fn, options }) } : {}),
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  return { win, queue, settle };
}

describe('whenIdleAfterFirstPaint', () => {
  it('waits for two frames, the pause and an idle moment, in that order, and runs once', async () => {
    const { win, queue, settle } = fakeWindow();
    const task = vi.fn();
    whenIdleAfterFirstPaint(task, { delayMs: 2500, win });
    await settle();
    expect(queue.frame).toHaveLength(1);
    queue.frame.shift()();
    await settle();
    expect(queue.timer).toHaveLength(0);
    queue.frame.shift()();
    await settle();
    expect(queue.timer.map((t) => t.ms)).toEqual([2500]);
    expect(queue.idle).toHaveLength(0);
    queue.timer.shift().fn();
    await settle();
    expect(task).not.toHaveBeenCalled();
    expect(queue.idle[0].options.timeout).toBeGreaterThan(0);
    queue.idle.shift().fn();
    await settle();
    expect(task).toHaveBeenCalledTimes(1);
  });

  it('does nothing once cancelled, and a failing task stays quiet', async () => {
    const { win, queue, settle } = fakeWindow({ idle: false });
    const task = vi.fn();
    const cancel = whenIdleAfterFirstPaint(task, { delayMs: 10, win });
    const failing = vi.fn(() => Promise.reject(new Error('no engine')));
    whenIdleAfterFirstPaint(failing, { delayMs: 10, win });
    cancel();
    for (let i = 0; i < 6; i++) {
      await settle();
      queue.frame.splice(0).forEach((fn) => fn());
      queue.timer.splice(0).forEach((t) => t.fn());
    }
    await settle();
    expect(task).not.toHaveBeenCalled();
    expect(failing).toHaveBeenCalledTimes(1);
  });
});
