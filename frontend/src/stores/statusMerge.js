// A server that answered "online" a moment ago and now looks down may be a failed probe more than a real
// outage: for ten minutes the new note carries the last count as history. The new state is shown as it is:
// a probe that got no answer never reads as an online count.
import { formatCount } from '../lib/format.js';

export const ONLINE_GRACE_S = 600;

export function mergedStatus(stored, incoming, nowMs = Date.now()) {
  if (
    stored &&
    stored.state === 'online' &&
    incoming.state !== 'online' &&
    Number.isFinite(stored.checked_at) &&
    nowMs / 1000 - stored.checked_at < ONLINE_GRACE_S
  ) {
    const players = typeof stored.players === 'number' ? formatCount(stored.players) : '?';
    return { ...incoming, status_note: `${incoming.status_note ?? ''}；最近一次正常：在线 ${players} 人` };
  }
  return incoming;
}

// A status request that failed altogether still leaves a status to show, with the failure as its note.
export function failedStatus(id, error, nowMs = Date.now()) {
  return {
    id,
    state: 'unknown',
    players: null,
    server_version: null,
    start_time: null,
    status_note: String(error),
    checked_at: Math.floor(nowMs / 1000),
  };
}
