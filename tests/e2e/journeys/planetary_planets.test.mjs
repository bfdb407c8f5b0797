// The planetary view on what the planets can make and on verdicts that need data, in Chromium against the
// program in serve mode on the tests' static data: empty views give no balance verdict and no rounds alarm,
// a single producing planet gives none either, the layout preview warns when the planet type lacks a raw
// resource, and the planner leaves the slots of planets that cannot make the product empty, saying why.
// Every step is looked at in both window sizes.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, startMarketJourney, test } from '../harness.mjs';
import { characterRecord, planetRecord } from '../planetary_records.mjs';

const REACTIVE_METALS = 2398; // P1 from Base Metals, which neither ocean nor ice worlds yield
const COOLANT = 9832; // P2
const prices = (id) =>
  id === REACTIVE_METALS ? { buy: 900_000, sell: 1_000_000, buyVolume: 50, sellVolume: 80 } : { buy: 1, sell: 2, buyVolume: 5000, sellVolume: 8000 };

const { orvelle, browser } = await startMarketJourney('planetary_planets', { prices });
const command = async (name, args) => {
  const r = await ipcCommand(orvelle, name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
};

const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];

// `focus`, when given, is scrolled into view first: the view scrolls inside the frame, not the page.
async function shoot(page, name, focus = null) {
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(150);
    if (focus) await focus.scrollIntoViewIfNeeded();
    await page.screenshot({ path: artifactPath(`${name}-${size.width}x${size.height}.png`), fullPage: true });
  }
  await page.setViewportSize(SIZES[0]);
}

const character = (name, planetology) => command('upsert_character', { character: characterRecord(name, planetology) });
const planet = (owner, name, type, product) => command('upsert_planet', { planet: planetRecord(owner, name, type, product) });

test('no verdict without data, and no product on a planet that cannot make it', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();

  // Nothing yet: no balance verdict, no rounds, no alarm colour.
  await page.locator('[data-tab="overview"]').click();
  const cv = page.locator('[data-test="cv-card"]');
  await cv.waitFor({ timeout: 15_000 });
  assert.equal((await cv.locator('b').textContent()).trim(), '—');
  const rounds = page.locator('[data-test="stock-rounds"]');
  assert.equal((await rounds.textContent()).trim(), '—');
  assert.equal(await rounds.getAttribute('class'), 'muted');
  await shoot(page, 'planetary-overview-empty');
  await page.locator('[data-tab="warehouse"]').click();
  const guard = page.locator('[data-test="guard-line"]');
  await guard.waitFor({ timeout: 15_000 });
  assert.match(await guard.textContent(), /整线可撑 — 轮/);
  assert.doesNotMatch(await guard.textContent(), /0\.0 轮/);
  await shoot(page, 'planetary-warehouse-empty');

  // One character on an ocean and an ice world, another on a barren world making a P2.
  const sea = await character('丙号', 1);
  await planet(sea, '丙号 - 海', 'Oceanic', null);
  await planet(sea, '丙号 - 冰', 'Ice', null);
  const rock = await character('丁号', 1);
  await planet(rock, '丁号 - 岩', 'Barren', COOLANT);
  // The P2 planet makes Coolant: no P4 planet to compare, so no verdict either.
  const dashboard = await command('get_planetary_dashboard', { regionId: 10000002 });
  assert.equal(dashboard.balance.level, 'no_data');
  assert.ok(!dashboard.alerts.some((a) => a.includes('P4 分布')));

  await page.locator('[data-tab="overview"]').click();
  await page.locator('[data-test="refresh-overview"]').click();
  await page.locator('[data-test="balance-advice"]', { hasText: '还没有在产的 P4 行星' }).waitFor({ timeout: 15_000 });
  assert.match(await cv.textContent(), /无数据/);
  assert.equal((await cv.locator('b').textContent()).trim(), '—');
  assert.equal(await cv.locator('b').getAttribute('class'), 'muted');
  assert.equal((await page.locator('[data-test="balance-advice"]').textContent()).trim(), '还没有在产的 P4 行星，无法判断各行星产出是否均衡。');
  assert.doesNotMatch(await page.locator('.overview').textContent(), /各行星产出均衡/);
  await shoot(page, 'planetary-overview-one-planet');

  // The layout preview: Reactive Metals on an ocean world is warned about, on a barren world not.
  await page.locator('[data-tab="layout"]').click();
  const preview = page.locator('[data-test="layout-preview"]');
  await preview.waitFor({ timeout: 15_000 });
  await page.locator('[data-test="layout-product"]').selectOption(String(REACTIVE_METALS));
  await page.locator('[data-test="layout-planet-type"]').selectOption('Oceanic');
  const warning = page.locator('.warn-text', { hasText: '海洋行星（Oceanic）不产出「基础金属」，当前行星类型不适合生产「反应金属」' });
  await warning.waitFor({ timeout: 15_000 });
  await shoot(page, 'planetary-layout-oceanic');
  await page.locator('[data-test="layout-planet-type"]').selectOption('Barren');
  await warning.waitFor({ state: 'detached', timeout: 15_000 });
  assert.equal(await page.locator('.layout-tab > .warn-text', { hasText: '不产出' }).count(), 0);

  // The planner on P1: the ocean and ice worlds get nothing, the barren one and a new colony get the metals.
  await page.locator('[data-tab="planner"]').click();
  await page.locator('[data-test="plan-cards"]').waitFor({ timeout: 20_000 });
  const reassign = page.locator('[data-test="reassign"]');
  if (!(await reassign.isChecked())) await reassign.check();
  const planned = page.waitForResponse(
    async (r) => r.url().includes('/ipc/plan_planetary_allocation') && (await r.json()).target_tier === 'P1',
    { timeout: 20_000 },
  );
  await page.locator('.planner-tab .btn.small', { hasText: 'P1' }).click();
  const plan = await (await planned).json();
  const bySea = plan.characters.find((c) => c.character_id === sea);
  const byRock = plan.characters.find((c) => c.character_id === rock);
  assert.equal(bySea.assigned_planets, 0);
  assert.equal(byRock.assignments[0].product_type_id, REACTIVE_METALS);
  const note = page.locator('.planner-tab .note', { hasText: '「反应金属」有 2 条产线没有能生产它的行星槽位' });
  await note.waitFor({ timeout: 15_000 });
  assert.match(await note.textContent(), /冰原行星（Ice）不产出「基础金属」；海洋行星（Oceanic）不产出「基础金属」/);
  await shoot(page, 'planetary-planner-planet-types', note);

  assert.deepEqual(page.errors, []);
});
