// Used by the build (vite.config.js): every font size the style sheets give in px follows the font scale chosen
// in the settings (the root's --font-scale), so table rows, labels and notes grow with the headings and buttons.
// A size written in px stays that size at 100 %; sizes in em, rem or % already follow their parent.
const PX = /^(\d*\.?\d+)px$/;

export function scaledFontSize(value) {
  const text = String(value).trim();
  return PX.test(text) ? `calc(${text} * var(--font-scale, 1))` : value;
}

export function fontSizesFollowScale() {
  return {
    postcssPlugin: 'orvelle-font-scale',
    Declaration: {
      'font-size': (decl) => {
        decl.value = scaledFontSize(decl.value);
      },
    },
  };
}
fontSizesFollowScale.postcss = true;
