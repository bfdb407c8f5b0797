// A solar system's security as the game shows and counts it, for every view: rounded to one decimal (half away
// from zero), except that anything above 0 and below 0.05 shows as 0.1, so no system with a positive figure
// reads as 0.0. The band follows the shown figure: 0.5 and above high security, 0.1 to 0.4 low, 0.0 and below
// null; wormhole space counts as null security whatever its figure. The back end bands rigs by the same rule.
const WORMHOLE_FIRST = 31000000;
const WORMHOLE_END = 32000000;
// A hair against binary fractions: 0.45 is stored a little below itself and still shows 0.5.
const ROUNDING_SLACK = 1e-9;

export function isWormholeSystem(systemId) {
  const id = Number(systemId);
  return Number.isFinite(id) && id >= WORMHOLE_FIRST && id < WORMHOLE_END;
}

const isFigure = (sec) => typeof sec === 'number' && Number.isFinite(sec);

// The shown figure as a number (−0 for a slightly negative one), or null when the security is not known.
export function roundedSecurity(sec) {
  if (!isFigure(sec)) return null;
  if (sec > 0 && sec < 0.05) return 0.1;
  const tenths = Math.floor(Math.abs(sec) * 10 + 0.5 + ROUNDING_SLACK);
  return sec < 0 ? -tenths / 10 : tenths / 10;
}

// "0.5", "0.1", "-0.0", "-0.6"; "—" when not known.
export function formatSecurity(sec) {
  const r = roundedSecurity(sec);
  if (r === null) return '—';
  const text = Math.abs(r).toFixed(1);
  return Object.is(r, -0) || r < 0 ? `-${text}` : text;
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

// The colour class of a security figure: sec-high, sec-low, sec-null, or none when not known.
export function securityClass(sec, systemId) {
  const band = securityBand(sec, systemId);
  return band ? `sec-${band}` : '';
}

export const SECURITY_BAND_LABELS = { high: '高安', low: '低安', null: '00 / 虫洞', '': '未知' };
