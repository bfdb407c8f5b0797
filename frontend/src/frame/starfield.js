// The star field behind the frame: a fixed recipe, drawn once per size.

export function starCount(width, height) {
  return Math.round(Math.min(760, Math.max(240, (width * height) / 3200)));
}

const TONES = {
  warm: [255, 222, 186],
  ice: [186, 226, 244],
  cool: [228, 240, 248],
};

export function makeStars(width, height, random = Math.random) {
  const stars = [];
  const n = starCount(width, height);
  for (let i = 0; i < n; i += 1) {
    const r = random();
    const z = 0.25 + 0.75 * r;
    const toneRoll = random();
    const tone = toneRoll < 0.07 ? 'warm' : toneRoll < 0.13 ? 'ice' : 'cool';
    const flare = random() < 0.035;
    const phase = random() * Math.PI * 2;
    stars.push({
      x: random() * width,
      y: random() * height,
      z,
      rgb: TONES[tone],
      flare,
      radius: 0.26 + 0.7 * z + (flare ? 0.6 : 0),
      alpha: (0.14 + 0.5 * r) * (0.72 + 0.28 * Math.sin(phase)),
    });
  }
  return stars;
}

// The field as SVG markup in CSS pixels (the viewBox is the window): per star a faint glow when it is large,
// its core, and a cross for a flare, in that order. Vector shapes instead of a window-sized bitmap: the picture
// is the same, without a retained canvas buffer of several megabytes in the web process.
export function starsMarkup(stars) {
  const n = (v) => +v.toFixed(2);
  const parts = [];
  for (const s of stars) {
    const [r, g, b] = s.rgb;
    const x = n(s.x);
    const y = n(s.y);
    if (s.radius > 1.05) parts.push(`<circle cx="${x}" cy="${y}" r="${n(s.radius * 3.4)}" fill="rgba(${r},${g},${b},0.05)"/>`);
    parts.push(`<circle cx="${x}" cy="${y}" r="${+s.radius.toFixed(3)}" fill="rgba(${r},${g},${b},${s.alpha.toFixed(3)})"/>`);
    if (s.flare) {
      const half = 4 + 6 * s.z;
      parts.push(
        `<path d="M${n(s.x - half)} ${y}H${n(s.x + half)}M${x} ${n(s.y - half)}V${n(s.y + half)}" ` +
          `stroke="rgba(${r},${g},${b},0.16)" stroke-width="0.55" fill="none"/>`,
      );
    }
  }
  return parts.join('');
}

// Pointer position → parallax offsets in −1 … 1, three decimals.
export function parallax(x, y, width, height) {
  const clamp = (v) => Math.max(-1, Math.min(1, v));
  return {
    px: clamp((x / Math.max(1, width)) * 2 - 1).toFixed(3),
    py: clamp((y / Math.max(1, height)) * 2 - 1).toFixed(3),
  };
}
