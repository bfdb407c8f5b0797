// What the picker, the sub bar and the status bar say about a server and its cache.
import { formatCount, formatDate, formatTime } from '../lib/format.js';

export function lampClass(status) {
  if (!status) return 'lamp-pending';
  if (status.state === 'online') return 'lamp-online';
  if (status.state === 'maintenance') return 'lamp-maintenance';
  return 'lamp-unknown';
}

// The error status behind a maintenance the status service did not report itself (it answered 5xx, not
// "0 players"), or null.
export function maintenanceErrorCode(status) {
  if (status?.state !== 'maintenance' || typeof status.players === 'number') return null;
  const m = /HTTP (\d{3})/.exec(status.status_note ?? '');
  return m ? m[1] : '';
}

// Why a probe got no status, in a few words: the note's reason without its long detail.
export function unknownReason(status) {
  const note = String(status?.status_note ?? '');
  const at = note.indexOf('状态未知：');
  if (at < 0) return '';
  const reason = note.slice(at + '状态未知：'.length);
  const detail = reason.indexOf('（');
  return (detail > 0 ? reason.slice(0, detail) : reason).split('；')[0].trim();
}

export function gateStatusText(status) {
  if (!status) return '状态检测中…';
  if (status.state === 'online') {
    return status.players !== null && status.players !== undefined
      ? `在线 ${formatCount(status.players)} 人`
      : '运行正常';
  }
  const code = maintenanceErrorCode(status);
  if (code !== null) return `状态接口返回 HTTP ${code || '5xx'} · 可能停服维护`;
  if (status.state === 'maintenance') return '维护中 / 已停服';
  return status.status_note || '状态未知';
}

// Only what this probe got: a status service that could not be reached or answered an error says so, never a
// state or a player count it did not report.
export function statusChipText(status) {
  if (!status) return '状态检测中…';
  if (status.state === 'online') {
    return status.players !== null && status.players !== undefined ? `● 在线 ${formatCount(status.players)} 人` : '● 运行正常';
  }
  const code = maintenanceErrorCode(status);
  if (code !== null) return `● 状态接口 HTTP ${code || '5xx'}（可能停服维护）`;
  if (status.state === 'maintenance') return '● 维护中';
  const reason = unknownReason(status);
  return reason ? `● 状态未知（${reason}）` : '● 状态未知';
}

export function priceChipText(stats) {
  const n = stats?.cached_prices;
  return typeof n === 'number' && n > 0 ? `已缓存 ${formatCount(n)} 条价格` : '尚未抓取价格';
}

const WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'];

export function clockTexts(date) {
  return { date: `${formatDate(date)} ${WEEKDAYS[date.getDay()]}`, time: formatTime(date) };
}

// The picker's three cards, in this order whatever the profile list says.
export const GATE_CARDS = [
  { id: 'serenity', tag: '国服经典', label: '晨曦', text: '网易国服 · 晨曦经典服' },
  { id: 'dawn', tag: '国服曙光', label: '曙光', text: '网易国服 · 曙光' },
  { id: 'tranquility', tag: '欧服', label: '宁静', text: 'CCP 官方 · 宁静' },
];
