// Geometry of the price chart: which points are drawn, the value axis, where each point and bar sits, and
// the time labels. The component only turns this into SVG.
export const CHART_WIDTH = 900;
export const MARGIN = { left: 64, right: 44, top: 18, bottom: 30 };
const BAR_MAX = 26;

const pos = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;

export function drawnPoints(points) {
  return (points ?? []).filter((p) => pos(p.sell_min) || pos(p.buy_max));
}

export function valueAxis(points) {
  const values = [];
  for (const p of points) {
    if (pos(p.sell_min)) values.push(p.sell_min);
    if (pos(p.buy_max)) values.push(p.buy_max);
  }
  if (!values.length) return null;
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  const span = Math.max(hi - lo, hi * 0.02, 0.01);
  return { min: Math.max(0, lo - span * 0.12), max: hi + span * 0.12 };
}

export function chartLayout(points, height = 240) {
  const drawn = drawnPoints(points);
  const axis = valueAxis(drawn);
  if (!axis) return null;
  const plotW = CHART_WIDTH - MARGIN.left - MARGIN.right;
  const plotH = height - MARGIN.top - MARGIN.bottom;
  const n = drawn.length;
  const x = (i) => (n <= 1 ? MARGIN.left + plotW / 2 : MARGIN.left + (i / (n - 1)) * plotW);
  const y = (v) => {
    const value = Math.max(v, axis.min);
    return MARGIN.top + (1 - (value - axis.min) / (axis.max - axis.min)) * plotH;
  };
  const line = (field) =>
    drawn
      .map((p, i) => (pos(p[field]) ? `${x(i).toFixed(1)},${y(p[field]).toFixed(1)}` : null))
      .filter(Boolean)
      .join(' ');
  const bottom = MARGIN.top + plotH;
  const sellLine = line('sell_min');
  const area = n >= 3 && sellLine ? `${x(0).toFixed(1)},${bottom} ${sellLine} ${x(n - 1).toFixed(1)},${bottom}` : '';
  const maxVol = Math.max(1, ...drawn.map((p) => Math.max(p.buy_volume || 0, p.sell_volume || 0)));
  const bars = drawn.map((p, i) => {
    const v = p.sell_volume || p.buy_volume || 0;
    const h = (v / maxVol) * BAR_MAX;
    return { x: x(i) - 2, y: bottom - h, width: 4, height: h };
  });
  const dots = drawn.filter((p) => pos(p.sell_min)).map((p) => ({ cx: x(drawn.indexOf(p)), cy: y(p.sell_min) }));
  const grid = [0, 1, 2, 3].map((k) => MARGIN.top + (k / 3) * plotH);
  return { drawn, axis, sellLine, buyLine: line('buy_max'), area, bars, dots, grid, bottom, labels: timeLabels(drawn, x) };
}

const timeFormat = new Intl.DateTimeFormat('zh-CN', { month: '2-digit', day: '2-digit', hour: '2-digit', hour12: false });

export function timeLabels(drawn, x) {
  const n = drawn.length;
  if (!n) return [];
  const count = Math.min(5, n);
  const seen = new Set();
  const labels = [];
  for (let k = 0; k < count; k += 1) {
    const i = count === 1 ? 0 : Math.round((k * (n - 1)) / (count - 1));
    if (seen.has(i)) continue;
    seen.add(i);
    labels.push({ x: x(i), text: timeFormat.format(new Date(drawn[i].ts * 1000)) });
  }
  return labels;
}
