// A click on a dialog's mask as a pointer makes it: the press and the release both on the mask.
export function clickMask(mask) {
  mask.dispatchEvent(new Event('pointerdown', { bubbles: true }));
  mask.dispatchEvent(new Event('pointerup', { bubbles: true }));
  mask.click();
}
