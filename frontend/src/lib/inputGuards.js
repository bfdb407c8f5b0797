// The page is an application window, not a web page: no context menu, no developer-tool or view-source keys.
export function isGuardedKey(e) {
  if (e.key === 'F12') return true;
  const mod = e.ctrlKey || e.metaKey;
  if (!mod) return false;
  const key = String(e.key).toLowerCase();
  if (e.shiftKey && (key === 'i' || key === 'j' || key === 'c')) return true;
  return key === 'u';
}

export function installInputGuards(target = window) {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener(
    'keydown',
    (e) => {
      if (isGuardedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}
