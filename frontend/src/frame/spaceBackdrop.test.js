import { afterEach, describe, expect, it } from 'vitest';
import { createApp, h } from 'vue';
import SpaceBackdrop from './SpaceBackdrop.vue';
import { starCount } from './starfield.js';

// Two animation frames and a timer turn: the field is drawn after the frame's first paint.
const drawn = () =>
  new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => requestAnimationFrame(() => setTimeout(resolve, 0)), 0)));

let app = null;
afterEach(() => {
  app?.unmount();
  app = null;
  document.body.innerHTML = '';
});

function mountBackdrop() {
  const el = document.createElement('div');
  document.body.appendChild(el);
  app = createApp({ render: () => h(SpaceBackdrop) });
  app.mount(el);
  return el;
}

// Core circles carry their own alpha with three decimals; glows have 0.05.
const cores = (svg) => [...svg.querySelectorAll('circle')].filter((c) => /,0\.\d{3}\)$/.test(c.getAttribute('fill')));

describe('space backdrop', () => {
  it('draws the field as vector shapes over the whole window, with no window-sized bitmap', async () => {
    const el = mountBackdrop();
    await drawn();
    expect(el.querySelector('canvas')).toBeNull();
    const svg = el.querySelector('svg.stars');
    expect(svg.getAttribute('viewBox')).toBe(`0 0 ${window.innerWidth} ${window.innerHeight}`);
    expect(svg.getAttribute('width')).toBe(String(window.innerWidth));
    expect(cores(svg)).toHaveLength(starCount(window.innerWidth, window.innerHeight));
  });

  it('draws the field again for a new window size', async () => {
    const el = mountBackdrop();
    await drawn();
    const before = { width: window.innerWidth, height: window.innerHeight };
    window.happyDOM.setInnerWidth(2400);
    window.happyDOM.setInnerHeight(1600);
    window.dispatchEvent(new Event('resize'));
    await drawn();
    const svg = el.querySelector('svg.stars');
    expect(svg.getAttribute('viewBox')).toBe('0 0 2400 1600');
    expect(cores(svg)).toHaveLength(starCount(2400, 1600));
    window.happyDOM.setInnerWidth(before.width);
    window.happyDOM.setInnerHeight(before.height);
  });
});
