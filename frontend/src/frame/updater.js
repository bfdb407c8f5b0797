// Update checks. Without an update endpoint configured there is nothing to ask, and the page says so only
// in its console. With one, the desktop shell's updater does the work; a browser page has none.
import { config } from '../lib/config.js';

function shellUpdater() {
  return typeof window !== 'undefined' ? window.__ORVELLE__?.updater ?? null : null;
}

export async function checkForUpdate() {
  if (!config.updateConfigured) {
    console.info('[update] 未配置更新地址，不检查更新');
    return null;
  }
  const updater = shellUpdater();
  if (!updater?.check) return null;
  return (await updater.check()) ?? null;
}

// Download progress: start carries the content length (0 when unknown), progress a chunk length, finish ends.
export function progressStep(state, event) {
  if (event.event === 'Started') return { total: Number(event.contentLength) || 0, done: 0, percent: 0 };
  if (event.event === 'Progress') {
    const done = state.done + (Number(event.chunkLength) || 0);
    const percent = state.total > 0 ? Math.min(99, Math.round((done / state.total) * 100)) : state.percent;
    return { ...state, done, percent };
  }
  if (event.event === 'Finished') return { ...state, percent: 100 };
  return state;
}

export async function installUpdate(update, onProgress) {
  const updater = shellUpdater();
  if (!updater?.downloadAndInstall) throw '当前环境不支持自动更新';
  let state = { total: 0, done: 0, percent: 0 };
  await updater.downloadAndInstall(update, (event) => {
    state = progressStep(state, event);
    onProgress(state.percent);
  });
  await updater.restart?.();
}
