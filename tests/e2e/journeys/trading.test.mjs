// The trading view in Chromium against the program in serve mode with the fixture static data; the game
// API's order pages come from the world mock on 127.0.0.1. The default watch list is priced, flips are
// ranked, the advice, chart, shopping list and clearance tabs show what the warehouse holds.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, startMarketJourney, test } from '../harness.mjs';
import { flipBuy, flipSell } from '../mocks.mjs';

const { orvelle, browser } = await startMarketJourney('trading');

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

  // Tranquility's fees (7.5 % and 1 %): every type here nets 120 % × 0.915 of its buy price.
  const rows = page.locator('[data-test="flip-rows"] tbody tr');
  assert.equal(await rows.count(), 11);
  const first = await rows.first().textContent();
  // The highest score is the dearest type: the profit grows with the price, the volumes are alike.
  assert.match(first, /氧燃料块/);
  const tritanium = await page.locator('[data-test="flip-rows"] tbody tr', { hasText: '三钛合金' }).textContent();
  assert.ok(tritanium.includes(money(flipSell(34) - flipBuy(34))), tritanium);
  assert.ok(tritanium.includes(money(flipSell(34) * 0.915)), tritanium);
  assert.ok(tritanium.includes('9.80%'), tritanium);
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
