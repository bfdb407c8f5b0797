// A solar system's security as the game shows and counts it: rounded to one decimal, except that anything
// above 0 and below 0.05 shows as 0.1 (no system with a positive figure reads as 0.0). 0.5 and above is high
// security, 0.0 and below null security; wormhole space counts as null security whatever its figure.
const WORMHOLE_FIRST = 31000000;
const WORMHOLE_END = 32000000;

export function isWormholeSystem(systemId) {
  const id = Number(systemId);
  return Number.isFinite(id) && id >= WORMHOLE_FIRST && id < WORMHOLE_END;
}

export function roundedSecurity(sec) {
  if (typeof sec !== 'number' || !Number.isFinite(sec)) return null;
  if (sec > 0 && sec < 0.05) return 0.1;
  // A hair against floating point so that 0.45 (stored as 0.4499999…) rounds up as the game rounds it.
  return Math.round(sec * 10 + 1e-9) / 10;
}

// 'high', 'low', 'null', or '' when the security is not known.
export function securityBand(sec, systemId) {
  if (isWormholeSystem(systemId)) return 'null';
  const r = roundedSecurity(sec);
  if (r === null) return '';
  if (r >= 0.5) return 'high';
  if (r > 0) return 'low';
  return 'null';
}

export const SECURITY_BAND_LABELS = { high: '高安', low: '低安', null: '00 / 虫洞', '': '未知' };
