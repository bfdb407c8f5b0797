// Found by the state, not by words: a profile holding what a player keeps (a warehouse, a person with planets, a
// facility, manual prices, projects, a watch and a purchase list, a fitted ship and saved fits up to the limit),
// then every button, tab, option and link of every route pressed, and of each dialog a press opens, every
// question answered 取消. What is stored (through the commands, and the page's local storage) is read before
// and after each press: a press that takes away anything stored, with no question before it and no 撤销
// that brings it back, fails, named.
import assert from 'node:assert/strict';
import { answerAsks, openShell, startMarketJourney, test } from '../harness.mjs';
import { seedProfile, storedState } from '../seeded_profile.mjs';

const { orvelle, browser } = await startMarketJourney('state-sweep');
const SERVER = 'tranquility';
const seed = (page) => seedProfile(orvelle, page, SERVER);
const stored = (page) => storedState(orvelle, page);

// What the second state lacks of the first: every thing of a list that is gone (a list's members by their
// content, a document's members by their key). A value that only changed (a sort key, a chosen tab) is a
// setting, not a thing the player made, and is not counted.
function lost(before, after, at = '') {
  if (Array.isArray(before)) {
    const left = new Map();
    for (const v of Array.isArray(after) ? after : []) left.set(JSON.stringify(v), (left.get(JSON.stringify(v)) ?? 0) + 1);
    const gone = [];
    for (const v of before) {
      if (v === null || v === '') continue;
      const k = JSON.stringify(v);
      if (left.get(k) > 0) left.set(k, left.get(k) - 1);
      else if (!Array.isArray(after) || !matchedById(v, after, at, gone)) gone.push(`${at}: ${k.slice(0, 80)}`);
    }
    return gone;
  }
  if (before && typeof before === 'object') {
    const out = [];
    for (const [key, value] of Object.entries(before)) out.push(...lost(value, after && typeof after === 'object' ? after[key] : undefined, `${at}/${key}`));
    return out;
  }
  return [];
}

// A member kept under its id with something of it changed: what it lost inside is what counts.
function matchedById(v, after, at, gone) {
  if (!v || typeof v !== 'object' || !('id' in v || 'type_id' in v)) return false;
  const id = v.id ?? v.type_id;
  const same = after.find((w) => w && typeof w === 'object' && (w.id ?? w.type_id) === id);
  if (!same) return false;
  gone.push(...lost(v, same, `${at}[${id}]`));
  return true;
}

// The controls a press reaches in a part of the page, each by its words and place; with `index`, that one is
// pressed instead.
async function reach(page, scope, index = null) {
  return page.evaluate(
    ([selector, at]) => {
      const root = document.querySelector(selector);
      if (!root) return [];
      const found = [...root.querySelectorAll('button, a[href], [role="tab"], [role="radio"], [role="option"], [role="button"], [role="menuitem"], input[type="checkbox"], summary')].filter(
        (el) => el.checkVisibility?.() !== false && !el.disabled && el.getAttribute('aria-disabled') !== 'true' && !el.closest('[inert]'),
      );
      if (at !== null) {
        found[at]?.click();
        return [];
      }
      return found.map((el, i) => ({
        index: i,
        tab: el.getAttribute('role') === 'tab',
        words: (el.getAttribute('aria-label') || el.textContent || el.title || el.tagName).trim().replace(/\s+/g, ' ').slice(0, 40),
      }));
    },
    [scope, index],
  );
}
const controls = (page, scope) => reach(page, scope);

// The controls once their number holds still (a list that loads after the dialog opened).
async function settledControls(page, scope) {
  let last = await controls(page, scope);
  for (let i = 0; i < 20; i += 1) {
    await page.waitForTimeout(250);
    const now = await controls(page, scope);
    if (now.length === last.length && i > 0) return now;
    last = now;
  }
  return last;
}

async function press(page, scope, index) {
  await reach(page, scope, index);
  await page.waitForTimeout(250);
  await page.waitForLoadState('networkidle', { timeout: 5_000 }).catch(() => {});
}

// Presses that reach outside the program (a browser, a file manager, a download) or end it, and those that show
// another server (whose state is its own: the sweep reads the seeded server's).
const OUTSIDE = /官网|打开目录|打开文件夹|打开所在|导出|下载|退出|最小化|关闭窗口|立即更新|^(宁静|晨曦|曙光)/;
const dialogOpen = (page) => page.evaluate(() => Boolean(document.querySelector('[role="dialog"]:not(.ask-dialog), .modal-mask')));

async function closeDialogs(page) {
  for (let i = 0; i < 3 && (await dialogOpen(page)); i += 1) {
    await page.keyboard.press('Escape');
    await page.waitForTimeout(150);
  }
}

test('no press takes away what the player keeps without a question or an 撤销', { timeout: 1_080_000 }, async () => {
  const page = await browser.newPage();
  await answerAsks(page, 'cancel');
  await openShell(page, orvelle, SERVER);
  await seed(page);
  await page.reload();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  const faults = [];
  let pressed = 0;
  let state = await stored(page);

  // Judges the press just made: a loss is undone by a 撤销 it offers, or it is a fault.
  const judge = async (what) => {
    pressed += 1;
    if (process.env.E2E_DEBUG) console.log(`[state sweep] ${what}`);
    let now = await stored(page);
    let gone = lost(state, now);
    if (gone.length) {
      const undo = page.locator('button', { hasText: '撤销' }).first();
      if (await undo.isVisible().catch(() => false)) {
        await undo.click();
        await page.waitForTimeout(500);
        now = await stored(page);
        gone = lost(state, now);
      }
    }
    if (gone.length) faults.push(`${what}: ${gone.slice(0, 3).join(' · ')}${gone.length > 3 ? ` …（共 ${gone.length} 项）` : ''}`);
    state = now;
  };

  const routes = await page.locator('.side-nav .nav-item').count();
  for (let r = 0; r < routes; r += 1) {
    const item = page.locator('.side-nav .nav-item').nth(r);
    const route = (await item.getAttribute('title')) ?? (await item.textContent()).trim();
    const open = async () => {
      await closeDialogs(page);
      await page.locator('.side-nav .nav-item').nth(r).click();
      await page.waitForTimeout(300);
    };
    await open();
    const home = await page.evaluate(() => location.hash);
    const seen = new Set();
    for (let i = 0; i < 120; i += 1) {
      const list = (await controls(page, 'main')).filter((c) => !OUTSIDE.test(c.words));
      const next = list.find((c) => !seen.has(`${c.words}#${list.filter((d) => d.words === c.words).indexOf(c)}`));
      if (!next) break;
      const name = `${next.words}#${list.filter((d) => d.words === next.words).indexOf(next)}`;
      seen.add(name);
      await press(page, 'main', next.index);
      await judge(`${route} · ${next.words}`);
      // A dialog the press opened: each of its controls in turn, the dialog opened again for each.
      if (await dialogOpen(page)) {
        // Each control by its words and their place among the same words, found again after each opening (a
        // list that loads, a tab that was chosen, moves the others).
        const named = (list) => list.map((c) => ({ ...c, key: `${c.words}#${list.filter((d) => d.words === c.words).indexOf(c)}` }));
        // What the dialog shows once its lists came; its tabs last, since a tab chosen hides the others' rows.
        const inside = named((await settledControls(page, '.modal-mask')).filter((c) => !OUTSIDE.test(c.words)))
          .sort((a, b) => Number(a.tab) - Number(b.tab))
          .slice(0, 40);
        for (const { key, words } of inside) {
          if (!(await dialogOpen(page))) {
            const opener = named(await controls(page, 'main')).find((c) => c.key === name);
            if (!opener) break;
            await press(page, 'main', opener.index);
            if (!(await dialogOpen(page))) break;
          }
          const target = named(await settledControls(page, '.modal-mask')).find((c) => c.key === key);
          if (!target) continue;
          await press(page, '.modal-mask', target.index);
          await judge(`${route} · ${next.words} → ${words}`);
        }
      }
      // A link that led away, or a dialog left open: back to the route as it was.
      if ((await page.evaluate(() => location.hash)) !== home) await open();
      else await closeDialogs(page);
    }
  }
  console.log(`[state sweep] ${pressed} presses on ${routes} routes`);
  assert.ok(pressed > 100, `the sweep pressed only ${pressed} controls`);
  assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
  await page.close();
});
