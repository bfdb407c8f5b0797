// Theme, font scale and font family. index.html applies the stored values before the first paint with a
// copy of these rules; the main module and the settings dialog apply them through here.
import { readRaw, writeRaw } from './persisted.js';

export const DEFAULT_THEME = 'deep-space';

export const THEMES = [
  { id: 'deep-space', name: '深空观测', description: '默认 · 深空黑 + 琥珀金 + 信号青', colors: ['#04070c', '#0a0e14', '#d9a55f', '#e6ecf2'] },
  { id: 'daylight', name: '白昼航站', description: '浅色 · 明亮高可读，适合长时间浏览', colors: ['#eef2f6', '#ffffff', '#0e8fa8', '#17262f'] },
  { id: 'night-navy', name: '极夜星舰', description: '深蓝黑 + 高对比青，夜间更醒目', colors: ['#060d16', '#0b1828', '#4fc3e8', '#e8f2fa'] },
  { id: 'amber', name: '琥珀航线', description: '暖棕黑 + 琥珀金，柔和护眼', colors: ['#0f0a06', '#1a120a', '#e0a45f', '#f3e8da'] },
];

// "Noto Sans CJK SC" is the name Debian's fonts-noto-cjk gives the same face.
const YAHEI_STACK = '"Microsoft YaHei UI", "Noto Sans SC", "Noto Sans CJK SC", "Microsoft YaHei", system-ui, sans-serif';
export const FONTS = [
  { id: 'yahei', name: '微软雅黑（默认）', stack: YAHEI_STACK },
  { id: 'inter', name: 'Inter + 微软雅黑', stack: `"Inter", ${YAHEI_STACK}` },
];

export function fontStack(family) {
  return family === 'inter' ? FONTS[1].stack : FONTS[0].stack;
}

export function normalizeFontFamily(family) {
  return family === 'inter' ? 'inter' : 'yahei';
}

// Slider percent → stored scale.
export function fontZoomFromPercent(percent) {
  const v = Number(percent) / 100;
  if (!Number.isFinite(v)) return 1;
  return Math.min(1.3, Math.max(0.85, v));
}

// A stored scale counts only inside 0.85 … 1.3.
export function storedFontZoom(text) {
  const v = Number(text);
  return text !== null && text !== '' && Number.isFinite(v) && v >= 0.85 && v <= 1.3 ? v : null;
}

export function applyTheme(theme, root = document.documentElement) {
  if (!theme || theme === DEFAULT_THEME) root.removeAttribute('data-theme');
  else root.setAttribute('data-theme', theme);
}

export function applyFontScale(scale, root = document.documentElement) {
  if (scale !== null) root.style.setProperty('--font-scale', String(scale));
}

export function applyFontFamily(family, root = document.documentElement) {
  root.style.setProperty('--font-body', fontStack(family));
}

export function readAppearance() {
  return {
    theme: readRaw('theme') || DEFAULT_THEME,
    fontZoom: storedFontZoom(readRaw('fontZoom')) ?? 1,
    fontFamily: normalizeFontFamily(readRaw('fontFamily')),
  };
}

export function applyStoredAppearance(root = document.documentElement) {
  const { theme, fontZoom, fontFamily } = readAppearance();
  applyTheme(theme, root);
  applyFontScale(fontZoom, root);
  applyFontFamily(fontFamily, root);
}

export function saveTheme(theme) {
  writeRaw('theme', theme);
  applyTheme(theme);
}

export function saveFontZoom(percent) {
  const scale = fontZoomFromPercent(percent);
  writeRaw('fontZoom', String(scale));
  applyFontScale(scale);
  return scale;
}

export function saveFontFamily(family) {
  const id = normalizeFontFamily(family);
  writeRaw('fontFamily', id);
  applyFontFamily(id);
  return id;
}
