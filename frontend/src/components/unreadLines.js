// The unread-lines note: how many, and the first of them (a long fit or a whole wrong window can be
// hundreds of lines; the count says how many more).
export const UNREAD_SHOWN = 30;

export function unreadSummary(lines) {
  const list = (Array.isArray(lines) ? lines : []).map((l) =>
    typeof l === 'string'
      ? { line: null, text: l }
      : { line: l?.line ?? null, text: String(l?.text ?? ''), ...(typeof l?.reason === 'string' && l.reason ? { reason: l.reason } : {}) },
  );
  const shown = list.slice(0, UNREAD_SHOWN);
  return { count: list.length, shown, more: list.length - shown.length };
}
