// The multi-project planner while its prices are fetched cold from a slow mock market: the progress bar with
// its cancel button, and a cancel that stops the requests and keeps what came, said as a message, not an error.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, priceProgressReached, startMarketJourney, test } from '../harness.mjs';

const asked = [];
const { orvelle, browser } = await startMarketJourney('manufacturing_prices', {
  delayMs: 500,
  prices: (typeId) => {
    asked.push(typeId);
    return { buy: typeId * 100, sell: typeId * 120, buyVolume: 100, sellVolume: 100 };
  },
});

test('a cold plan shows its price progress and a cancel stops its requests', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  await page.locator('[data-test="mode-plan"]').click();
  await page.locator('[data-test="plan-search"]').fill('Damage Control II');
  await page.locator('[data-test="plan-search"]').press('Enter');
  await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b2048\b/ }).first().click();
  await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();

  await page.locator('[data-test="generate"]').click();
  const bar = page.locator('[data-test="price-progress"]');
  await priceProgressReached(page, 2);
  await page.screenshot({ path: artifactPath('manufacturing-prices-progress.png') });

  await bar.locator('[data-test="cancel-prices"]').click();
  await page.locator('[data-test="plan-message"]', { hasText: '已取消取价（已取得的价格已保存）' }).waitFor({ timeout: 15_000 });
  const askedAtCancel = asked.length;
  await page.waitForTimeout(1200);
  assert.equal(asked.length, askedAtCancel, 'no request after the cancel');
  assert.equal(await bar.count(), 0);
  assert.equal(await page.locator('[data-test="plan-error"]').count(), 0);
  await page.screenshot({ path: artifactPath('manufacturing-prices-cancelled.png') });
  assert.deepEqual(page.errors, []);
});
