// The loyalty-point view in Chromium against the program in serve mode with the fixture static data; the
// store, the corporation, its logo and the order pages come from the world mock on 127.0.0.1. The default
// corporation's offers are ranked by ISK per LP in both selling modes, with a balance and its runs.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';

const PRICES = {
  587: { buy: 5_000_000, sell: 6_000_000, buyVolume: 3, sellVolume: 40 },
  2048: { buy: 800_000, sell: 900_000, buyVolume: 50, sellVolume: 60 },
  34: { buy: 4, sell: 5, buyVolume: 1e6, sellVolume: 1e6 },
};
const offers = {
  1000035: [
    { offer_id: 11, type_id: 587, quantity: 1, lp_cost: 10000, isk_cost: 500000, ak_cost: 0, required_items: [{ type_id: 34, quantity: 1000 }] },
    { offer_id: 12, type_id: 2048, quantity: 2, lp_cost: 2000, isk_cost: 0, ak_cost: 0, required_items: [] },
    { offer_id: 13, type_id: 486, quantity: 1, lp_cost: 1000, isk_cost: 0, ak_cost: 0, required_items: [] },
  ],
  // A corporation outside the list, reached by its id; its offer carries no ak_cost, as the game's API
  // leaves it out, and needs one item on two lines.
  1000999: [
    { offer_id: 21, type_id: 2048, quantity: 1, lp_cost: 1000, isk_cost: 0, required_items: [{ type_id: 34, quantity: 1000 }, { type_id: 34, quantity: 500 }] },
  ],
};

const { orvelle, browser } = await startMarketJourney('lp', { prices: (id) => PRICES[id] ?? null, offers, corporations: { 1000035: { name: 'Caldari Navy', ticker: 'CNAV', member_count: 0 }, 1000999: { name: 'Outer Ring Traders', ticker: 'ORT' } } });
const command = (name, args) => ipcCommand(orvelle, name, args);

test("the default corporation's offers are ranked in both modes", async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click();
  await page.locator('[data-test="offer-rows"]').waitFor({ timeout: 30_000 });
  assert.equal((await page.locator('[data-test="info"]').textContent()).trim(), '✓ 已读取 3 个兑换项');
  assert.match(await page.locator('.corp-strip').textContent(), /加达里海军\s*\[CNAV\]\s*#1000035/);
  assert.match(await page.locator('.corp-strip').textContent(), /宁静 · 兑换项 3 个 · 市场 立即卖给收单/);

  // Instant mode, tax 7.5 %: the pair of Damage Control II brings 1,480,000 for 2,000 LP (740 per LP); the
  // Rifter 4,625,000 − 500,000 − 1,000 × 5 for 10,000 LP (412 per LP). The type without prices is hidden.
  let rows = await page.locator('[data-test="offer-rows"] > tbody > tr').allTextContents();
  assert.equal(rows.length, 2);
  assert.match(rows[0], /2048.*纯 LP.*2,000.*148\.00 万.*\+148\.00 万.*740\.00/);
  assert.match(rows[1], /587.*10,000.*50\.00 万.*5,000\.00.*462\.50 万.*\+412\.00 万.*412\.00/);
  assert.match(await page.locator('[data-test="recommend"]').textContent(), /每 LP 740\.00 ISK/);
  await page.screenshot({ path: artifactPath('lp-instant.png') });

  // A balance of 25,000 LP: 12 runs of the recommendation, 24 units against 50 on the buy side.
  await page.locator('.controls label', { hasText: '我的 LP' }).locator('input').fill('25000');
  await page.locator('[data-test="recommend"]', { hasText: '可换 12 次' }).waitFor();
  assert.match(await page.locator('[data-test="recommend"]').textContent(), /理论总利润 \+1,776\.00 万/);
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.lp.balance.tranquility.1000035')), '25000');
  // The Rifter: 2 runs against a buy side of 3 units is fine; listed mode has 40 on the sell side.
  rows = await page.locator('[data-test="offer-rows"] > tbody > tr').allTextContents();
  assert.match(rows[1], /412\.00\s*2\s*\+824\.00 万/);

  await page.locator('.controls button', { hasText: '挂卖单' }).click();
  await page.locator('.corp-strip', { hasText: '市场 挂卖单' }).waitFor();
  // Listed, tax and fee 8.5 %: 1,647,000 for the pair (823.50 per LP), and the Rifter 5,490,000 − 505,000.
  rows = await page.locator('[data-test="offer-rows"] > tbody > tr').allTextContents();
  assert.match(rows[0], /2048.*823\.50/);
  assert.match(rows[1], /587.*498\.50/);
  assert.match(await page.locator('.lp .cards').textContent(), /有卖单\s*2/);
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.lp.mode.tranquility')), 'listed');
  await page.screenshot({ path: artifactPath('lp-listed.png') });

  await page.locator('.controls label', { hasText: '只看有市场价' }).locator('input').uncheck();
  await page.locator('.controls label', { hasText: '只看正收益' }).locator('input').uncheck();
  rows = await page.locator('[data-test="offer-rows"] > tbody > tr').allTextContents();
  assert.equal(rows.length, 3);
  assert.match(rows.join('\n'), /486.*无市场价/);

  assert.deepEqual(page.errors, []);
});

test('a typed corporation id is named in the select, and its offer draws the stock once over two lines', async () => {
  const stored = await command('import_inventory', { text: 'Tritanium\t1000', mode: 'sync' });
  assert.ok(stored.ok, JSON.stringify(stored.value));
  const page = await browser.newPage();
  // The server was chosen by the test before; the gate shows only when it was not.
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click();
  await page.locator('[data-test="offer-rows"]').waitFor({ timeout: 30_000 });
  await page.locator('.controls button', { hasText: '立即卖给收单' }).click();
  await page.locator('.corp-id').fill('1000999');
  await page.locator('.corp-id').press('Enter');
  await page.locator('[data-test="corp-name"]', { hasText: 'Outer Ring Traders' }).waitFor({ timeout: 30_000 });
  assert.equal((await page.locator('[data-test="info"]').textContent()).trim(), '✓ 已读取 1 个兑换项');
  assert.equal((await page.locator('.head-actions .app-select .value').first().textContent()).trim(), 'Outer Ring Traders');

  // Instant, tax 7.5 %: 800,000 × 0.925 = 740,000. Without stock 1,500 Tritanium at 5: 7,500 (732.50 per LP);
  // with the 1,000 in stock the first line is covered and 500 are bought: 2,500 (737.50 per LP).
  const row = page.locator('[data-test="offer-rows"] > tbody > tr').first();
  assert.match(await row.textContent(), /7,500\.00.*732\.50/);
  await page.locator('.controls label', { hasText: '用库存抵扣需求物品' }).locator('input').check();
  await page.locator('[data-test="offer-rows"] > tbody > tr', { hasText: '737.50' }).waitFor({ timeout: 15_000 });
  assert.match(await row.textContent(), /2,500\.00.*\+73\.75 万.*737\.50/);
  await row.getByRole('button', { name: '展开' }).click();
  const lines = (await page.locator('.req li').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim());
  assert.equal(lines.length, 2);
  assert.match(lines[0], /库存 1,000 · 已完全覆盖$/);
  assert.match(lines[1], /库存 1,000（前面的需求已用 1,000）$/);
  await page.screenshot({ path: artifactPath('lp-typed-id.png') });

  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('lp-typed-id-1100.png') });
  assert.deepEqual(page.errors, []);
});

// A typed text that is no corporation id asks for nothing: the page says so and keeps the corporation shown.
test('typing a text that is no corporation id says so and loads no other corporation', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click();
  await page.locator('[data-test="offer-rows"]').waitFor({ timeout: 30_000 });
  const shown = (await page.locator('[data-test="corp-name"]').textContent()).trim();
  const asked = [];
  page.on('request', (r) => {
    if (r.url().includes('analyze_lp_store')) asked.push(r.url());
  });
  await page.locator('.corp-id').fill('abc');
  await page.locator('.corp-id').press('Enter');
  const error = page.locator('.error', { hasText: '没有 ID 为「abc」的军团' });
  await error.waitFor({ timeout: 15_000 });
  assert.equal((await error.textContent()).trim(), '⚠ 没有 ID 为「abc」的军团：请输入军团的数字 ID，或从列表中选择军团');
  assert.equal(await page.locator('[data-test="info"]').count(), 0);
  await page.waitForTimeout(300);
  assert.deepEqual(asked, []);
  assert.equal((await page.locator('[data-test="corp-name"]').textContent()).trim(), shown);
  for (const size of [{ width: 1500, height: 940 }, { width: 1100, height: 700 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`lp-unknown-corporation-${size.width}.png`) });
  }

  // An id the game does not know reads the same way and keeps the corporation shown, in the select too.
  const selected = (await page.locator('.head-actions .app-select .value').first().textContent()).trim();
  await page.locator('.corp-id').fill('99999999');
  await page.locator('.corp-id').press('Enter');
  const unknown = page.locator('.error', { hasText: '没有 ID 为「99999999」的军团' });
  await unknown.waitFor({ timeout: 15_000 });
  assert.equal((await unknown.textContent()).trim(), '⚠ 没有 ID 为「99999999」的军团：请输入军团的数字 ID，或从列表中选择军团');
  assert.equal((await page.locator('[data-test="corp-name"]').textContent()).trim(), shown);
  assert.equal((await page.locator('.head-actions .app-select .value').first().textContent()).trim(), selected);
  assert.equal(await page.locator('[data-test="offer-rows"]').count(), 1);
  await page.screenshot({ path: artifactPath('lp-unknown-id-1100.png') });

  // Full-width digits are digits.
  await page.locator('.corp-id').fill('１０００９９９');
  await page.locator('.corp-id').press('Enter');
  await page.locator('[data-test="corp-name"]', { hasText: 'Outer Ring Traders' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('.error').count(), 0);

  // A store that cannot be read at all: the placeholder says so instead of asking to query.
  await page.evaluate(() => localStorage.setItem('orvelle.lp.corp.tranquility', '1000180'));
  await page.reload();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click();
  await page.locator('.error', { hasText: 'LP 接口返回状态码 404（军团 1000180）' }).waitFor({ timeout: 30_000 });
  assert.match(await page.locator('[data-test="placeholder"]').textContent(), /^\s*未能读取兑换项/);
  assert.doesNotMatch(await page.locator('.lp').textContent(), /选择 NPC 军团后点击「查询 LP」/);
  for (const size of [{ width: 1500, height: 940 }, { width: 1100, height: 700 }]) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`lp-store-unreadable-${size.width}.png`) });
  }
  await page.evaluate(() => localStorage.removeItem('orvelle.lp.corp.tranquility'));
  assert.deepEqual(page.errors, []);
});
