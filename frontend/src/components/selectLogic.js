// Placement and keyboard rules of the drop-down list, kept apart from the component so they can be tested.

export function panelPlacement(trigger, minWidth, viewport) {
  const width = Math.max(trigger.width, minWidth);
  return {
    width,
    left: Math.max(12, Math.min(trigger.left, viewport.width - width - 12)),
    top: trigger.bottom + 6,
    maxHeight: Math.min(460, Math.max(220, viewport.height - trigger.bottom - 16)),
  };
}

export function selectedIndex(options, value) {
  return options.findIndex((o) => o.value === value);
}

// What a key does: { open }, { close }, { choose: index }, { highlight: index } or null when not ours.
export function keyAction(key, open, highlight, count) {
  if (!open) return key === 'Enter' || key === ' ' || key === 'ArrowDown' ? { open: true } : null;
  const last = count - 1;
  switch (key) {
    case 'Escape':
      return { close: true };
    case 'ArrowDown':
      return { highlight: Math.min(last, highlight + 1) };
    case 'ArrowUp':
      return { highlight: Math.max(0, highlight - 1) };
    case 'Home':
      return { highlight: 0 };
    case 'End':
      return { highlight: Math.max(0, last) };
    case 'Enter':
      return highlight >= 0 && highlight < count ? { choose: highlight } : null;
    default:
      return null;
  }
}

export const VALUATION_TIP = '国服市场接口按估值星系取价，不使用欧服星域';

// On the Chinese servers prices follow a fixed valuation system, so a region list would mislead.
export function valuationSystem(profile) {
  if (profile?.data_source !== 'ceve_market') return null;
  if (profile.id === 'serenity') return '吉他';
  if (profile.id === 'dawn') return '索巴色基';
  return '—';
}
