// What the settings page derives from the back end's answers: sizes, times, names shown, the selected
// instance and profile, the master character and the texts of its messages and confirmations.

import { formatDateTime, formatNumber, formatTime as formatClockTime } from '../../lib/format.js';

export const MASTER_KEY = 'eve-settings-master';
const DASH = '—';

export function formatSize(bytes) {
  const n = Number(bytes);
  if (!bytes || !Number.isFinite(n) || n === 0) return DASH;
  if (n >= 1048576) return `${formatNumber(n / 1024 / 1024, 2)} MB`;
  if (n >= 1024) return `${formatNumber(n / 1024, 1)} KB`;
  return `${formatNumber(n, 0)} B`;
}

export function formatTime(unixSeconds) {
  const n = Number(unixSeconds);
  if (!unixSeconds || !Number.isFinite(n) || n === 0) return DASH;
  return formatDateTime(n);
}

export function formatClock(date) {
  return formatClockTime(date);
}

export function shownName(file, names) {
  if (!file) return '';
  if (file.kind === 'user') return `账号 ${file.id}`;
  return names?.[String(file.id)] || `角色 ${file.id}`;
}

// What the page says when character names did not come: the ids stay shown, and the page says the lookup failed
// rather than leaving a bare "角色 2117000201" to look like all there is. `failure`: the command's own error.
export function nameLookupNote(ids, names, failure = '') {
  if (!ids?.length) return '';
  if (failure) return `角色名查询失败，暂以角色 ID 显示：${failure}`;
  const missing = ids.filter((id) => !names?.[String(id)]).length;
  if (!missing) return '';
  const which = missing === ids.length ? `全部 ${missing} 个角色` : `${missing} 个角色`;
  return `角色名查询失败：${which}的名字未能从当前服务器的游戏 API 取得（接口未应答或查无此角色），暂以角色 ID 显示`;
}

// The master map lives under a key of its own (no "orvelle." prefix); storage trouble never breaks the page.
export function readMasters(storage = globalThis.localStorage) {
  try {
    const parsed = JSON.parse(storage.getItem(MASTER_KEY) ?? '{}');
    return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

export function writeMasters(masters, storage = globalThis.localStorage) {
  try {
    storage.setItem(MASTER_KEY, JSON.stringify(masters));
  } catch {
    // a refused storage forgets the master, nothing more
  }
}

// Indexes past the end of a fresh scan fall back to the first instance and profile.
export function clampSelection(scan, instanceIndex, profileIndex) {
  const instances = scan?.instances ?? [];
  const i = instanceIndex < instances.length ? instanceIndex : 0;
  const profiles = instances[i]?.profiles ?? [];
  const p = profileIndex < profiles.length ? profileIndex : 0;
  return { instanceIndex: i, profileIndex: p };
}

export function derive(scan, instanceIndex, profileIndex, masters) {
  const instance = scan?.instances?.[instanceIndex] ?? null;
  const profile = instance?.profiles?.[profileIndex] ?? null;
  const masterId = profile ? Number(masters?.[profile.dir] ?? 0) : 0;
  const chars = profile ? profile.files.filter((f) => f.kind === 'char') : [];
  const masterFile = chars.find((f) => f.id === masterId) ?? null;
  const targets = chars.filter((f) => f.id !== masterId).map((f) => f.id);
  return { instance, profile, masterId, masterFile, others: targets.length, targets };
}

export function profileOptions(scan) {
  const out = [];
  for (const instance of scan?.instances ?? []) {
    for (const profile of instance.profiles) {
      out.push({
        key: `${instance.name}|${profile.name}`,
        label: `${instance.name} / ${profile.name}`,
        dir: profile.dir,
        chars: profile.files.filter((f) => f.kind === 'char'),
      });
    }
  }
  return out;
}

export function characterIds(scan) {
  const ids = new Set();
  for (const instance of scan?.instances ?? [])
    for (const profile of instance.profiles) for (const f of profile.files) if (f.kind === 'char') ids.add(f.id);
  return [...ids];
}

export function totalProfiles(scan) {
  return (scan?.instances ?? []).reduce((sum, i) => sum + i.profiles.length, 0);
}

// The copy dialog's target id: the trimmed text read as a number; none unless it is above 0.
export function parseTargetId(text) {
  const trimmed = String(text ?? '').trim();
  if (trimmed === '') return null;
  const n = Number(trimmed);
  return Number.isFinite(n) && n > 0 ? n : null;
}

export function errorText(err) {
  return typeof err === 'string' ? err : String(err?.message ?? err);
}

// ---- messages ----

export const backupDone = (record) => `已备份：${record.files} 个文件 · ${formatSize(record.bytes)}`;

export function restoreDone(result) {
  let text = `已还原 ${result.restored} 个文件`;
  if (result.safety_backup) text += '（已自动备份还原前状态）';
  const failed = result.errors?.length ?? 0;
  return failed ? `${text} · ${failed} 个失败` : text;
}

export function applyDone(result) {
  const parts = [`已应用到 ${result.applied} 个角色`];
  if (result.safety_backup) parts.push('覆盖前已自动备份');
  if (result.skipped) parts.push(`跳过 ${result.skipped} 个`);
  if (result.errors?.length) parts.push(`${result.errors.length} 个失败`);
  return parts.join(' · ');
}

export function copyDone(label, id, result) {
  return `已复制到 ${label} 的角色 ${id}` + (result.safety_backup ? '（目标原文件已自动备份）' : '');
}

export const masterSet = (name) => `已把「${name}」设为主角色`;

export const confirmRestore = (backup) =>
  `确定用这个备份还原「${backup.profile}」吗？\n\n还原前会自动备份当前状态，出问题可以再还原回来。`;

export const confirmDelete = (backup) => `删除备份「${backup.stamp}」？此操作不可撤销。`;

export const confirmApply = (name, count) =>
  [
    `把「${name}」的设置应用到本配置下其余 ${count} 个角色？`,
    '',
    '· 会覆盖这些角色的界面布局、概览、快捷键',
    '· 覆盖前会自动备份整个配置',
    '',
    '继续吗？',
  ].join('\n');
