// The cloud copy on the front end's side: which settings travel, the shared sync state, the automatic
// upload and its runner. The records themselves are exported by the back end.
import { reactive } from 'vue';
import { syncAuto, syncSignedInUser } from '../api/commands.js';

const PREFIX = 'orvelle.';
const WHOLE_KEYS = ['theme', 'fontZoom', 'fontFamily'];
const KEY_PREFIXES = ['fit.', 'industry.', 'manufacturing.', 'planetary.', 'query.', 'trading.', 'warehouse.', 'home.', 'appraisal.', 'lp.'];
// Never copied to the cloud or back, whatever the view that stored them.
const PRIVATE_WORDS = ['cookie', 'token', 'password', 'secret', 'admin'];

export const FIRST_TICK_MS = 12_000;
export const TICK_EVERY_MS = 30_000;

export const TEXTS = {
  never: '还没有同步过',
  busy: '上传中…',
  on: '已开启',
  off: '已关闭',
  confirmOn:
    '开启后，本机的配置、装配方案、制造计划会在内容变化后自动上传到境内服务器（约 30 秒内）。不上传游戏账号密码、资产或聊天记录。\n\n确定开启？',
  switchedOn: '已开启自动上传',
  switchedOff: '已关闭自动上传；云端已有备份不会删除，仍可手动恢复。',
  upToDate: '云端已是最新，无需重复上传',
  confirmUpload: '上传会用本机数据覆盖云端旧备份，继续？',
  unknownTime: '未知时间',
  confirmRestore: '恢复会覆盖本机的配置、装配方案、制造计划；恢复前会自动在本机备份。继续？',
  keyringWaiting: '正在访问系统钥匙环…',
  keyringSilent: '系统钥匙环没有响应，仍在等待…',
};

// The back end gives up on the keyring after 20 s per call (a sign-in that switches accounts makes two);
// past this the card stops promising and says the keyring is silent, still taking the answer when it comes.
export const KEYRING_PATIENCE_MS = 25_000;

export function isSyncedKey(key) {
  if (typeof key !== 'string' || !key.startsWith(PREFIX)) return false;
  const rest = key.slice(PREFIX.length);
  const lower = rest.toLowerCase();
  if (PRIVATE_WORDS.some((word) => lower.includes(word))) return false;
  return WHOLE_KEYS.includes(rest) || KEY_PREFIXES.some((p) => rest.startsWith(p));
}

export function collectLocalSettings(storage = globalThis.localStorage) {
  const out = {};
  try {
    for (let i = 0; i < storage.length; i += 1) {
      const key = storage.key(i);
      if (!isSyncedKey(key)) continue;
      const value = storage.getItem(key);
      if (typeof value === 'string') out[key] = value;
    }
  } catch {
    // a storage that fails mid-scan gives what was read so far
  }
  return out;
}

export function restoreLocalSettings(local, storage = globalThis.localStorage) {
  if (!local || typeof local !== 'object' || Array.isArray(local)) return 0;
  let count = 0;
  for (const [key, value] of Object.entries(local)) {
    if (typeof value !== 'string' || !isSyncedKey(key)) continue;
    try {
      storage.setItem(key, value);
      count += 1;
    } catch {
      // a full storage keeps what it had
    }
  }
  return count;
}

function read(key) {
  try {
    return globalThis.localStorage.getItem(PREFIX + key);
  } catch {
    return null;
  }
}
function write(key, value) {
  try {
    globalThis.localStorage.setItem(PREFIX + key, String(value));
  } catch {
    // lost with a full storage, nothing more
  }
}

export const syncState = reactive({ enabled: false, busy: false, lastAt: 0, message: '', error: '' });

// Reads the stored switch and time again (at start, and in tests after the storage changed).
export function loadSyncState() {
  syncState.enabled = read('sync.auto') === '1';
  const at = Number(read('sync.lastAt'));
  syncState.lastAt = Number.isFinite(at) && at > 0 ? at : 0;
  syncState.busy = false;
  syncState.message = '';
  syncState.error = '';
}
loadSyncState();

export function statusText(state = syncState) {
  if (state.busy) return TEXTS.busy;
  return state.enabled ? TEXTS.on : TEXTS.off;
}

export function setAutoUpload(on) {
  syncState.enabled = !!on;
  syncState.message = '';
  syncState.error = '';
  write('sync.auto', on ? '1' : '0');
}

export function storedFingerprint(user) {
  return read(`sync.fp.${user}`) ?? '';
}
export function storeFingerprint(user, fingerprint) {
  if (user && fingerprint) write(`sync.fp.${user}`, fingerprint);
}
export function setLastAt(seconds) {
  if (!(Number(seconds) > 0)) return;
  syncState.lastAt = Number(seconds);
  write('sync.lastAt', syncState.lastAt);
}

export function kb(bytes) {
  return Math.round((Number(bytes) || 0) / 1024);
}

export async function autoUpload(user, force = false) {
  if (!user || (!syncState.enabled && !force) || syncState.busy) return null;
  syncState.busy = true;
  syncState.error = '';
  try {
    const answer = await syncAuto(JSON.stringify(collectLocalSettings()), storedFingerprint(user));
    if (answer?.fingerprint) storeFingerprint(user, answer.fingerprint);
    if (answer?.updated_at) setLastAt(answer.updated_at);
    if (answer?.changed) syncState.message = `已自动上传 ${Math.max(1, kb(answer.bytes))} KB · ${answer.servers} 个服务器`;
    else if (force) syncState.message = TEXTS.upToDate;
    return answer;
  } catch (err) {
    syncState.error = String(err);
    throw err;
  } finally {
    syncState.busy = false;
  }
}

// What an incomplete sign-in form lacks, in the back end's own words, or '' when it may be sent: an empty
// form is answered in the page, not by a refused request.
export function signInFormError(form) {
  if (!String(form?.user ?? '').trim()) return '请填写账号名称';
  if (!String(form?.token ?? '')) return '请填写访问令牌';
  return '';
}

// One sign-in command: `state.keyringText` reads the waiting text meanwhile and the silent one after
// `patience`; cleared when the answer (or its failure) arrives.
export async function keyringCall(state, call, patience = KEYRING_PATIENCE_MS) {
  state.keyringText = TEXTS.keyringWaiting;
  const slow = setTimeout(() => {
    state.keyringText = TEXTS.keyringSilent;
  }, patience);
  try {
    return await call();
  } finally {
    clearTimeout(slow);
    state.keyringText = '';
  }
}

// The signed-in name as the back end holds it; none on any failure.
export async function signedInUser() {
  try {
    return (await syncSignedInUser()) || null;
  } catch {
    return null;
  }
}

export function startAutoUploadRunner(currentUser, { win = globalThis.window, doc = globalThis.document } = {}) {
  let stopped = false;
  let interval = null;
  const tick = async () => {
    if (stopped || !syncState.enabled || syncState.busy) return;
    let user = null;
    try {
      user = await currentUser();
    } catch {
      return;
    }
    if (!user || stopped) return;
    try {
      await autoUpload(user, false);
    } catch {
      // shown through the sync state; the next tick tries again
    }
  };
  const onVisible = () => {
    if (doc?.visibilityState === 'visible') tick();
  };
  const first = setTimeout(() => {
    tick();
    interval = setInterval(tick, TICK_EVERY_MS);
  }, FIRST_TICK_MS);
  win?.addEventListener('focus', tick);
  doc?.addEventListener('visibilitychange', onVisible);
  return () => {
    stopped = true;
    clearTimeout(first);
    if (interval !== null) clearInterval(interval);
    win?.removeEventListener('focus', tick);
    doc?.removeEventListener('visibilitychange', onVisible);
  };
}

export function restoreMessage(applied, restored) {
  return `已恢复：${applied.servers} 个服务器 · 角色 ${applied.characters} · 设施 ${applied.facilities} · 制造计划 ${applied.plans} · 本机配置 ${restored} 项`;
}

export function uploadMessage(answer) {
  return `已上传：${kb(answer.bytes)} KB · ${answer.servers} 个服务器 · ${answer.local_keys} 项本机配置`;
}

// The "local" member of a downloaded document; an unreadable document restores nothing.
export function localOfPayload(payloadText) {
  try {
    const doc = JSON.parse(payloadText);
    return doc && typeof doc === 'object' ? doc.local : undefined;
  } catch {
    return undefined;
  }
}
