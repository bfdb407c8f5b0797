// `v-busy="working"` on the button that started a piece of work, in place of `:disabled`. While it works the
// button says so (aria-disabled, aria-busy, the disabled look) and ignores presses, but it stays in the focus
// order and keeps the focus: a disabled button would drop the keyboard, and whatever took it next (取消, a
// checkbox, a toggle) would act on the next Enter.
function ignoreWhileBusy(event) {
  if (!event.currentTarget._busy) return;
  event.preventDefault();
  event.stopImmediatePropagation();
}

function mark(el, busy) {
  el._busy = Boolean(busy);
  if (el._busy) {
    el.setAttribute('aria-disabled', 'true');
    el.setAttribute('aria-busy', 'true');
  } else {
    el.removeAttribute('aria-disabled');
    el.removeAttribute('aria-busy');
  }
}

export const vBusy = {
  // Before the component's own click handler is attached, so this one runs first and can stop it.
  created(el, binding) {
    el.addEventListener('click', ignoreWhileBusy, true);
    mark(el, binding.value);
  },
  updated(el, binding) {
    mark(el, binding.value);
  },
  beforeUnmount(el) {
    el.removeEventListener('click', ignoreWhileBusy, true);
  },
};
