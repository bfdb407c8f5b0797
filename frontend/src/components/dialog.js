// What every dialog does the same way: Escape closes the one on top, and closing gives the focus back to
// whatever had it when the dialog opened (the button that opened it, as a rule).
import { onBeforeUnmount, watch } from 'vue';

// Open dialogs, the most recent last: only that one answers Escape.
const openDialogs = [];

function onKeydown(event) {
  // A control inside the dialog that used Escape itself (an open drop-down list) has the key.
  if (event.key !== 'Escape' || event.defaultPrevented || openDialogs.length === 0) return;
  event.preventDefault();
  openDialogs[openDialogs.length - 1].close();
}

// `isOpen` is a getter (or ref) that says whether the dialog shows; `close` is what its own close button does.
// A dialog that is shown for as long as it is mounted passes () => true.
export function useDialog(isOpen, close) {
  const entry = { close, opener: null };

  function opened() {
    if (openDialogs.includes(entry)) return;
    entry.opener = document.activeElement;
    openDialogs.push(entry);
    if (openDialogs.length === 1) window.addEventListener('keydown', onKeydown);
  }

  function closed() {
    const at = openDialogs.indexOf(entry);
    if (at < 0) return;
    openDialogs.splice(at, 1);
    if (openDialogs.length === 0) window.removeEventListener('keydown', onKeydown);
    const opener = entry.opener;
    entry.opener = null;
    if (opener && opener !== document.body && opener.isConnected && typeof opener.focus === 'function') opener.focus();
  }

  watch(isOpen, (open) => (open ? opened() : closed()), { immediate: true });
  onBeforeUnmount(closed);
}
