// Found by the page, not by a list: every route of the navigation and every tab of each, against a market where
// one type's price is p, then 2p, then absent, then without one side. A figure the page shows that moves from
// p to 2p is made from that price: without it, its place reads 无价格 or —, or stands in a card that says what it
// left out; without one side, it never reads 0 where it read a figure.
import assert from 'node:assert/strict';
import { ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';

// Tritanium: in the warehouse, the watch list, the appraisal's and the plans' materials.
const SWEPT = 34;
const market = { mode: 'p' };
const base = (id) => ({ buy: 1000 + (id % 97), sell: 1200 + (id % 97) });
function prices(id) {
  const b = base(id);
  const book = (buy, sell) => ({ buy, sell, buyVolume: 500, sellVolume: 800 });
  if (id !== SWEPT) return book(b.buy, b.sell);
  switch (market.mode) {
    case '2p': return book(2 * b.buy, 2 * b.sell);
    case 'absent': return null;
    case 'buy 2p': return book(2 * b.buy, b.sell);
    case 'no buy': return book(null, b.sell);
    case 'sell 2p': return book(b.buy, 2 * b.sell);
    case 'no sell': return book(b.buy, null);
    default: return book(b.buy, b.sell);
  }
}

const { orvelle, browser } = await startMarketJourney('page-sweep', { prices });

// Every element of the page's content whose own text holds a digit, by its place: the chain of tags and
// positions from the content, with the text and, for the place's card, the text of its nearest three ancestors.
async function figures(page) {
  return page.evaluate(() => {
    const root = document.querySelector('main') ?? document.querySelector('.shell');
    const out = {};
    const walk = (el, path) => {
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
      if (/\d/.test(own) && el.checkVisibility?.() !== false) {
        let card = el;
        for (let i = 0; i < 3 && card.parentElement && card !== root; i += 1) card = card.parentElement;
        out[path] = { text: own, card: card.textContent.replace(/\s+/g, ' ').slice(0, 400) };
      }
      // A row or card among others like it is known by its name (its first text without a digit), so a list
      // sorted by a figure is read row by row, not place by place.
      const named = (child) => {
        const same = [...el.children].filter((c) => c.tagName === child.tagName).length;
        if (same < 2) return null;
        const walker = document.createTreeWalker(child, NodeFilter.SHOW_TEXT);
        for (let n = walker.nextNode(); n; n = walker.nextNode()) {
          const text = n.textContent.trim();
          if (text && !/\d/.test(text)) return text.slice(0, 24);
        }
        return null;
      };
      [...el.children].forEach((child, i) => walk(child, `${path}/${child.tagName.toLowerCase()}[${named(child) ?? i}]`));
    };
    if (root) walk(root, '');
    // Where a price or a total says it is missing, by the place of the words.
    const missing = [];
    if (root) {
      const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
      for (let n = walker.nextNode(); n; n = walker.nextNode())
        if (/无价格/.test(n.textContent) && n.parentElement?.checkVisibility?.() !== false) missing.push(n.parentElement.outerHTML.slice(0, 160));
    }
    out[' missing'] = { text: missing.join(' | '), card: '' };
    return out;
  });
}

// The figures once two reads half a second apart agree (prices come in on their own time).
async function settled(page) {
  let last = await figures(page);
  for (let i = 0; i < 16; i += 1) {
    await page.waitForTimeout(500);
    const next = await figures(page);
    if (JSON.stringify(next) === JSON.stringify(last)) return next;
    last = next;
  }
  return last;
}

// The figures of a text, ages and times left out: they move with the clock, not with a price.
const numbers = (text) =>
  (text.replace(/\d+\s*(秒|分钟|小时|天)前/g, '').replace(/\d{1,2}:\d{2}(:\d{2})?/g, '').match(/-?\d[\d,]*(\.\d+)?/g) ?? []).join(' ');
const readsNoFigure = (text) => /无价格|—|未知/.test(text);
const saysWhatItLeftOut = (card) => /未计入|无价格|无收单价|无卖单价/.test(card);

// Every route and tab, each read in every market state: { "route · tab": { mode: figures } }.
async function sweep(page, modes) {
  const readings = {};
  for (const mode of modes) {
    market.mode = mode;
    await ipcCommand(orvelle, 'clear_cache');
    await page.reload();
    await page.locator('.shell').waitFor({ timeout: 45_000 });
    const routes = await page.locator('.side-nav .nav-item').count();
    for (let r = 0; r < routes; r += 1) {
      const item = page.locator('.side-nav .nav-item').nth(r);
      const route = (await item.getAttribute('title')) ?? (await item.textContent()).trim();
      await item.click();
      await page.waitForTimeout(300);
      const tabs = page.locator('main [role="tab"]');
      const count = Math.max(1, await tabs.count());
      for (let t = 0; t < count; t += 1) {
        let name = '';
        if (await tabs.count()) {
          const tab = tabs.nth(t);
          name = (await tab.textContent()).trim().replace(/\s+/g, ' ').replace(/\d+/g, '#');
          if (!(await tab.isVisible()) || (await tab.isDisabled())) continue;
          await tab.click();
        }
        const at = `${route} · ${name}`;
        readings[at] ??= {};
        readings[at][mode] = await settled(page);
      }
    }
  }
  return readings;
}

test('every figure a page shows of a price that did not come reads 无价格 or — or is counted where it is left out', { timeout: 1_800_000 }, async () => {
  const imported = await ipcCommand(orvelle, 'import_inventory', { text: 'Tritanium\t5000\nRifter\t1\nPyerite\t3000', mode: 'add' });
  assert.ok(imported.ok, JSON.stringify(imported.value));
  const page = await browser.newPage();
  await openShell(page, orvelle);
  // p twice: a place that differs between them (a clock, an age) is made from time, not from the price.
  const readings = await sweep(page, ['p', 'p again', '2p', 'absent', 'buy 2p', 'no buy', 'sell 2p', 'no sell']);
  const faults = [];
  let moved = 0;
  for (const [at, byMode] of Object.entries(readings)) {
    const p = byMode.p ?? {};
    // Every price came: nothing reads as missing.
    for (const mode of ['p', 'p again', '2p']) {
      const said = byMode[mode]?.[' missing']?.text;
      if (said) faults.push(`${at}: 无价格 with every price known (${mode}): ${said}`);
    }
    const steady = (key) => byMode['p again']?.[key]?.text === p[key].text;
    for (const [doubled, gone, side] of [['2p', 'absent', false], ['buy 2p', 'no buy', true], ['sell 2p', 'no sell', true]]) {
      for (const key of Object.keys(p)) {
        if (key === ' missing') continue;
        const twice = byMode[doubled]?.[key];
        if (!twice || !steady(key) || numbers(twice.text) === numbers(p[key].text)) continue;
        moved += 1;
        const without = byMode[gone]?.[key];
        if (!without || readsNoFigure(without.text) || saysWhatItLeftOut(without.card)) continue;
        // Without one side the other may stand in; it never reads as that side at 0.
        if (side && !/^[-0.,\s]*$/.test(numbers(without.text).replace(/\s/g, ''))) continue;
        faults.push(`${at} ${key}: 「${p[key].text}」 at p, 「${twice.text}」 at ${doubled}, 「${without.text}」 ${gone}`);
      }
    }
  }
  console.log(`[page sweep] ${Object.keys(readings).length} routes and tabs, ${moved} figures moved with the price`);
  assert.ok(moved > 10, 'the sweep reached no figure made from the price');
  assert.deepEqual(faults, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});
