// The recipe list's tier comes from the cycle time alone: an hour or more is P4, half an hour P3.
export function recipeTier(cycleSeconds) {
  const h = (Number(cycleSeconds) || 0) / 3600;
  if (h >= 1) return 'P4';
  if (h >= 0.5) return 'P3';
  return 'P1/P2';
}
