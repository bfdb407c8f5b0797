// Work the program does for later while nobody waits on it: after the window's first frame, a pause, and then
// a moment the page's thread is idle. Work started here must not hold a start's first paint or its memory
// figure, which is why it waits for both.

export const IDLE_WORK_DELAY_MS = 2500;
const IDLE_TIMEOUT_MS = 2000;

function nextFrame(win) {
  return new Promise((resolve) => {
    if (typeof win.requestAnimationFrame === 'function') win.requestAnimationFrame(() => resolve());
    else win.setTimeout(resolve, 16);
  });
}

function idle(win) {
  return new Promise((resolve) => {
    if (typeof win.requestIdleCallback === 'function') win.requestIdleCallback(() => resolve(), { timeout: IDLE_TIMEOUT_MS });
    else win.setTimeout(resolve, 0);
  });
}

// Runs `task` once: after two frames (the first one painted), `delayMs`, and an idle moment. The returned
// function cancels it if it has not started yet.
export function whenIdleAfterFirstPaint(task, { delayMs = IDLE_WORK_DELAY_MS, win = globalThis } = {}) {
  let cancelled = false;
  (async () => {
    await nextFrame(win);
    await nextFrame(win);
    await new Promise((resolve) => win.setTimeout(resolve, delayMs));
    await idle(win);
    if (cancelled) return;
    try {
      await task();
    } catch {
      // work for later that fails is done again when it is needed
    }
  })();
  return () => {
    cancelled = true;
  };
}
