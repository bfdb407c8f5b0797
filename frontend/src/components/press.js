// `v-press`: something drawn as other than a button that acts on a click (a sortable column's head, a row
// that selects, a fitting slot, a group's title) takes the focus by Tab and answers Enter and Space as a
// click. Its role, if it needs one, stays in the template: a row stays a row, a column head a column head.
function onPressKey(event) {
  if (event.target !== event.currentTarget || event.defaultPrevented || event.repeat) return;
  if (event.key !== 'Enter' && event.key !== ' ') return;
  event.preventDefault();
  event.currentTarget.click();
}

export const vPress = {
  mounted(el) {
    if (!el.hasAttribute('tabindex')) el.setAttribute('tabindex', '0');
    el.addEventListener('keydown', onPressKey);
  },
  beforeUnmount(el) {
    el.removeEventListener('keydown', onPressKey);
  },
};
