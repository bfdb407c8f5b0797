// Long price fetches run as named jobs: the back end reports "price-progress" events for them (prices fetched
// of those needed, the time left at the current request spacing) and stops one when the page cancels it.
import { ref } from 'vue';
import { listen } from '../bridge.js';
import { cancelJob } from '../api/commands.js';

let counter = 0;

export function newJobId(prefix) {
  counter += 1;
  return `${prefix}-${Date.now().toString(36)}-${counter}`;
}

export function progressPercent(p) {
  const needed = Number(p?.needed) || 0;
  if (needed <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round(((Number(p.fetched) || 0) / needed) * 100)));
}

export function progressText(p) {
  if (!p) return '';
  if (p.cancelled) return '正在取消取价…';
  const secs = Math.ceil((Number(p.eta_ms) || 0) / 1000);
  const left = p.done ? '取价完成，正在计算…' : `剩余约 ${secs} 秒`;
  return `取价 ${Number(p.fetched) || 0} / ${Number(p.needed) || 0} · ${left}`;
}

// One job at a time per view: `begin` names it and listens, `end` stops listening, `cancel` asks the back end
// to stop it (what it fetched stays cached). `cancelled` tells the view that the failure it gets is the user's.
export function usePriceJob(prefix) {
  const progress = ref(null);
  const cancelled = ref(false);
  let id = null;
  let stop = null;

  function begin() {
    end();
    id = newJobId(prefix);
    cancelled.value = false;
    stop = listen('price-progress', (p) => {
      if (p && p.job_id === id) progress.value = p;
    });
    return id;
  }
  function end() {
    if (stop) stop();
    stop = null;
    id = null;
    progress.value = null;
  }
  async function cancel() {
    if (!id) return;
    cancelled.value = true;
    progress.value = progress.value ? { ...progress.value, cancelled: true } : null;
    try {
      await cancelJob(id);
    } catch {
      // The job ends on its own; nothing to undo.
    }
  }
  return { progress, cancelled, begin, end, cancel };
}
