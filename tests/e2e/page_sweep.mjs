// Found by the page, not by a list: every route of the navigation and every tab of each, the tabs a result opens
// (an appraisal, a plan) included, on 宁静 and on 晨曦, against a market where one type's price is p, then 2p,
// then absent, then without one side. A figure the page shows that moves from p to 2p is made from that price:
// without it, its own place reads 无价格 or —, or its own cell says what it left out. A figure that moves with
// one side is made from that side: without that side it shows no number, whatever the other side is. Each
// market mode starts clean: the cache and the market's remembered answers are cleared before it.
import assert from 'node:assert/strict';
import { artifactPath, ipcCommand, openShell, startMarketJourney, test } from './harness.mjs';

// Tritanium: in the warehouse, the watch list, the appraisal's and the plans' materials.
const SWEPT = 34;
const market = { mode: 'p' };
// The sell side well above the buy side: doubling the buy side leaves the book uncrossed, so a spread stays a spread.
const base = (id) => ({ buy: 1000 + (id % 97), sell: 3000 + (id % 97) });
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

let orvelle;
let browser;

// Every element of the page's content whose own text holds a digit, by its place: the chain of tags and
// positions from the content (a table's cell by its column's header), with the text, the text of its own cell
// and its label. A recorded history (a
// chart of past prices, marked data-history) shows what the prices were, not what they are, and is not read.
async function figures(page) {
  return page.evaluate(() => {
    const root = document.querySelector('main') ?? document.querySelector('.shell');
    const out = {};
    const digitless = (text) => text.replace(/[-+]?\d[\d,.]*%?/g, ' ').replace(/\s+/g, ' ').trim();
    // The header of a cell's column, counting the columns each cell before it spans.
    const header = (cell) => {
      const row = cell.parentElement;
      const table = row?.closest('table');
      if (!table || row.parentElement?.tagName === 'THEAD') return null;
      let column = 0;
      for (const c of row.children) {
        if (c === cell) break;
        column += c.colSpan || 1;
      }
      let at = 0;
      for (const th of table.querySelector('thead tr')?.children ?? []) {
        if (column < at + (th.colSpan || 1)) return th.textContent.trim().replace(/\s+/g, ' ').slice(0, 24);
        at += th.colSpan || 1;
      }
      return null;
    };
    const walk = (el, path) => {
      if (el.matches('[data-history]')) return;
      const own = [...el.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join('').trim();
      if (/\d/.test(own) && el.checkVisibility?.() !== false) {
        // The figure's own cell: the element and what stands beside it in its parent (a total and its note).
        const cell = el.parentElement && el !== root && !['TD', 'TH'].includes(el.tagName) ? el.parentElement : el;
        const card = cell.textContent.replace(/\s+/g, ' ').slice(0, 400);
        // Its label: its column's header, else the words of its own text, else those of the element before it
        // (a card's title), else its cell's.
        const wordsOf = (text) => (/[\p{L}]/u.test(digitless(text)) ? digitless(text) : null);
        const label =
          (['TD', 'TH'].includes(el.tagName) ? header(el) : null) ??
          wordsOf(own) ??
          (el.previousElementSibling ? wordsOf(el.previousElementSibling.textContent) : null) ??
          digitless(card).slice(0, 60);
        out[path] = { text: own, card, label };
      }
      // A row or card among others like it is known by its name (its first text without a digit), so a list
      // sorted by a figure is read row by row, not place by place; a table's cell by its column's header, so a
      // cell that spans two columns moves no other cell's place.
      const named = (child) => {
        if (['TD', 'TH'].includes(child.tagName)) return header(child);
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
  (text.replace(/\d+\s*(秒|分钟|小时|天)前|不到 1 分钟/g, '').replace(/\d{1,2}:\d{2}(:\d{2})?/g, '').match(/-?\d[\d,]*(\.\d+)?/g) ?? []).join(' ');
const readsNoFigure = (text) => /无价格|—|未知/.test(text);
// A total that left something out counts it beside itself; a 无价格 elsewhere in the row says nothing of it.
const saysWhatItLeftOut = (card) => /未计入/.test(card);
// A figure named for a side, by its own words or its label: made from that side, or unknown without it. A
// spread, a profit or a margin needs both sides. A figure named for neither may let the other side stand in.
const NAMED_FOR = {
  buy: /买|收单|价差|利润/,
  sell: /卖|挂单|建议卖价|价差|利润/,
};

// Makes what a view shows only after a press: the appraisal of a paste, the plan of the stored projects, the
// minerals' prices.
async function produceResults(page, made) {
  const minerals = page.locator('main button', { hasText: '抓取价格' });
  if (!made.has('minerals') && (await minerals.isVisible())) {
    made.add('minerals');
    await minerals.click();
    await page.waitForFunction(() => ![...document.querySelectorAll('main button')].some((b) => b.textContent.includes('抓取中')), null, { timeout: 60_000 });
  }
  const appraise = page.locator('main [data-test="appraise"]');
  if (!made.has('appraisal') && (await appraise.isVisible())) {
    made.add('appraisal');
    if (await appraise.isDisabled()) {
      await page.locator('main [data-test="open-paste"]').click();
      await page.locator('main [data-test="paste"]').fill('Tritanium\t1000\nRifter\t2\nPyerite\t500');
      await page.locator('main [data-test="parse"]').click();
      await page.waitForFunction(() => !document.querySelector('main [data-test="appraise"]')?.disabled, null, { timeout: 30_000 });
    }
    await appraise.click();
    await page.locator('main [role="tab"]', { hasText: '合同报价' }).waitFor({ timeout: 60_000 });
  }
  const generate = page.locator('main [data-test="generate"]');
  if (!made.has('plan') && (await generate.isVisible()) && (await page.locator('main [data-test="project-row"]').count()) > 0) {
    made.add('plan');
    await generate.click();
    await page.locator('main [data-test="plan-message"]', { hasText: '制造规划完成' }).waitFor({ timeout: 90_000 });
  }
}

// The visible tabs of the content, by name (counts as '#'), in the page's order. The home page's server tabs
// are left alone: they switch the program to another server, whose state the sweep of that server reads.
async function tabsShown(page) {
  const tabs = page.locator('main [role="tab"]:not([aria-label="服务器"] [role="tab"])');
  const out = [];
  for (let t = 0; t < (await tabs.count()); t += 1) {
    const tab = tabs.nth(t);
    if (!(await tab.isVisible()) || (await tab.isDisabled())) continue;
    out.push({ tab, name: (await tab.textContent()).trim().replace(/\s+/g, ' ').replace(/\d+/g, '#') });
  }
  return out;
}

// The page on a server, reloaded: the gate is answered when it asks.
async function openOn(page, server) {
  await page.reload();
  const gate = page.locator(`.gate-card[data-server="${server}"]`);
  await Promise.race([gate.waitFor({ timeout: 15_000 }), page.locator('.shell').waitFor({ timeout: 45_000 })]).catch(() => {});
  if (await gate.isVisible()) await gate.click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
}

// Every route and tab, each read in every market state: { "server · route · tab": { mode: figures } }. A tab a
// result or another tab opens is read too: the last one not yet read is taken first, so the tabs inside a mode
// are read before the next mode is chosen.
async function sweep(page, server, modes) {
  const readings = {};
  const read = async (at, mode) => {
    readings[at] ??= {};
    readings[at][mode] = await settled(page);
  };
  for (const mode of modes) {
    market.mode = mode;
    await ipcCommand(orvelle, 'clear_cache');
    await openOn(page, server);
    const routes = await page.locator('.side-nav .nav-item').count();
    for (let r = 0; r < routes; r += 1) {
      const item = page.locator('.side-nav .nav-item').nth(r);
      const route = (await item.getAttribute('title')) ?? (await item.textContent()).trim();
      await item.click();
      await page.waitForTimeout(300);
      const made = new Set();
      await produceResults(page, made);
      await read(`${server} · ${route} · `, mode);
      assert.equal((await ipcCommand(orvelle, 'get_current_server')).value?.id, server, `${route} switched the server`);
      const seen = new Set();
      for (;;) {
        const next = (await tabsShown(page)).filter((t) => !seen.has(t.name)).pop();
        if (!next) break;
        seen.add(next.name);
        await next.tab.click();
        await produceResults(page, made);
        await read(`${server} · ${route} · ${next.name}`, mode);
      }
    }
  }
  return readings;
}

// What the readings of every mode say against each other: the faults, and how many figures moved with a price.
function judgeReadings(readings) {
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
    for (const [doubled, gone, side] of [['2p', 'absent', null], ['buy 2p', 'no buy', 'buy'], ['sell 2p', 'no sell', 'sell']]) {
      for (const key of Object.keys(p)) {
        if (key === ' missing') continue;
        const twice = byMode[doubled]?.[key];
        if (!twice || !steady(key) || numbers(twice.text) === numbers(p[key].text)) continue;
        moved += 1;
        const without = byMode[gone]?.[key];
        if (!without || readsNoFigure(without.text) || saysWhatItLeftOut(without.card)) continue;
        // Moved with one side and named for it: the other side never stands in for it.
        if (side && !NAMED_FOR[side].test(`${p[key].text} ${p[key].label}`)) continue;
        faults.push(`${at} ${key}: 「${p[key].text}」 at p, 「${twice.text}」 at ${doubled}, 「${without.text}」 ${gone}${side ? ` (named for the ${side} side: ${p[key].label})` : ''}`);
      }
    }
  }
  return { faults, moved };
}

// A figure made from a price is made again when the price comes back: the warehouse's value on 清仓助手, read
// while the swept type had no price, after one 刷新行情 with the price back.
async function priceComesBack(page, server) {
  market.mode = 'absent';
  await ipcCommand(orvelle, 'clear_cache');
  await openOn(page, server);
  await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
  await page.locator('main [role="tab"]', { hasText: '清仓助手' }).click();
  const value = () => page.locator('main .card', { hasText: '仓库估值' }).first().innerText().catch(() => '');
  const until = async (want) => {
    for (let i = 0; i < 60; i += 1) {
      const text = await value();
      if (want(text)) return text;
      await page.waitForTimeout(500);
    }
    return null;
  };
  const without = await until((text) => /未计入/.test(text));
  if (without === null) {
    await page.screenshot({ path: artifactPath(`page-sweep-${server}-value.png`) });
    return [`${server} · 贸易业 · 清仓助手: 仓库估值 never counted the swept type without its price: ${await value()}`];
  }
  market.mode = 'p';
  await page.locator('main button', { hasText: '刷新行情' }).click();
  const back = await until((text) => /\d/.test(text) && !/未计入/.test(text));
  return back !== null ? [] : [`${server} · 贸易业 · 清仓助手: 仓库估值 still leaves the swept type out after 刷新行情 with its price back: ${await value()}`];
}

// The sweep of one server, as a journey of its own (each server's runs beside the other's).
export async function sweepServer(server) {
  ({ orvelle, browser } = await startMarketJourney(`page-sweep-${server}`, { prices, marketstat: true }));
  const title = `every figure a page shows of a price that did not come reads 无价格 or — or is counted where it is left out (${server})`;
  test(title, { timeout: 1_080_000 }, async () => {
    const page = await browser.newPage();
    await openShell(page, orvelle, server);
    assert.ok((await ipcCommand(orvelle, 'switch_server', { serverId: server })).ok);
    const imported = await ipcCommand(orvelle, 'import_inventory', { text: 'Tritanium\t5000\nRifter\t1\nPyerite\t3000', mode: 'add' });
    assert.ok(imported.ok, JSON.stringify(imported.value));
    // A plan of a product made from the swept type, kept as the planner keeps its projects.
    const projects = JSON.stringify([{ type_id: 587, name: 'Rifter', target_quantity: 2 }]);
    await page.evaluate(([key, value]) => localStorage.setItem(key, value), [`orvelle.manufacturing.multi.projects.${server}`, projects]);
    // p twice: a place that differs between them (a clock, an age) is made from time, not from the price.
    const readings = await sweep(page, server, ['p', 'p again', '2p', 'absent', 'buy 2p', 'no buy', 'sell 2p', 'no sell']);
    if (process.env.E2E_DEBUG) {
      const { writeFileSync } = await import('node:fs');
      writeFileSync(artifactPath(`page-sweep-${server}-readings.json`), JSON.stringify(readings, null, 1));
    }
    const { faults, moved } = judgeReadings(readings);
    faults.push(...(await priceComesBack(page, server)));
    console.log(`[page sweep ${server}] ${Object.keys(readings).length} routes and tabs, ${moved} figures moved with the price`);
    assert.ok(moved > 10, 'the sweep reached no figure made from the price');
    assert.deepEqual(faults, []);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
