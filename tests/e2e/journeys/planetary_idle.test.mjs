// Idle planets in Chromium against the program in serve mode on the tests' static data, prices from a mock on
// 127.0.0.1: two Broadcast Node planets saved with runs 0 make nothing, so the overview gives no balance
// verdict; a negative run count is read as 0 by the planet editor, with its note, and refused by the command,
// in Chinese.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';
import { characterRecord, planetRecord } from '../planetary_records.mjs';

const BROADCAST_NODE = 2867;
const { orvelle, browser } = await startMarketJourney('planetary_idle');
const command = (name, args) => ipcCommand(orvelle, name, args);

test('idle P4 planets make nothing and get no balance verdict', async () => {
  const owner = await command('upsert_character', { character: characterRecord('甲号', 3) });
  assert.ok(owner.ok, JSON.stringify(owner.value));
  for (const name of ['甲号 - 纳米一', '甲号 - 纳米二']) {
    const saved = await command('upsert_planet', { planet: { ...planetRecord(owner.value, name, 'Barren', BROADCAST_NODE), runs: 0 } });
    assert.ok(saved.ok, JSON.stringify(saved.value));
  }
  const dashboard = await command('get_planetary_dashboard', { regionId: 10000002 });
  assert.ok(dashboard.ok, JSON.stringify(dashboard.value));
  assert.equal(dashboard.value.total_p4_output, 0);
  assert.deepEqual(dashboard.value.balance.values, []);
  assert.equal(dashboard.value.balance.level, 'no_data');
  assert.ok(!dashboard.value.alerts.some((a) => a.includes('均衡') || a.includes('⚠ ⚠')), JSON.stringify(dashboard.value.alerts));

  const refused = await command('upsert_planet', { planet: { ...planetRecord(owner.value, '甲号 - 负数', 'Barren', BROADCAST_NODE), runs: -1 } });
  assert.equal(refused.ok, false);
  assert.equal(refused.value, '流程数不能为负数（收到 -1）');
  const balance = await command('analyze_p4_balance', { req: { values: [-1, 1] } });
  assert.equal(balance.ok, false);
  assert.equal(balance.value, '产出不能为负数：第 1 个值为 -1');

  for (const [i, size] of [{ width: 1500, height: 940 }, { width: 1100, height: 700 }].entries()) {
    const page = await browser.newPage();
    await page.setViewportSize(size);
    if (i === 0) await enterServer(page, orvelle);
    else await openShell(page, orvelle);
    await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
    await page.locator('[data-tab="overview"]').click();
    const advice = page.locator('[data-test="balance-advice"]', { hasText: '还没有在产的 P4 行星' });
    await advice.waitFor({ timeout: 20_000 });
    const cv = page.locator('[data-test="cv-card"]');
    assert.equal((await cv.locator('b').textContent()).trim(), '—');
    assert.doesNotMatch(await page.locator('.overview').innerText(), /各行星产出均衡|明显失衡/);
    await page.screenshot({ path: artifactPath(`planetary-idle-overview-${size.width}.png`) });

    // The editor reads a negative run count as 0 (idle), says so beside the field, and saves what it shows.
    await page.locator('[data-tab="characters"]').click();
    const rows = page.locator('[data-test="planet-row"]');
    await rows.first().waitFor({ timeout: 15_000 });
    assert.match(await rows.first().locator('[data-test="planet-runs"]').textContent(), /^\s*0\s*$/);
    await rows.first().click();
    // An idle planet needs no feed: its rounds say nothing rather than the largest number there is.
    const needs = page.locator('[data-test="characters-tab"] table', { hasText: '可撑轮数' });
    await needs.waitFor({ timeout: 10_000 });
    const roundsCells = await needs.locator('tbody tr td:nth-child(8)').allInnerTexts();
    assert.ok(roundsCells.length > 0 && roundsCells.every((t) => t.trim() === '—'), JSON.stringify(roundsCells));
    await page.locator('[data-test="edit-planet"]').click();
    const editor = page.locator('[data-test="planet-editor"]');
    const runs = editor.locator('[data-test="editor-runs"]');
    await runs.fill('-3');
    await runs.press('Tab');
    const note = editor.locator('[data-test="num-note"]');
    await note.waitFor({ timeout: 10_000 });
    assert.match(await note.textContent(), /^-3 低于下限，按 0 计算/);
    assert.equal(await runs.inputValue(), '0');
    assert.ok(await note.isVisible());
    await page.screenshot({ path: artifactPath(`planetary-idle-editor-${size.width}.png`) });
    // The first press after the guard changed the figure saves nothing and puts the focus back on the field;
    // the next press saves what the field shows.
    await page.locator('[data-test="save-planet"]').click();
    assert.ok(await editor.isVisible());
    assert.equal(await runs.evaluate((el) => el === document.activeElement), true);
    assert.equal(await page.locator('[data-test="info"]').count(), 0);
    await page.locator('[data-test="save-planet"]').click();
    await page.locator('[data-test="info"]', { hasText: '✓ 已保存行星配置' }).waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('[data-test="error"]').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  const kept = await command('list_planets', {});
  assert.deepEqual(kept.value.map((p) => p.runs), [0, 0]);
});

// Typed and saved with one press: the guard corrects the figure as the press leaves the field, and the click
// that follows must not save a value the player never saw. Nothing is saved and the note shows; the next
// press saves 1,000,000, the figure the field then shows. Pressing Enter on the button does the same.
test('a figure the guard changed is never saved unseen', async () => {
  const owner = await command('upsert_character', { character: characterRecord('乙号', 3) });
  assert.ok(owner.ok, JSON.stringify(owner.value));
  const saved = await command('upsert_planet', { planet: { ...planetRecord(owner.value, '乙号 - 纳米', 'Barren', BROADCAST_NODE), runs: 5 } });
  assert.ok(saved.ok, JSON.stringify(saved.value));
  const runsOf = async () => (await command('list_planets', { characterId: owner.value })).value[0].runs;

  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('[data-tab="characters"]').click();
  const pick = page.locator('[data-test="character-select"]');
  await pick.waitFor({ timeout: 15_000 });
  await pick.selectOption(String(owner.value));
  const row = page.locator('[data-test="planet-row"]', { hasText: '乙号 - 纳米' });
  await row.waitFor({ timeout: 15_000 });
  await row.click();
  await page.locator('[data-test="edit-planet"]').click();
  const editor = page.locator('[data-test="planet-editor"]');
  const runs = editor.locator('[data-test="editor-runs"]');
  const rounds = [
    { typed: '1000001', how: 'click', shown: '1000000', note: /超过上限，按 1,000,000 计算/, before: 5, after: 1_000_000 },
    { typed: '-3', how: 'Enter', shown: '0', note: /低于下限，按 0 计算/, before: 1_000_000, after: 0 },
  ];
  for (const r of rounds) {
    await runs.fill(r.typed);
    if (r.how === 'click') await page.locator('[data-test="save-planet"]').click();
    else {
      await runs.press('Tab');
      await page.locator('[data-test="save-planet"]').press('Enter');
    }
    const note = editor.locator('[data-test="num-note"]');
    await note.waitFor({ timeout: 10_000 });
    assert.match(await note.textContent(), r.note);
    assert.equal(await runs.inputValue(), r.shown);
    assert.ok(await editor.isVisible(), `${r.how}: the editor closed on the first press`);
    assert.equal(await runsOf(), r.before, `${r.how}: saved on the first press`);
    await page.screenshot({ path: artifactPath(`planetary-guarded-save-${r.how}.png`) });
    if (r.how === 'click') await page.locator('[data-test="save-planet"]').click();
    else await page.locator('[data-test="save-planet"]').press('Enter');
    await page.locator('[data-test="info"]', { hasText: '✓ 已保存行星配置' }).waitFor({ timeout: 10_000 });
    assert.equal(await runsOf(), r.after);
    await row.click();
    await page.locator('[data-test="edit-planet"]').click();
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
