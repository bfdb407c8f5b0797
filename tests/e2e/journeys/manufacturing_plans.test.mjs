// A plan whose schedule splits runs over lines, in Chromium against the program in serve mode: the plan's
// purchases, the project detail's bill and its profit analysis count the jobs the schedule runs, unpriced
// materials read 无价格 with totals that say how many they leave out, and Escape closes the search list.
//
// Ten Rifters at ME 2 in a Raitaru (1 % material): 32,000 / 6,000 / 2,500 / 500 a run × 0.98 × 0.99 is
// 31,046.4 / 5,821.2 / 2,425.5 / 485.1. On ten one-run lines each job rounds alone: 31,047 / 5,822 / 2,426 /
// 486 a job, 310,470 / 58,220 / 24,260 / 4,860 in all; as one ten-run job 310,464 / 58,212 / 24,255 / 4,851.
// A run is 6,000 s less 15 %: 5,100 s (1时25分); ten runs on one line 51,000 s (14时10分).
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { artifactPath, fixtureDatas, launchBrowser, openShell, startOrvelle, pressConfirmed, test } from '../harness.mjs';
import { addMarketRoutes, json, startKillboard, startWorld, worldEnv } from '../mocks.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];
const SIZES = [{ width: 1500, height: 940 }, { width: 1100, height: 700 }];
const UNPRICED = new Set([36, 37, 2046]);  // Mexallon, Isogen and Damage Control I have no orders

const world = await startWorld({ names: { 30000142: 'Jita' } });
addMarketRoutes(world, { prices: (id) => (UNPRICED.has(id) ? null : { buy: 90, sell: 100, buyVolume: 1e9, sellVolume: 1e9 }) });
world.route('GET', /^\/latest\/industry\/systems\/$/, (req, res) =>
  json(res, 200, [{ solar_system_id: 30000142, cost_indices: [{ activity: 'manufacturing', cost_index: 0.05 }, { activity: 'reaction', cost_index: 0.01 }] }]),
);
world.route('GET', /^\/latest\/markets\/prices\/$/, (req, res) =>
  json(res, 200, [[34, 4], [35, 10], [36, 60], [37, 137.51]].map(([type_id, adjusted_price]) => ({ type_id, adjusted_price }))),
);
const killboard = await startKillboard((req, res) => res.end());
const orvelle = await startOrvelle({ name: 'manufacturing_plans', env: worldEnv(world, killboard), datas: fixtureDatas() });
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  killboard.close();
});

async function openPlanner(page) {
  await openShell(page, orvelle);
  await page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem('orvelle.industry.tranquility') || '{}');
    localStorage.setItem('orvelle.industry.tranquility', JSON.stringify({ ...stored, facilityKind: 'raitaru', rigMe: 'none', rigTe: 'none' }));
  });
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  await page.locator('[data-test="facility-chip"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="mode-plan"]').click();
}

const cellsOf = async (row) => (await row.locator('td').allInnerTexts()).map((t) => t.trim());
async function buyRow(page, name) {
  const row = page.locator('[data-test="buy-row"]').filter({ has: page.locator('td:first-child', { hasText: name }) });
  return cellsOf(row.first());
}
async function detailNode(page, name) {
  const row = page.locator('[data-test="detail-node"]').filter({ has: page.locator('td:first-child', { hasText: name }) });
  return cellsOf(row.first());
}

async function axeFaults(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));  // eslint-disable-line no-undef
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .flatMap((v) => v.nodes.map((n) => `${v.id} ${n.target.join(' ')} ${n.html.slice(0, 100)}`));
}

test('a plan on ten lines buys, bills and times the ten jobs its schedule runs; one line buys one job', { timeout: 600_000 }, async () => {
  const page = await browser.newPage();
  await openPlanner(page);
  if ((await page.locator('[data-test="project-row"]').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));

  // Escape closes the search list; Enter brings it back.
  await page.locator('[data-test="plan-search"]').fill('Rifter');
  await page.locator('[data-test="plan-search"]').press('Enter');
  await page.locator('[data-test="plan-hit"]').first().waitFor({ timeout: 15_000 });
  await page.locator('[data-test="plan-search"]').press('Escape');
  await page.locator('[data-test="plan-hits"]').waitFor({ state: 'detached', timeout: 5_000 });
  await page.locator('[data-test="plan-search"]').press('Enter');
  await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b587\b/ }).first().click({ timeout: 15_000 });
  await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();

  const row = page.locator('[data-test="project-row"]').first();
  await row.locator('[data-test="project-qty"]').fill('10');
  await row.locator('input.num.sm').first().fill('2');
  await page.locator('[data-test="generate"]').click();
  await page.locator('[data-test="plan-message"]', { hasText: '制造规划完成' }).waitFor({ timeout: 60_000 });

  // The schedule runs ten one-run lines: the span is one run.
  const task = page.locator('[data-test="task-row"]').first();
  assert.equal(await task.locator('.lines input').inputValue(), '10');
  assert.match(await task.innerText(), /每线 1 流程/);
  assert.match(await task.innerText(), /单流程 1时25分/);
  assert.equal(await page.locator('[data-test="sum-span"]').textContent(), '1时25分');
  // The material spread is named apart from the profit.
  const spread = await page.locator('[data-test="sum-profit"]').innerText();
  assert.match(spread, /收入 − 材料成本/);
  assert.match(spread, /未扣制造费、销售税、中介费/);
  assert.doesNotMatch(spread, /毛利/);
  assert.equal(await page.locator('[data-test="sum-purchase-note"]').textContent(), '2 项无价格，未计入总额');
  await page.screenshot({ path: artifactPath('manufacturing-plans-tasks.png') });

  await page.locator('[data-test="tab-buy"]').click();
  assert.deepEqual((await buyRow(page, '三钛合金')).slice(0, 6), ['三钛合金', '310,470', '0', '310,470', '100.00', '31,047,000.00']);
  assert.deepEqual((await buyRow(page, '类晶体胶矿')).slice(0, 4), ['类晶体胶矿', '58,220', '0', '58,220']);
  assert.deepEqual((await buyRow(page, '类银超金属')).slice(0, 5), ['类银超金属', '24,260', '0', '24,260', '无价格']);
  assert.deepEqual((await buyRow(page, '同位聚合体')).slice(0, 5), ['同位聚合体', '4,860', '0', '4,860', '无价格']);
  const total = await page.locator('[data-test="buy-total"]').innerText();
  // 310,470 + 58,220 at 100 ISK; the two unpriced minerals are counted out, not in at 0.
  assert.match(total, /采购合计 36,869,000\.00 ISK（2 项无价格，未计入总额）/);
  assert.doesNotMatch(await page.locator('.mpv').innerText(), /缺价/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.locator('[data-test="buy-total"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath(`manufacturing-plans-purchases-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);

  // The project detail: the share's bill and the profit analysis count the same ten jobs.
  await page.locator('[data-test="tab-detail"]').click();
  await page.locator('[data-test="detail-node"]').first().waitFor({ timeout: 30_000 });
  assert.deepEqual((await detailNode(page, '三钛合金')).slice(0, 4), ['三钛合金', '310,470', '0', '310,470']);
  assert.deepEqual((await detailNode(page, '类银超金属')).slice(0, 5), ['类银超金属', '24,260', '0', '24,260', '无价格']);
  assert.equal(await page.locator('[data-test="detail-to-buy-note"]').textContent(), '2 项无价格，未计入总额');
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-time"]').waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-test="detail-time"]').textContent(), '1时25分');
  assert.equal(await page.locator('[data-test="detail-lines"]').textContent(), '10 条线并行 · 每线 1 流程');
  const profitTable = await page.locator('.detail table').last().innerText();
  assert.match(profitTable, /三钛合金\s+320000\s+310470/);
  assert.match(profitTable, /类银超金属\s+25000\s+24260\s+无价格/);
  assert.match(await page.locator('.detail').innerText(), /材料成本[\s\S]*2 项无价格，未计入总额/);
  assert.doesNotMatch(await page.locator('.detail').innerText(), /缺价/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.locator('[data-test="detail-time"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath(`manufacturing-plans-detail-lines-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);

  // One line: the plan follows its schedule and buys one ten-run job; the detail says the same.
  await page.locator('[data-test="tab-tasks"]').click();
  await task.locator('.lines input').fill('1');
  await task.locator('.lines input').press('Tab');
  await page.locator('[data-test="tab-buy"]').click();
  const trit = page.locator('[data-test="buy-row"]').filter({ hasText: '三钛合金' }).first();
  await trit.filter({ hasText: '310,464' }).waitFor({ timeout: 60_000 });
  assert.deepEqual((await buyRow(page, '三钛合金')).slice(0, 4), ['三钛合金', '310,464', '0', '310,464']);
  assert.deepEqual((await buyRow(page, '同位聚合体')).slice(0, 5), ['同位聚合体', '4,851', '0', '4,851', '无价格']);
  assert.equal(await page.locator('[data-test="sum-span"]').textContent(), '14时10分');
  await page.locator('[data-test="tab-detail"]').click();
  const tritNode = page.locator('[data-test="detail-node"]').filter({ hasText: '310,464' });
  await tritNode.first().waitFor({ timeout: 60_000 });
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-time"]', { hasText: '14时10分' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-test="detail-lines"]').count(), 0);
  assert.match(await page.locator('.detail table').last().innerText(), /三钛合金\s+320000\s+310464/);
  await page.locator('[data-test="detail-time"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('manufacturing-plans-detail-one-line.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the task table and the purchase list with unpriced rows pass axe in every theme at both sizes', { timeout: 900_000 }, async () => {
  const page = await browser.newPage();
  await openPlanner(page);
  const faults = [];
  for (const theme of THEMES) {
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
      await page.reload();
      await page.locator('.shell').waitFor({ timeout: 45_000 });
      await page.evaluate(() => {
        window.location.hash = '#/manufacturing';
      });
      await page.locator('[data-test="summary"]').waitFor({ timeout: 60_000 });
      await page.locator('[data-test="task-row"]').first().waitFor();
      await page.waitForTimeout(600);
      for (const f of await axeFaults(page)) faults.push(`${theme} ${size.width}x${size.height} tasks: ${f}`);
      await page.locator('[data-test="tab-buy"]').click();
      await page.locator('[data-test="buy-row"]').first().waitFor();
      // The first replies and the page's own transitions settle before the colours are read.
      await page.waitForTimeout(600);
      for (const f of await axeFaults(page)) faults.push(`${theme} ${size.width}x${size.height}: ${f}`);
      await page.locator('[data-test="buy-total"]').scrollIntoViewIfNeeded();
      if (size.width === 1100) await page.screenshot({ path: artifactPath(`manufacturing-plans-purchases-${theme}-1100x700.png`) });
    }
  }
  assert.deepEqual(faults, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A product the market has no orders for, planned beside one it has: unknown in, unknown out on its row and on
// the plan's card; the detail's margin and the card's name their bases.
test('a product without orders reads 无价格 and — on its row and the card, never a loss', { timeout: 300_000 }, async () => {
  const page = await browser.newPage();
  await openPlanner(page);
  if ((await page.locator('[data-test="project-row"]').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  for (const [query, id] of [['Rifter', 587], ['Damage Control I', 2046]]) {
    await page.locator('[data-test="plan-search"]').fill(query);
    await page.locator('[data-test="plan-search"]').press('Enter');
    await page.locator('[data-test="plan-hit"]').filter({ hasText: new RegExp(`\\b${id}\\b`) }).first().click({ timeout: 15_000 });
    await page.locator('[data-test="plan-message"]', { hasText: '已加入「' }).waitFor();
  }
  await page.locator('[data-test="generate"]').click();
  await page.locator('[data-test="task-row"]').first().waitFor({ timeout: 60_000 });
  const dc = page.locator('[data-test="project-row"]').nth(1);
  assert.match(await dc.innerText(), /Damage Control I|损伤控制 I/);
  assert.match(await dc.locator('[data-test="project-profit"]').innerText(), /^—\s*收入 无价格/);
  assert.match(await dc.locator('[data-test="project-profit-why"]').innerText(), /成品无价格/);
  assert.doesNotMatch(await dc.locator('[data-test="project-profit"]').innerText(), /-\d|收入 0/);
  assert.equal(await page.locator('[data-test="sum-profit-value"]').innerText(), '—');
  assert.match(await page.locator('[data-test="sum-profit-line"]').innerText(), /^差额率（占收入） — · 收入 .+ − 材料 /);
  assert.match(await page.locator('[data-test="sum-profit-why"]').innerText(), /成品无价格.*收入 − 材料成本未知/);
  // The plan's warnings agree with the page: the revenue is unknown, not counted at 0.
  const warnings = await page.locator('.mpv').innerText();
  assert.match(warnings, /未取到成品市场价格，收入 \/ 毛利未知/);
  assert.doesNotMatch(warnings, /不可信|按 0 计/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.locator('[data-test="sum-profit"]').scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath(`manufacturing-plans-unpriced-product-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);
  // The detail of the unpriced product: revenue 无价格, profit —, the margin labelled with its basis.
  await page.locator('[data-test="tab-detail"]').click();
  await page.locator('[data-test="detail-project"]').selectOption('2046');
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-revenue"]', { hasText: '无价格' }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-test="detail-profit"]').innerText(), '—');
  assert.match(await page.locator('.detail').innerText(), /利润 \/ 利润率（占成本）/);
  assert.doesNotMatch(await page.locator('.detail').innerText(), /收入按 0 计|大幅亏损/);
  await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  assert.deepEqual(page.errors, []);
  await page.close();
});
