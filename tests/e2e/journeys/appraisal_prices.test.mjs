// The appraisal view while its prices are fetched: a slow mock market shows the progress bar with its cancel
// button, a cancel keeps what was fetched, and a type the market answers 503 for shows as 无价格 with the count
// of rows the totals leave out.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, priceProgressReached, startMarketJourney, test } from '../harness.mjs';

const RIFTER = 587;
const asked = [];
// Slow enough that the bar is there to see and to cancel; the market fails on the Rifter.
const { orvelle, browser } = await startMarketJourney('appraisal_prices', {
  delayMs: 700,
  prices: (typeId) => {
    asked.push(typeId);
    return typeId === RIFTER ? { status: 503 } : { buy: typeId * 100, sell: typeId * 120, buyVolume: 100, sellVolume: 100 };
  },
});

test('a cold appraisal shows its progress, can be cancelled, and marks the row the market failed on', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .placeholder').waitFor({ timeout: 15_000 });

  // Six types to price: the pasted ones and what the Rifter and the ore reprocess into.
  await page.locator('[data-test="open-paste"]').click();
  await page.locator('[data-test="paste"]').fill('Tritanium\t1000\nRifter\t2\nVeldspar\t1000\nGunnery\t1');
  await page.locator('[data-test="parse"]').click();
  const bar = page.locator('[data-test="price-progress"]');
  await priceProgressReached(page, 2);
  await page.screenshot({ path: artifactPath('appraisal-prices-progress.png') });

  await bar.locator('[data-test="cancel-prices"]').click();
  await page.locator('[data-test="info"]', { hasText: '已取消取价（已取得的价格已保存）' }).waitFor({ timeout: 15_000 });
  const askedAtCancel = asked.length;
  await page.waitForTimeout(1500);
  assert.equal(asked.length, askedAtCancel, 'no request after the cancel');
  assert.equal(await bar.count(), 0);
  assert.equal(await page.locator('.error').count(), 0);

  // Again: only what the cancel left out is asked for; the Rifter fails and is shown without a price.
  const before = new Set(asked);
  await page.locator('[data-test="appraise"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  assert.ok(asked.slice(askedAtCancel).every((id) => !before.has(id) || id === RIFTER), `asked again: ${asked.slice(askedAtCancel)}`);
  const rifter = page.locator('[data-test="contract-rows"] tbody tr', { hasText: '裂谷级' });
  assert.equal(await rifter.locator('.unpriced').textContent(), '无价格');
  assert.equal(await page.locator('[data-test="unpriced-note"]').textContent(), '1 项无价格，未计入总额');
  await page.screenshot({ path: artifactPath('appraisal-prices-unpriced.png') });
  assert.deepEqual(page.errors, []);
});
