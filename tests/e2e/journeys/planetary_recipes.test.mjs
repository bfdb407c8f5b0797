// The planetary recipe list in Chromium against the program in serve mode on the fixture static data, the
// world mock's market on 127.0.0.1 pricing every type but Aqueous Liquids, the input of Water: that recipe
// shows no cost, profit or margin, names the missing price, and comes after every recipe with a profit.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, openShell, startMarketJourney, test } from '../harness.mjs';
import { flipBuy, flipSell } from '../mocks.mjs';

const AQUEOUS_LIQUIDS = 2268;
const { orvelle, browser } = await startMarketJourney('planetary_recipes', {
  prices: (id) => (id === AQUEOUS_LIQUIDS ? null : { buy: flipBuy(id), sell: flipSell(id), buyVolume: 500, sellVolume: 800 }),
});

let entered = false;
for (const size of [{ width: 1500, height: 940 }, { width: 1100, height: 700 }]) {
  test(`a recipe without its input price shows no profit and names the price (${size.width} × ${size.height})`, async () => {
    const page = await browser.newPage();
    await page.setViewportSize(size);
    // The gate shows only until a server was chosen.
    if (entered) await openShell(page, orvelle);
    else await enterServer(page, orvelle);
    entered = true;
    await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
    await page.locator('.tabs [data-tab="recipes"]').click();
    await page.locator('[data-test="analyse"]').click();
    const water = page.locator('[data-test="recipe-rows"] > tbody > tr', { hasText: '#121' });
    await water.waitFor({ timeout: 30_000 });
    const cells = (await water.locator('td').allInnerTexts()).map((t) => t.trim());
    assert.match(cells[0], /无价格：\S+/);
    // Cost, profit, margin and profit per hour say nothing; the output keeps its value.
    assert.deepEqual([cells[3], cells[5], cells[6], cells[7]], ['—', '—', '—', '—']);
    assert.match(cells[4], /^[\d,]+\.\d\d$/);
    // Every recipe with a profit comes first; the unpriced ones after them.
    const rows = (await page.locator('[data-test="recipe-rows"] > tbody > tr').allInnerTexts()).map((t) => /无价格：/.test(t));
    assert.ok(rows.indexOf(true) >= 1, JSON.stringify(rows));
    assert.ok(rows.slice(rows.indexOf(true)).every(Boolean), JSON.stringify(rows));
    await water.locator('button', { hasText: '展开' }).click();
    assert.match(await page.locator('[data-test="recipe-detail"]').innerText(), /输入[\s\S]*无价格[\s\S]*产出/);
    await water.scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath(`planetary-recipes-missing-${size.width}.png`) });
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}
