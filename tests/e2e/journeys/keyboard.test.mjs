// One task by the keyboard alone, in Chromium against the program in serve mode with the fixture static data:
// a server is picked at the gate with Enter, a paste is previewed in the import dialog, a product is picked
// from the invention planner's search list with the arrow keys and the settings tabs are moved by the arrows.
// After each action the focus is on a control of the page, never on the document body.
import assert from 'node:assert/strict';
import { artifactPath, startMarketJourney, test } from '../harness.mjs';

const { orvelle, browser } = await startMarketJourney('keyboard');

// Where the focus is: `body` when it dropped, else a short description of the focused control.
const focusOf = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body) return 'body';
    return `${el.tagName.toLowerCase()}${el.dataset.test ? `[${el.dataset.test}]` : ''} ${(el.textContent || el.getAttribute('aria-label') || '').trim().slice(0, 20)}`;
  });

async function waitForFocus(page, predicate, arg) {
  await page.waitForFunction(predicate, arg, { timeout: 15_000 }).catch(async () => {
    assert.fail(`the focus is on ${await focusOf(page)}`);
  });
}

test('a server card, the import preview, the planner\'s search list and the settings tabs by the keyboard alone', async () => {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  const card = page.locator('.gate-card[data-server="tranquility"]');
  await card.waitFor({ timeout: 45_000 });

  // The gate: Tab to the card, Enter. The shell comes and the focus is in it.
  await page.keyboard.press('Tab');
  for (let i = 0; i < 6 && !(await card.evaluate((el) => el === document.activeElement)); i += 1) await page.keyboard.press('Tab');
  assert.equal(await card.evaluate((el) => el === document.activeElement), true, `Tab never reached the card; at ${await focusOf(page)}`);
  await page.keyboard.press('Enter');
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await waitForFocus(page, () => Boolean(document.querySelector('.shell')?.contains(document.activeElement)));

  // The warehouse, its import dialog and 解析预览 with Enter: the focus goes on to the preview's action.
  const warehouse = page.locator('.side-nav .nav-item', { hasText: '仓库' });
  await warehouse.focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="open-import"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="open-import"]').focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="paste"]').waitFor();
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'paste');
  await page.keyboard.insertText('Tritanium\t1000');
  await page.getByRole('button', { name: '解析预览' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="import-confirm"]').waitFor({ timeout: 15_000 });
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'import-confirm');
  // 返回修改 by keyboard: back in the text box, the paste kept.
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Enter');
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'paste');
  assert.equal(await page.locator('[data-test="paste"]').inputValue(), 'Tritanium\t1000');
  await page.keyboard.press('Escape');
  await page.locator('.import-dialog').waitFor({ state: 'detached', timeout: 10_000 });
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'open-import');

  // The invention planner: ArrowDown from the search box into the list, Enter on a result, the focus back in
  // the box and the product picked.
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="mode-invention"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="mode-invention"]').focus();
  await page.keyboard.press('Enter');
  const search = page.locator('[data-test="inv-search"]');
  await search.waitFor({ timeout: 15_000 });
  await search.focus();
  await page.keyboard.insertText('Damage Control');
  await page.locator('[data-test="inv-hits"] button').first().waitFor({ timeout: 15_000 });
  await page.keyboard.press('ArrowDown');
  await waitForFocus(page, () => Boolean(document.querySelector('[data-test="inv-hits"]')?.contains(document.activeElement)));
  const picked = (await page.evaluate(() => document.activeElement.textContent)).trim();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="inv-hits"]').waitFor({ state: 'detached', timeout: 5_000 });
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'inv-search');
  assert.match(await page.locator('[data-test="inv-current"]').textContent(), new RegExp(picked.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));

  // The settings tabs: one stop of Tab, the arrows move and open the next tab.
  await page.locator('.settings-button').focus();
  await page.keyboard.press('Enter');
  const dialog = page.locator('.settings-dialog');
  await dialog.waitFor();
  await dialog.locator('[role="tab"][aria-selected="true"]').focus();
  assert.equal(await dialog.locator('[role="tab"][aria-selected="true"]').getAttribute('data-tab'), 'general');
  await page.keyboard.press('ArrowDown');
  await waitForFocus(page, () => document.activeElement?.getAttribute('role') === 'tab' && document.activeElement.dataset.tab === 'appearance');
  assert.equal(await dialog.locator('[role="tab"][aria-selected="true"]').getAttribute('data-tab'), 'appearance');
  assert.equal(await dialog.locator('[role="tabpanel"]').getAttribute('aria-labelledby'), 'settings-tab-appearance');
  await page.keyboard.press('Tab');
  await waitForFocus(page, () => document.activeElement?.getAttribute('role') !== 'tab' && Boolean(document.querySelector('[role="tabpanel"]')?.contains(document.activeElement)));
  await page.screenshot({ path: artifactPath('keyboard-settings-tabs.png') });
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached', timeout: 10_000 });
  assert.deepEqual(page.errors, []);
  await page.close();
});
