// The planetary view's characters, planner and layout tabs in Chromium against the program in serve mode, on
// the tests' static data with prices from a mock on 127.0.0.1: a character and a planet added and edited, the
// planet filled to its capacity, a plan on free slots applied without touching the existing planets, and the
// layout preview following a change of product and level.
import assert from 'node:assert/strict';
import { answerAsks, artifactPath, enterServer, ipcCommand, startMarketJourney, test } from '../harness.mjs';
import { characterRecord, planetRecord } from '../planetary_records.mjs';

// The P4 product sells far above its inputs, so the planner has something worth assigning.
const BROADCAST_NODE = 2867;
const prices = (id) =>
  id === BROADCAST_NODE ? { buy: 9_000_000, sell: 10_000_000, buyVolume: 50, sellVolume: 80 } : { buy: 100, sell: 120, buyVolume: 5000, sellVolume: 8000 };

const { orvelle, browser } = await startMarketJourney('planetary_plans', { prices });
const command = (name, args) => ipcCommand(orvelle, name, args);

test('characters and planets are kept, a plan on free slots is applied and the layout follows its settings', async () => {
  // A character seeded with one planet of its own, which a plan on free slots must leave as it is.
  const other = await command('upsert_character', { character: characterRecord('乙号', 2) });
  assert.ok(other.ok, JSON.stringify(other.value));
  const old = await command('upsert_planet', { planet: planetRecord(other.value, '乙号 - 旧星', 'Lava', BROADCAST_NODE) });
  assert.ok(old.ok, JSON.stringify(old.value));

  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: orvelle.origin });
  const page = await browser.newPage();
  const dialogs = await answerAsks(page);
  const applyBodies = [];
  page.on('request', (r) => {
    if (r.url().includes('/ipc/apply_planetary_allocation')) applyBodies.push(JSON.parse(r.postData()));
  });

  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('[data-tab="characters"]').click();
  const tab = page.locator('[data-test="characters-tab"]');
  await tab.waitFor({ timeout: 15_000 });
  const info = page.locator('[data-test="info"]');

  // A new character through the form.
  await page.locator('[data-test="new-character"]').click();
  const form = page.locator('[data-test="character-form"]');
  await form.locator('[data-test="character-name"]').fill('  甲号 ');
  await form.locator('select').first().selectOption('3');
  assert.match(await form.textContent(), /可殖民行星数 = 1 \+ 统筹等级 = 4 颗/);
  await page.locator('[data-test="save-character"]').click();
  await info.filter({ hasText: '✓ 已新增角色' }).waitFor({ timeout: 15_000 });
  const selected = await page.locator('[data-test="character-select"]').evaluate((s) => s.options[s.selectedIndex].text);
  assert.equal(selected, '甲号');
  await page.locator('[data-test="colonies"]', { hasText: '可殖民 4 颗 · 已用 0 颗' }).waitFor({ timeout: 15_000 });

  // A new planet: the editor starts on the P4 product and fills its runs to the capacity.
  await page.locator('[data-test="new-planet"]').click();
  const editor = page.locator('[data-test="planet-editor"]');
  assert.match(await editor.locator('h3').textContent(), /新增行星/);
  assert.equal(await editor.locator('[data-test="editor-name"]').inputValue(), '甲号 - 行星1');
  await editor.locator('[data-test="editor-preview"]').waitFor({ timeout: 15_000 });
  await editor.locator('[data-test="editor-max-runs"]').click();
  await info.filter({ hasText: '已填入容量上限：' }).waitFor();
  const maxRuns = Number(await editor.locator('[data-test="editor-runs"]').inputValue());
  assert.ok(maxRuns > 1, `capacity runs ${maxRuns}`);
  await editor.locator('[data-test="editor-runs"]').fill('1');
  await page.locator('[data-test="save-planet"]').click();
  await info.filter({ hasText: '✓ 已保存行星配置' }).waitFor({ timeout: 15_000 });
  const rows = page.locator('[data-test="planet-row"]');
  await rows.first().waitFor();
  assert.equal(await rows.count(), 1);
  assert.match(await rows.first().textContent(), /甲号 - 行星1/);
  await page.screenshot({ path: artifactPath('planetary-characters-added.png'), fullPage: true });

  // Editing it: a new name.
  await rows.first().click();
  await page.locator('[data-test="edit-planet"]').click();
  assert.match(await editor.locator('h3').textContent(), /编辑行星投料/);
  await editor.locator('[data-test="editor-name"]').fill('甲号 - 主星');
  await page.locator('[data-test="save-planet"]').click();
  await page.locator('[data-test="planet-row"]', { hasText: '甲号 - 主星' }).waitFor({ timeout: 15_000 });

  // Filled to its maximum in one click: the runs become the capacity's and the top-up plan starts anew.
  await page.locator('[data-test="fill-planet"]').click();
  await info.filter({ hasText: `一键填料完成：「甲号 - 主星」补满 ${maxRuns} 流程 · 本批 ` }).waitFor({ timeout: 15_000 });
  assert.equal((await page.locator('[data-test="planet-runs"]').first().textContent()).trim(), String(maxRuns));
  assert.equal((await page.locator('[data-test="used-runs"]').textContent()).trim(), `0 / ${maxRuns} 流程`);
  await page.locator('[data-test="copy-cn"]').click();
  await info.filter({ hasText: `已复制「甲号 - 主星」填料清单：` }).waitFor();
  await page.screenshot({ path: artifactPath('planetary-characters-filled.png'), fullPage: true });

  // The planner: both characters take part; a plan on free slots only.
  await page.locator('[data-tab="planner"]').click();
  await page.locator('[data-test="plan-cards"]').waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('[data-test="char-chip"]').count(), 2);
  const replanned = page.waitForResponse((r) => r.url().includes('/ipc/plan_planetary_allocation'), { timeout: 20_000 });
  await page.locator('[data-test="reassign"]').uncheck();
  await replanned;
  await page.locator('[data-test="plan-character"]').first().waitFor();
  await page.locator('[data-test="replan"]', { hasText: '重新生成方案' }).waitFor();
  await page.screenshot({ path: artifactPath('planetary-planner.png'), fullPage: true });

  await page.locator('[data-test="apply"]').click();
  await info.filter({ hasText: '✓ 已布置 ' }).waitFor({ timeout: 20_000 });
  const consent = dialogs.at(-1).message;
  assert.match(consent, /^将把 2 个角色、共 \d+ 颗行星按方案写入当前服务器。\n\n· 多出来的旧行星不会自动删除\n\n继续布置吗？$/);
  assert.equal(applyBodies.length, 1);
  assert.equal(applyBodies[0].req.allow_reassign, false);
  assert.equal(applyBodies[0].req.reuse_existing, true);
  const applied = (await info.textContent()).trim();
  const m = /^✓ 已布置 (\d+) 颗行星 · 新建 (\d+) · 改写 0 · 2 颗旧行星未参与方案（保留）$/.exec(applied);
  assert.ok(m, applied);
  assert.equal(m[1], m[2]);
  await page.screenshot({ path: artifactPath('planetary-planner-applied.png'), fullPage: true });

  // The existing planets are as they were, and the characters tab lists the new ones beside them.
  const kept = await command('list_planets', { characterId: other.value });
  assert.ok(kept.value.some((p) => p.name === '乙号 - 旧星' && p.runs === 1));
  await page.locator('[data-tab="characters"]').click();
  await page.locator('[data-test="planet-row"]', { hasText: '甲号 - 主星' }).waitFor({ timeout: 15_000 });
  assert.ok((await page.locator('[data-test="planet-row"]').count()) > 1);
  await page.screenshot({ path: artifactPath('planetary-characters-after-plan.png'), fullPage: true });

  // The layout preview follows the product and the command-centre level.
  await page.locator('[data-tab="layout"]').click();
  const preview = page.locator('[data-test="layout-preview"]');
  await preview.waitFor({ timeout: 15_000 });
  await preview.locator('h3', { hasText: '5 级指挥中心' }).waitFor();
  assert.ok((await page.locator('[data-test="layout-entry"]').count()) > 1);
  await page.screenshot({ path: artifactPath('planetary-layout.png'), fullPage: true });
  const p1 = await page.locator('[data-test="layout-product"] optgroup[label="P1"] option').first().getAttribute('value');
  const asked = page.waitForRequest((r) => r.url().includes('/ipc/preview_planet_layout') && JSON.parse(r.postData()).req.product_type_id === Number(p1));
  await page.locator('[data-test="layout-product"]').selectOption(p1);
  const req = JSON.parse((await asked).postData()).req;
  assert.equal(req.extractor_heads, 10);
  await page.locator('[data-test="layout-heads"]').waitFor();
  await preview.locator('.tier-tag', { hasText: 'P1' }).first().waitFor({ timeout: 15_000 });
  await page.locator('[data-test="layout-cc"]').selectOption('3');
  await preview.locator('h3', { hasText: '3 级指挥中心' }).waitFor({ timeout: 15_000 });
  await page.screenshot({ path: artifactPath('planetary-layout-p1.png'), fullPage: true });

  assert.deepEqual(page.errors, []);
});
