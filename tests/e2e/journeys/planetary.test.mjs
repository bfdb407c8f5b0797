// The planetary view in Chromium against the program in serve mode on the fixture static data, prices from
// the world mock's order pages on 127.0.0.1, characters, planets and stock seeded through /ipc: the overview's
// cards and a group, the stock-out guard's double-click edit of a P1 nobody holds yet, and the recipe list.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';

const { orvelle, browser } = await startMarketJourney('planetary');
await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: orvelle.origin });
const command = async (name, args) => {
  const r = await ipcCommand(orvelle, name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
};

const character = (name, level) => ({
  id: 0, name, skill_planetology: level, skill_advanced_planetology: 0, skill_planetology_theory: 0,
  skill_command_center_upgrades: 5, skills_json: '{}', updated_at: 0,
});
const planet = (characterId, name, runs) => ({
  id: 0, character_id: characterId, name, planet_type: 'Barren', product_p4: 2867, p1_feeds: null, schematic_id: null, runs,
  customs_tax_rate: 0.04, tax_mode: 'custom', storage_capacity: 42000, launchpad_capacity: 40000, note: null, updated_at: 0,
});

test('overview, stock-out guard and recipes', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);

  const first = await command('upsert_character', { character: character('甲号', 4) });
  const second = await command('upsert_character', { character: character('乙号', 2) });
  await command('upsert_planet', { planet: planet(first, '甲号 - 行星1', 2) });
  await command('upsert_planet', { planet: planet(first, '甲号 - 行星2', 1) });
  await command('upsert_planet', { planet: planet(second, '乙号 - 行星1', 1) });
  const guard = await command('get_planetary_warehouse', { regionId: 10000002, withPrice: true });
  assert.ok(guard.rows.length >= 2, JSON.stringify(guard.rows));
  // One P1 held already, one that nobody holds: the one the user will set.
  const held = guard.rows[0];
  const fresh = guard.rows[1];
  await command('set_p1_stock', { typeId: held.type_id, quantity: 40, mode: 'replace' });

  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('[data-test="overview-cards"]').waitFor({ timeout: 30_000 });
  await page.locator('[data-test="overview-counts"]', { hasText: '行星 3 颗 · 角色 2 名' }).waitFor({ timeout: 15_000 });
  const cards = await page.locator('[data-test="overview-cards"]').innerText();
  assert.match(cards, /角色数\s*2\s*名/);
  assert.match(cards, /产物槽位\s*3\s*颗行星/);
  assert.match(cards, /P1 价格覆盖\s*\d+ \/ \d+\s*种已取价/);
  const p4 = await page.locator('[data-test="p4-rows"] tbody tr').allInnerTexts();
  assert.equal(p4.length, 1);
  assert.match(p4[0], /广播节点\s*3\s/);
  const chars = await page.locator('[data-test="character-rows"] tbody tr').allInnerTexts();
  assert.deepEqual(chars.map((r) => r.split('\t')[0]).sort(), ['乙号', '甲号']);
  assert.match(chars.find((r) => r.startsWith('甲号')), /甲号\s*2 \/ 5/);
  assert.match(chars.find((r) => r.startsWith('乙号')), /乙号\s*1 \/ 3/);

  await page.screenshot({ path: artifactPath('planetary-overview-cards.png') });

  // Groups start closed; a click on the title opens one, the copy button copies without toggling.
  const titles = page.locator('[data-test="group-title"]', { hasText: '甲号' });
  assert.equal(await page.locator('[data-test="group-title"]').count(), 2);
  assert.equal(await page.locator('[data-test="planet-line"]').count(), 0);
  await titles.first().click();
  await page.locator('[data-test="planet-line"]').first().waitFor();
  const lines = await page.locator('[data-test="planet-line"]').allInnerTexts();
  assert.equal(lines.length, 2);
  assert.match(lines[0], /甲号 - 行星1\s*广播节点\s*贫瘠行星\s*2 流程/);
  assert.match(lines[0], /本批剩 /);
  await titles.first().locator('button', { hasText: '复制该号全部填料' }).click();
  await page.locator('[data-test="info"]', { hasText: '✓ 已复制「甲号」全部 2 颗行星清单' }).waitFor();
  const copied = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(copied, /^【甲号 - 行星1】广播节点 ×2 流程\n/);
  assert.match(copied, /\n\n【甲号 - 行星2】广播节点 ×1 流程\n/);
  assert.equal(await page.locator('[data-test="planet-line"]').count(), 2);
  await page.screenshot({ path: artifactPath('planetary-overview.png'), fullPage: true });

  // The guard: the P1 nobody holds is set by double-click and Enter; the row and the header's count follow.
  const chip = page.locator('[data-test="planetary-chip"]');
  const countOf = async () => Number(/库存 (\d+) 条/.exec(await chip.innerText())[1]);
  await page.locator('.tabs [data-tab="warehouse"]').click();
  const row = page.locator(`[data-test="guard-rows"] tr[data-type="${fresh.type_id}"]`);
  await row.waitFor({ timeout: 30_000 });
  // The buy alert names the amount the card shows, in the unit that fits it: never "0.00 亿" for a sum that is not 0.
  const buyAlert = await page.locator('[data-test="alert"]', { hasText: '🛒' }).innerText();
  assert.match(buyAlert, /^🛒 补齐一轮缺口预计需 [\d,.]+ (亿 |万 )?ISK$/);
  assert.doesNotMatch(buyAlert, / 0\.00 /);
  assert.doesNotMatch(await page.locator('[data-test="buy-total"] b').innerText(), /^(0\.00|无价格)$/);
  const before = await countOf();
  assert.equal((await row.locator('[data-test="stock-cell"]').innerText()).trim(), '0');
  assert.equal((await page.locator(`[data-test="guard-rows"] tr[data-type="${held.type_id}"] [data-test="stock-cell"]`).innerText()).trim(), '40');
  await row.locator('[data-test="stock-cell"]').dblclick();
  const input = row.locator('[data-test="stock-input"]');
  await input.fill('1250');
  await page.locator('[data-test="edit-bar"]', { hasText: '正在编辑值：1250' }).waitFor();
  await page.screenshot({ path: artifactPath('planetary-guard-editing.png'), fullPage: true });
  await input.press('Enter');
  await page.locator('[data-test="info"]', { hasText: '✓ 已保存到物品机库（同一数据源，双向同步）' }).waitFor({ timeout: 15_000 });
  await row.locator('[data-test="stock-cell"]', { hasText: '1,250' }).waitFor({ timeout: 15_000 });
  // The chip was read when the server was chosen, before the seeding; now it counts both P1 rows.
  await chip.filter({ hasText: '库存 2 条' }).waitFor({ timeout: 15_000 });
  assert.notEqual(before, 2);
  const stock = await command('get_p1_stock', {});
  assert.ok(JSON.stringify(stock).includes(String(fresh.type_id)));
  await page.screenshot({ path: artifactPath('planetary-guard-saved.png'), fullPage: true });

  // Recipes load only on their button; a detail row opens below its recipe.
  await page.locator('.tabs [data-tab="recipes"]').click();
  await page.locator('.recipes', { hasText: '点击「分析全部配方」加载行星工业利润数据' }).waitFor();
  assert.match(await page.locator('.recipes').innerText(), /数据源：游戏静态数据的行星配方 \+ 当前服务器市场价/);
  assert.ok(!(await page.locator('.recipes').innerText()).includes('planetSchematics'));
  await page.locator('[data-test="analyse"]').click();
  await page.locator('[data-test="recipe-rows"] tbody tr').first().waitFor({ timeout: 30_000 });
  const recipes = await page.locator('[data-test="recipe-rows"] > tbody > tr').count();
  assert.ok(recipes >= 4, `${recipes} recipes`);
  assert.equal((await page.locator('[data-test="recipe-badge"]').innerText()).trim(), String(recipes));
  const node = page.locator('[data-test="recipe-rows"] > tbody > tr', { hasText: '广播节点' });
  assert.match(await node.innerText(), /P4\s*1时/);
  await node.locator('button', { hasText: '展开' }).click();
  const detail = page.locator('[data-test="recipe-detail"]');
  await detail.waitFor();
  assert.match(await detail.innerText(), /输入[\s\S]*×[\s\S]*产出\s*广播节点 ×1/);
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.planetary.tab')), '"recipes"');
  await page.screenshot({ path: artifactPath('planetary-recipes.png'), fullPage: true });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('planetary-recipes-1100.png') });

  assert.deepEqual(page.errors, []);
});

test('without planets the overview says so and gives no verdict; an empty plan says why', async () => {
  const page = await browser.newPage();
  // The server was chosen by the journey before; the gate shows only when it was not.
  await openShell(page, orvelle);
  for (const p of await command('list_planets', {})) await command('delete_planet', { id: p.id });
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('.tabs [data-tab="overview"]').click();
  const none = page.locator('[data-test="no-planets"]');
  await none.waitFor({ timeout: 30_000 });
  assert.equal((await none.textContent()).trim(), '还没有行星 —— 到「各号详情」选中角色，点「+ 新增行星」添加第一颗');
  assert.match(await page.locator('[data-test="cv-card"]').innerText(), /均衡度 CV\s*—\s*无行星/);
  assert.doesNotMatch(await page.locator('.overview').innerText(), /均衡(?!度)|可维持当前搭配/);
  await page.screenshot({ path: artifactPath('planetary-overview-empty.png') });

  // P1 from P0 at the market's prices loses on every product: the plan names the best loss.
  await page.locator('.tabs [data-tab="planner"]').click();
  await page.locator('[data-test="plan-cards"]').waitFor({ timeout: 20_000 });
  await page.getByRole('button', { name: 'P1', exact: true }).click();
  const reason = page.locator('[data-test="plan-empty-reason"]');
  await reason.filter({ hasText: 'P1' }).waitFor({ timeout: 60_000 });
  assert.match((await reason.textContent()).trim(), /^没有正利润的 P1 产物：最好的是「.+」，每颗行星每小时 -[\d.]+ ISK$/);
  await reason.scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('planetary-planner-empty.png') });
  await page.getByRole('button', { name: 'P4', exact: true }).click();
  assert.deepEqual(page.errors, []);
  await page.close();
});
