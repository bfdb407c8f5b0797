// The trading view in Chromium against the program in serve mode with the fixture static data; the game
// API's order pages come from the world mock on 127.0.0.1. The default watch list is priced, flips are
// ranked, the advice, chart, shopping list and clearance tabs show what the warehouse holds. At the smaller
// window the clearance and an appraisal of a contract's copy are read whole, with what has no price marked.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';
import { flipBuy, flipSell } from '../mocks.mjs';

// The market has no order for the Rifter: a warehouse row without any price.
const RIFTER = 587;
const { orvelle, browser } = await startMarketJourney('trading', {
  prices: (id) => (id === RIFTER ? null : { buy: flipBuy(id), sell: flipSell(id), buyVolume: 500, sellVolume: 800 }),
});

const command = (name, args) => ipcCommand(orvelle, name, args);

const money = (v) => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

test('the watch list is priced, flips ranked, and the other tabs filled', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  const stored = await command('import_inventory', { text: 'Tritanium\t1000', mode: 'sync' });
  assert.ok(stored.ok, JSON.stringify(stored.value));

  await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
  await page.locator('[data-test="head-line"]', { hasText: '有价 11 项' }).waitFor({ timeout: 20_000 });
  assert.match(await page.locator('[data-test="head-line"]').textContent(), /市场 按星域 · 自选 11 项 · 有价 11 项 · 更新/);
  const watch = await page.locator('[data-test="watch-list"] li').allTextContents();
  assert.equal(watch.length, 11);
  assert.match(watch[0], /三钛合金.*34.*/);
  assert.ok(watch[0].includes(money(flipSell(34))), watch[0]);
  // The bars count the prices the refresh just stored.
  await page.locator('.status-bar .price-chip', { hasText: /已缓存 [1-9][\d,]* 条价格/ }).waitFor({ timeout: 10_000 });
  await page.locator('.sub-bar .chip', { hasText: /缓存 [1-9][\d,]* 条/ }).waitFor({ timeout: 10_000 });

  // Tranquility's fees (7.5 % and 1 %): every type here nets 120 % × 0.915 of its buy price, and the buy
  // order costs 101 % of it: a margin of 1.098 − 1.01 = 8.80 %.
  const rows = page.locator('[data-test="flip-rows"] tbody tr');
  assert.equal(await rows.count(), 11);
  const first = await rows.first().textContent();
  // The highest score is the dearest type: the profit grows with the price, the volumes are alike.
  assert.match(first, /氧燃料块/);
  const tritanium = await page.locator('[data-test="flip-rows"] tbody tr', { hasText: '三钛合金' }).textContent();
  assert.ok(tritanium.includes(money(flipSell(34) - flipBuy(34))), tritanium);
  assert.ok(tritanium.includes(money(flipSell(34) * 0.915)), tritanium);
  assert.ok(tritanium.includes('8.80%'), tritanium);
  assert.ok(tritanium.includes(money(flipSell(34) * 0.915 - flipBuy(34) * 1.01)), tritanium);
  // Tranquility's market reports order counts: the Chinese service's note is not shown here.
  assert.equal(await page.locator('[data-test="flip-hint"]').textContent(), '按扣税后的净卖价与含经纪人费的买价计算');
  await page.screenshot({ path: artifactPath('trading-flip.png') });

  await page.locator('.tabs button', { hasText: '倒货推荐' }).click();
  await page.locator('[data-test="advice-flips"] .acard').first().waitFor({ timeout: 10_000 });
  assert.equal(await page.locator('[data-test="advice-flips"] .acard').count(), 6);
  await page.locator('.acard', { hasText: '原料，可直接挂卖单' }).waitFor({ timeout: 15_000 });
  await page.screenshot({ path: artifactPath('trading-advice.png') });

  await page.locator('.tabs button', { hasText: '走势图' }).click();
  await page.locator('.price-chart').waitFor({ timeout: 15_000 });
  await page.locator('.trading .main', { hasText: /共 [1-9]\d* 条记录/ }).waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('.price-chart svg').count(), 1);
  await page.screenshot({ path: artifactPath('trading-chart.png') });

  await page.locator('.tabs button', { hasText: '倒货' }).first().click();
  await page.locator('[data-test="flip-rows"] tbody tr', { hasText: '三钛合金' }).getByRole('button', { name: '采购' }).click();
  await page.locator('[data-test="info"]', { hasText: '已加入采购：三钛合金' }).waitFor();
  await page.locator('.tabs button', { hasText: '采购核价' }).click();
  const buy = await page.locator('[data-test="buy-rows"] tbody tr').allTextContents();
  assert.equal(buy.length, 1);
  assert.match(await page.locator('.trading .foot').textContent(), new RegExp(`合计 ${money(flipSell(34)).replace('.', '\\.')} ISK`));
  await page.screenshot({ path: artifactPath('trading-buy.png') });

  await page.locator('.tabs button', { hasText: '清仓助手' }).click();
  const clear = page.locator('[data-test="clear-rows"] tbody tr', { hasText: '三钛合金' });
  await clear.waitFor({ timeout: 15_000 });
  const text = await clear.textContent();
  assert.ok(text.includes(money(flipSell(34) - 0.01)), text);
  await page.screenshot({ path: artifactPath('trading-clear.png') });

  assert.deepEqual(page.errors, []);
});

// Everything a view shows stays inside the window: no element ends right of it.
const rightEdge = (page, selector) => page.locator(selector).evaluateAll((els) => Math.max(...els.map((e) => e.getBoundingClientRect().right)));

test('at 1100 × 700 the clearance sells into buy orders after the sales tax only and the appraisal reads whole', async () => {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1100, height: 700 });
  // Stored before the page opens: the shell comes back on the last view, which reads the warehouse at once.
  const stored = await command('import_inventory', { text: 'Tritanium\t1000\nRifter\t1', mode: 'sync' });
  assert.ok(stored.ok, JSON.stringify(stored.value));
  await openShell(page, orvelle);

  await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
  // The flip table and its note read whole at this size too.
  await page.locator('.tabs button', { hasText: '倒货' }).first().click();
  await page.locator('[data-test="flip-rows"] tbody tr').first().waitFor({ timeout: 15_000 });
  assert.ok((await rightEdge(page, '[data-test="flip-rows"] th')) <= 1100);
  assert.ok((await rightEdge(page, '[data-test="flip-hint"]')) <= 1100);
  await page.screenshot({ path: artifactPath('trading-flip-1100.png') });
  await page.locator('.tabs button', { hasText: '清仓助手' }).click();
  const tritanium = page.locator('[data-test="clear-rows"] tbody tr', { hasText: '三钛合金' });
  await tritanium.waitFor({ timeout: 15_000 });
  // Tranquility: 7.5 % sales tax, 1 % broker fee. 1,000 × 3,400 × 0.925 = 3,145,000 (314.50 万) sold now;
  // 1,000 × 4,079.99 × 0.915 = 3,733,190.85 (373.32 万) listed.
  const cells = await tritanium.locator('td').allTextContents();
  assert.deepEqual(cells.slice(5, 7).map((c) => c.trim()), ['314.50 万', '373.32 万']);
  const rifterRow = page.locator('[data-test="clear-rows"] tbody tr').filter({ hasText: '裂谷级' });
  await rifterRow.waitFor({ timeout: 15_000 });
  const rifter = await rifterRow.locator('td').allTextContents();
  assert.deepEqual(rifter.slice(5, 7).map((c) => c.trim()), ['无价格', '无价格']);
  assert.match(await page.locator('[data-test="clear-instant"]').textContent(), /3,145,000\.00\s*1 项无价格，未计入总额/);
  assert.match(await page.locator('[data-test="clear-ask"]').textContent(), /3,733,190\.85\s*1 项无价格，未计入总额/);
  assert.ok((await rightEdge(page, '[data-test="clear-rows"] th')) <= 1100);
  await page.screenshot({ path: artifactPath('trading-clear-1100.png') });

  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('[data-test="open-paste"]').click();
  await page
    .locator('[data-test="paste"]')
    .fill(
      'Tritanium\t1000\n\nRifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n' +
        '3 x Rifter\nRifter\t2',
    );
  await page.locator('[data-test="parse"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  // The copy is the blueprint, counted once; the unread line keeps its place in the paste.
  const copy = await page.locator('[data-test="list-rows"] tbody tr', { hasText: '裂谷级蓝图' }).locator('td').allTextContents();
  assert.equal(copy[1]?.trim(), 'x1', copy.join('|'));
  assert.equal((await page.locator('[data-test="unread"] li').allTextContents()).join('|'), '第 4 行3 x Rifter只有数量前缀「3 x」，名称后没有数量：请写成「Rifter 3」');
  // The market has no Rifter: its row says so and the totals say they leave it out.
  assert.equal(await page.locator('[data-test="contract-rows"] tbody tr').filter({ hasText: '裂谷级' }).filter({ hasNotText: '蓝图' }).locator('.unpriced').textContent(), '无价格');
  assert.match(await page.locator('[data-test="unpriced-note"]').textContent(), /项无价格，未计入总额/);
  for (const part of ['[data-test="contract-sums"] span', '[data-test="contract-rows"] th', '.appraisal .tabs span']) {
    const right = await rightEdge(page, part);
    assert.ok(right <= 1100, `${part} ends at ${right}`);
  }
  await page.screenshot({ path: artifactPath('appraisal-contract-1100.png') });
  await page.locator('[data-test="reprocess-tab"]').click();
  await page.locator('[data-test="detail-rows"]').waitFor();
  assert.ok((await rightEdge(page, '[data-test="reprocess-sums"] span')) <= 1100);
  await page.screenshot({ path: artifactPath('appraisal-reprocess-1100.png') });
  assert.deepEqual(page.errors, []);
});
