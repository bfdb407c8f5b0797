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
    await page.locator('[data-test="save-planet"]').click();
    await page.locator('[data-test="info"]', { hasText: '✓ 已保存行星配置' }).waitFor({ timeout: 10_000 });
    assert.equal(await page.locator('[data-test="error"]').count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
  const kept = await command('list_planets', {});
  assert.deepEqual(kept.value.map((p) => p.runs), [0, 0]);
});
