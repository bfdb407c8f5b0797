// The fitting page in Chromium against the program in serve mode with the fixture static data and the engine's
// two data files: the engine loads in the page, a ship is picked, modules come from the item browser by market
// group and by search, a charge is loaded, the numbers follow, and a fit goes out and comes back as EFT text.
import assert from 'node:assert/strict';
import { artifactPath, enterServer, loadFitImport, startMarketJourney, test } from '../harness.mjs';

const { orvelle, browser } = await startMarketJourney('fit', { prices: () => null });

const keyValue = (page, key) => page.locator(`[data-key="${key}"] .fit-key__value`).textContent();
const resources = (page) => page.locator('[data-card="resources"]').innerText();

async function waitForChange(page, key, before) {
  await page.waitForFunction(
    ([k, b]) => document.querySelector(`[data-key="${k}"] .fit-key__value`)?.textContent !== b,
    [key, before],
    { timeout: 10_000 },
  );
}

test('a ship is fitted from the browser, saved, and copied out and pasted back as EFT text', async () => {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(orvelle.url).origin });
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();

  // The engine is ready when the left column shows its tabs and the first numbers arrive.
  await page.locator('.fit-tabs').waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => document.querySelector('[data-key="ehp"] .fit-key__value')?.textContent !== '—', null, { timeout: 15_000 });
  assert.equal((await page.locator('[data-test="ship-name"]').textContent()).trim(), '裂谷级');
  assert.equal(await page.locator('.fit-name').inputValue(), '未命名配置');
  await page.screenshot({ path: artifactPath('fit-start.png') });

  // The picker: the Ishtar, then back to the Rifter.
  await page.locator('[data-test="ship-card"]').click();
  await page.locator('[data-test="ship-picker"] .cell[data-type-id="12005"]').click();
  await page.locator('[data-test="ship-name"]', { hasText: '伊什塔级' }).waitFor();
  await page.screenshot({ path: artifactPath('fit-ishtar.png') });
  await page.locator('[data-test="ship-card"]').click();
  await page.locator('[data-test="ship-picker"] .cell[data-type-id="587"]').click();
  await page.locator('[data-test="ship-name"]', { hasText: '裂谷级' }).waitFor();
  await page.locator('[data-rack="high"] [data-test="slot"]').first().waitFor();

  // High slot 1 is selected on its own; the autocannon is found through its market groups.
  await page.locator('.fit-browser__title', { hasText: '高槽装备' }).waitFor();
  const cpuBefore = await resources(page);
  for (const group of ['舰船装备', '炮台和发射器', '射弹炮台', '自动加农炮', '小型']) {
    await page.locator('[data-test="browser-categories"] .cat', { hasText: group }).click();
  }
  await page.locator('[data-test="browser-rows"] .row[data-type-id="486"]').click();
  const firstHigh = page.locator('[data-rack="high"] [data-test="slot"]').first();
  await firstHigh.locator('.fit-slot__name', { hasText: '200mm自动加农炮 I' }).waitFor();
  await page.waitForFunction((b) => document.querySelector('[data-card="resources"]')?.innerText !== b, cpuBefore, { timeout: 10_000 });

  // Its charge: the chip offers ammunition, the browser lists it, the damage appears.
  const dpsBefore = await keyValue(page, 'dps');
  await firstHigh.locator('.fit-charge', { hasText: '装填弹药' }).click();
  await page.locator('.fit-browser__title', { hasText: '选择弹药' }).waitFor();
  await page.locator('[data-test="browser-rows"] .row[data-type-id="185"]').click();
  await firstHigh.locator('.fit-charge', { hasText: '电磁脉冲弹 S' }).waitFor();
  await waitForChange(page, 'dps', dpsBefore);
  assert.ok(Number((await keyValue(page, 'dps')).replace(/,/g, '')) > 0);
  await page.screenshot({ path: artifactPath('fit-autocannon.png') });

  // A low slot by search: the damage control raises the effective hit points.
  const ehpBefore = await keyValue(page, 'ehp');
  await page.locator('[data-rack="low"] [data-test="slot"]').first().click();
  await page.locator('.fit-browser__title', { hasText: '低槽装备' }).waitFor();
  await page.locator('[data-test="browser-search"]').fill('损伤控制');
  await page.locator('[data-test="browser-rows"] .row[data-type-id="2048"]').click();
  await page.locator('[data-rack="low"] .fit-slot__name', { hasText: '损伤控制 II' }).waitFor();
  await waitForChange(page, 'ehp', ehpBefore);
  assert.ok(Number((await keyValue(page, 'ehp')).replace(/,/g, '')) > Number(ehpBefore.replace(/,/g, '')));
  await page.screenshot({ path: artifactPath('fit-fitted.png') });

  // Saved under the server's key; "载入" is offered now.
  await page.locator('.fit-name').fill('巡逻裂谷');
  await page.locator('.fit-actions .btn', { hasText: '保存' }).click();
  await page.locator('[data-test="toast"]', { hasText: '配置已保存' }).waitFor();
  const saved = JSON.parse(await page.evaluate(() => localStorage.getItem('orvelle.fit.saved')));
  assert.equal(saved.length, 1);
  assert.equal(saved[0].name, '巡逻裂谷');
  assert.equal(saved[0].racks.high[0].charge_type_id, 185);
  assert.equal(await page.locator('.fit-actions .btn', { hasText: '载入' }).isDisabled(), false);

  // Copied out as EFT.
  await page.locator('.fit-actions .btn', { hasText: '复制装配' }).click();
  await page.locator('[data-test="toast"]', { hasText: '装配文本已复制' }).waitFor();
  const eft = await page.evaluate(() => navigator.clipboard.readText());
  assert.match(eft, /^\[Rifter, 巡逻裂谷\]/);
  assert.match(eft, /Damage Control II/);
  assert.match(eft, /200mm AutoCannon I, EMP S/);

  // Pasted back with Chinese names, a drone stack and an afterburner.
  await page.locator('.fit-actions .btn', { hasText: '导入装配' }).click();
  await page.locator('[data-test="eft-text"]').fill('[裂谷级, 导入的裂谷]\n损伤控制 I\n\n1MN Afterburner I\n\n200mm AutoCannon I, EMP S\n200mm AutoCannon I, EMP S\n\n\nWarrior I x2\n');
  await loadFitImport(page);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('.fit-name').inputValue(), '导入的裂谷');
  assert.equal(await page.locator('[data-rack="high"] .fit-slot__name', { hasText: '200mm自动加农炮 I' }).count(), 2);
  await page.locator('[data-rack="medium"] .fit-slot__name', { hasText: '1MN加力燃烧器 I' }).waitFor();
  await page.locator('[data-rack="low"] .fit-slot__name', { hasText: '损伤控制 I' }).waitFor();
  await page.locator('.fit-tab', { hasText: '无人机 1' }).click();
  await page.locator('[data-test="drone"]', { hasText: '武士 I × 2' }).waitFor();
  await page.screenshot({ path: artifactPath('fit-imported.png') });

  // The imported fit is the server's document in storage.
  const docs = JSON.parse(await page.evaluate(() => localStorage.getItem('orvelle.fit.docs')));
  assert.equal(docs.tranquility.name, '导入的裂谷');
  assert.deepEqual(docs.tranquility.drones, [{ type_id: 2486, quantity: 2 }]);

  assert.deepEqual(page.errors, []);
});
