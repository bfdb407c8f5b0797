// What the picker, the sub bar and the status bar say about a server and its cache.
import { formatCount, formatDate, formatTime } from '../lib/format.js';

export function lampClass(status) {
  if (!status) return 'lamp-pending';
  if (status.state === 'online') return 'lamp-online';
  if (status.state === 'maintenance') return 'lamp-maintenance';
  return 'lamp-unknown';
}

export function gateStatusText(status) {
  if (!status) return '状态检测中…';
  if (status.state === 'online') {
    return status.players !== null && status.players !== undefined
      ? `在线 ${formatCount(status.players)} 人`
      : '运行正常';
  }
  if (status.state === 'maintenance') return '维护中 / 已停服';
  return status.status_note || '状态未知';
}

export function statusChipText(status) {
  if (!status) return '状态检测中…';
  if (status.state === 'online') {
    return status.players !== null && status.players !== undefined ? `● 在线 ${formatCount(status.players)} 人` : '● 运行正常';
  }
  if (status.state === 'maintenance') return '● 维护中';
  return '● 状态未知';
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
