// What is stored is what was checked, however the page ends: every guarded number field the routes show (and
// the dialogs below), found on the page by its range, is given a figure outside that range and then left the
// ways a page ends, without leaving the field first: a reload, a route change, back, the program moving to
// another server, and the page's close. What is stored (through the commands and in local storage) is read
// before and after; a figure that changed where the same exit without the entry changes nothing fails, named
// by the field and the exit.
import assert from 'node:assert/strict';
import { answerAsks, fitRehearsed, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';
import { seedProfile, storedState } from '../seeded_profile.mjs';

const { orvelle, browser } = await startMarketJourney('typed-figures');
const SERVER = 'tranquility';

// Where the fields are: each route of the side navigation as it opens, and the tabs and dialogs below that
// hold guarded fields, each reached by its presses in turn (a dialog's last).
const BELOW = [
  { route: '制造业', steps: ['[data-test="mode-invention"]'] },
  { route: '制造业', steps: ['[data-test="facility-chip"]'], dialog: true },
  { route: '舰船模拟', steps: ['button:text-is("承伤分布")'], dialog: true },
  { route: '行星工业', steps: ['[data-tab="warehouse"]'] },
  { route: '行星工业', steps: ['[data-tab="planner"]'] },
  { route: '行星工业', steps: ['[data-tab="layout"]'] },
  { route: '行星工业', steps: ['[data-tab="characters"]', '[data-test="planet-row"]', '[data-test="edit-planet"]'] },
];
const placeName = (place) => [place.route, ...place.steps].join(' → ');

// The stored figures as leaves by path.
function leaves(value, at = '', out = new Map()) {
  if (value && typeof value === 'object') {
    for (const [key, inner] of Object.entries(value)) leaves(inner, `${at}/${key}`, out);
  } else {
    out.set(at, value);
  }
  return out;
}

function changed(before, after) {
  const a = leaves(before);
  const b = leaves(after);
  const keys = new Set([...a.keys(), ...b.keys()]);
  return [...keys].filter((k) => a.get(k) !== b.get(k));
}

// A figure the field's check refuses: past its top, else below its bottom.
function outside(min, max) {
  if (max !== null && max !== '') return String(Number(max) * 10 + 7);
  if (min !== null && min !== '') return String(Number(min) - 7);
  return null;
}

let page;

async function open(place) {
  // A dialog the last exit left open (the server move keeps the page as it is) is left by Escape first.
  for (let i = 0; i < 3 && (await page.locator('.modal-mask').count()); i += 1) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
  }
  await page.locator('.side-nav .nav-item', { hasText: place.route }).first().click();
  await page.waitForTimeout(300);
  for (const step of place.steps) {
    await page.locator(`main ${step}`).first().click();
    await page.waitForTimeout(300);
  }
  if (place.dialog) await page.locator('.modal-mask').first().waitFor({ timeout: 10_000 });
  await page.waitForLoadState('networkidle', { timeout: 5_000 }).catch(() => {});
}

// The guarded fields of the place as it shows, each by its label and place.
async function fields(place) {
  const scope = place.dialog ? '.modal-mask' : 'main';
  return page.evaluate((selector) => {
    const root = document.querySelector(selector);
    if (!root) return [];
    // Each by its place among all the guarded fields there, which is how it is found again to be typed in.
    return [...root.querySelectorAll('input[data-range]')]
      .map((el, index) => ({ el, index }))
      .filter(({ el }) => el.checkVisibility?.() !== false && !el.disabled && !el.readOnly && !el.closest('[inert]'))
      .map(({ el, index }) => ({
        index,
        label: (el.getAttribute('aria-label') || el.closest('label')?.textContent || el.dataset.range).trim().replace(/\s+/g, ' ').slice(0, 30),
        min: el.getAttribute('min'),
        max: el.getAttribute('max'),
      }));
  }, scope);
}

const EXITS = {
  async reload() {
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
  },
  // By the side navigation; over a dialog (the frame is inert then) by the address, as a link does.
  async route() {
    if (await page.locator('.modal-mask').count()) await page.evaluate(() => (location.hash = '#/home'));
    else await page.locator('.side-nav .nav-item', { hasText: '首页' }).first().click();
    await page.waitForTimeout(300);
  },
  async back() {
    await page.goBack();
    await page.waitForTimeout(300);
  },
  async server() {
    assert.ok((await ipcCommand(orvelle, 'switch_server', { serverId: 'serenity' })).ok);
    await page.waitForTimeout(800);
    assert.ok((await ipcCommand(orvelle, 'switch_server', { serverId: SERVER })).ok);
    await page.waitForTimeout(800);
  },
  async close() {
    await page.close();
    page = await browser.newPage();
    await answerAsks(page, 'cancel');
    await openShell(page, orvelle, SERVER);
  },
};

// Each field meets reload and a route change; back, the server move and the close go round the fields.
const ALWAYS = ['reload', 'route'];
const IN_TURN = ['back', 'server', 'close'];

test('a figure typed and not yet checked is stored by no way a page ends', { timeout: 1_080_000 }, async () => {
  page = await browser.newPage();
  await answerAsks(page, 'cancel');
  await openShell(page, orvelle, SERVER);
  await seedProfile(orvelle, page, SERVER);
  await page.reload();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  // The fitting page is drawn out of sight once the page is idle, and its first reckoning sizes the stored fit's
  // racks to the ship's slots. On a loaded machine that came inside a later place's exit and was counted there.
  await fitRehearsed(page);

  const routes = (await page.locator('.side-nav .nav-item').allTextContents()).map((t) => t.trim()).filter((t) => t && t !== '首页');
  const places = [...routes.map((route) => ({ route, steps: [] })), ...BELOW];
  const faults = [];
  let tried = 0;
  let turn = 0;
  // What an exit changes by itself (the route remembered, a tab chosen on the way): measured once per place
  // and exit without an entry, and not counted against the field.
  const noise = new Map();
  const cycle = async (place, exit, field) => {
    await open(place);
    let value = null;
    if (field) {
      const found = (await fields(place)).find((f) => f.index === field.index);
      if (!found) return null;
      value = outside(found.min, found.max);
      if (value === null) return null;
      await page.locator(`${place.dialog ? '.modal-mask' : 'main'} input[data-range]`).nth(field.index).fill(value);
    }
    const before = await storedState(orvelle, page);
    await EXITS[exit]();
    const after = await storedState(orvelle, page);
    return { value, paths: changed(before, after), after };
  };

  for (const place of places) {
    await open(place);
    const list = await fields(place);
    if (process.env.E2E_DEBUG) console.log(`[typed figures] ${placeName(place)}: ${list.map((f) => f.label).join(' · ')}`);
    for (const field of list) {
      const exits = [...ALWAYS, IN_TURN[turn++ % IN_TURN.length]];
      for (const exit of exits) {
        const key = `${placeName(place)}|${exit}`;
        if (!noise.has(key)) noise.set(key, new Set((await cycle(place, exit, null))?.paths ?? []));
        const outcome = await cycle(place, exit, field);
        if (!outcome) continue;
        tried += 1;
        const stray = outcome.paths.filter((p) => !noise.get(key).has(p));
        const kept = [...leaves(outcome.after)].filter(([, v]) => String(v) === outcome.value).map(([p]) => p);
        if (stray.length || kept.length)
          faults.push(`${placeName(place)} · ${field.label}「${outcome.value}」· ${exit}: ${[...kept, ...stray].slice(0, 3).join(' · ')}`);
      }
    }
  }
  console.log(`[typed figures] ${tried} entries left by ${Object.keys(EXITS).length} exits on ${places.length} places`);
  assert.ok(tried >= 60, `only ${tried} entries were tried`);
  assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
  await page.close();
});
