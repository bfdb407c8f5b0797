// One task by the keyboard alone, in Chromium against the program in serve mode with the fixture static data:
// a server is picked at the gate with Enter, a paste is previewed in the import dialog, a product is picked
// from the invention planner's search list with the arrow keys and the settings tabs are moved by the arrows;
// in the planetary view a P1 stock is set in the stock-out guard and applied to every P1, the confirmation
// answered by the keys. After each action the focus is on a control of the page, never on the document body.
import assert from 'node:assert/strict';
import { artifactPath, ipcCommand, openShell, startMarketJourney, test } from '../harness.mjs';
import { characterRecord, planetRecord } from '../planetary_records.mjs';

const { orvelle, browser } = await startMarketJourney('keyboard');
const command = async (name, args) => {
  const r = await ipcCommand(orvelle, name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
};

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

  // The warehouse, its import dialog and 解析预览 with Enter: the focus goes on to the preview itself, so a quick
  // second Enter, or a third on the preview, imports nothing.
  const warehouse = page.locator('.side-nav .nav-item', { hasText: '仓库' });
  await warehouse.focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="open-import"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="open-import"]').focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="paste"]').waitFor();
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'paste');
  await page.keyboard.insertText('Tritanium\t1000');
  const stock = async () => JSON.stringify((await command('get_item_inventory', { regionId: 10000002, withPrice: false })).items);
  const stored = await stock();
  await page.getByRole('button', { name: '解析预览' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForTimeout(200);
  await page.keyboard.press('Enter');
  await page.locator('[data-test="import-confirm"]').waitFor({ timeout: 15_000 });
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'preview-summary');
  await page.keyboard.press('Enter');
  await page.waitForTimeout(500);
  assert.equal(await page.locator('[data-test="import-confirm"]').count(), 1, 'an Enter left the preview');
  assert.equal(await stock(), stored, 'an Enter after 解析预览 imported the paste');
  // 返回修改 by keyboard: back in the text box, the paste kept.
  await page.getByRole('button', { name: '返回修改' }).focus();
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

// Presses `key` until `predicate` holds for the focused element, at most `limit` times.
async function pressUntil(page, key, predicate, limit = 40) {
  for (let i = 0; i < limit; i += 1) {
    if (await page.evaluate(predicate)) return;
    await page.keyboard.press(key);
  }
  assert.ok(await page.evaluate(predicate), `${key} ×${limit} never got there; the focus is on ${await focusOf(page)}`);
}

test('a P1 stock set in the stock-out guard and applied to every P1 by the keyboard alone', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  const owner = await command('upsert_character', { character: characterRecord('键盘号', 4) });
  await command('upsert_planet', { planet: planetRecord(owner, '键盘号 - 行星1', 'Barren', 2867) });
  const kinds = (await command('get_planetary_warehouse', { regionId: 10000002, withPrice: false })).rows.length;
  assert.ok(kinds >= 2, `${kinds} P1 kinds`);

  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).focus();
  await page.keyboard.press('Enter');
  const guardTab = page.locator('[role="tab"][data-tab="warehouse"]');
  await guardTab.waitFor({ timeout: 30_000 });
  await guardTab.focus();
  await page.keyboard.press('Enter');
  await page.locator('[data-test="guard-rows"] [data-test="stock-value"]').first().waitFor({ timeout: 30_000 });

  // Tab reaches a stock cell; Enter opens its field there.
  await pressUntil(page, 'Tab', () => document.activeElement?.dataset.test === 'stock-value');
  const typeId = await page.evaluate(() => document.activeElement.closest('tr').dataset.type);
  await page.keyboard.press('Enter');
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'stock-input');
  // Escape closes it unsaved, the focus back on the cell.
  await page.keyboard.press('Escape');
  await waitForFocus(page, (id) => document.activeElement?.dataset.test === 'stock-value' && document.activeElement.closest('tr').dataset.type === id, typeId);

  await page.keyboard.press('Enter');
  await waitForFocus(page, () => document.activeElement?.dataset.test === 'stock-input');
  await page.keyboard.press('Control+A');
  await page.keyboard.type('300');
  // Back to the editing bar's 套用到全部; Enter asks, and the question opens on 取消.
  await pressUntil(page, 'Shift+Tab', () => document.activeElement?.textContent.trim() === '套用到全部');
  await page.keyboard.press('Enter');
  await page.locator('.ask-dialog').waitFor({ timeout: 10_000 });
  await waitForFocus(page, () => document.activeElement?.dataset.answer === 'cancel');
  assert.equal(await page.locator('.ask-message').textContent(), `将全部 ${kinds} 种 P1 的库存都设为 300？`);
  await page.keyboard.press('Shift+Tab');
  await waitForFocus(page, () => document.activeElement?.dataset.answer === 'ok');
  await page.keyboard.press('Enter');
  await page.locator('[data-test="info"]', { hasText: `✓ 已套用到全部 ${kinds} 种 P1` }).waitFor({ timeout: 20_000 });
  // The bar with 套用到全部 is gone: the focus is back on the cell the field was opened from.
  await waitForFocus(page, (id) => document.activeElement?.dataset.test === 'stock-value' && document.activeElement.closest('tr').dataset.type === id, typeId);
  const stocks = await page.locator('[data-test="guard-rows"] [data-test="stock-value"]').allInnerTexts();
  assert.deepEqual(stocks.map((t) => t.trim()), Array(kinds).fill('300'));
  const stored = (await command('get_planetary_warehouse', { regionId: 10000002, withPrice: false })).rows;
  assert.deepEqual(stored.map((r) => r.stock), Array(kinds).fill(300));
  await page.screenshot({ path: artifactPath('keyboard-stock-guard.png'), fullPage: true });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Presses Enter on `button` while every command the page sends is held `holdMs`: the button says it is busy
// and keeps the focus, a second Enter sends nothing more, and `after` says where the focus is once it is done.
async function enterWhileHeld(page, button, after, afterArg, holdMs = 1500) {
  const sent = [];
  const hold = async (route) => {
    sent.push(new URL(route.request().url()).pathname.split('/').pop());
    await new Promise((resolve) => setTimeout(resolve, holdMs));
    await route.continue().catch(() => {});
  };
  // The label changes while it works: the button is held by its element, not by its name.
  const handle = await button.elementHandle();
  const focused = () => handle.evaluate((el) => el === document.activeElement);
  await page.route('**/ipc/**', hold);
  await handle.focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction((el) => el.getAttribute('aria-busy') === 'true', handle, { timeout: 5_000 });
  assert.equal(await focused(), true, `busy, the focus is on ${await focusOf(page)}`);
  const first = sent[0];
  const count = () => sent.filter((name) => name === first).length;
  const before = count();
  await page.keyboard.press('Enter');
  await page.keyboard.press('Enter');
  assert.equal(await focused(), true, `busy, the focus is on ${await focusOf(page)}`);
  await page.unroute('**/ipc/**', hold);
  await page.waitForFunction((el) => !el.isConnected || el.getAttribute('aria-busy') !== 'true', handle, { timeout: 20_000 });
  assert.equal(count(), before, `${first} was sent again while the button worked`);
  await waitForFocus(page, after, afterArg);
}

test('a button that works keeps the focus and ignores Enter until it is done', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  const owner = await command('upsert_character', { character: characterRecord('忙碌号', 4) });
  await command('upsert_planet', { planet: planetRecord(owner, '忙碌号 - 行星1', 'Barren', 2867) });
  const onItself = (text) => document.activeElement?.textContent.trim() === text;

  // The warehouse's paste: 解析预览 holds the focus, then hands it to the preview, never to 取消 nor the import.
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Tritanium\t1000\nPyerite\t500');
  await enterWhileHeld(page, page.getByRole('button', { name: '解析预览' }), () => document.activeElement?.dataset.test === 'preview-summary');
  await page.keyboard.press('Escape');
  await page.locator('.import-dialog').waitFor({ state: 'detached', timeout: 10_000 });

  // 刷新行情, 刷新看板 and 重新生成方案 keep it on themselves.
  await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
  await enterWhileHeld(page, page.getByRole('button', { name: '刷新行情' }), onItself, '刷新行情');
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('.tabs [data-tab="warehouse"]').click();
  await enterWhileHeld(page, page.getByRole('button', { name: '刷新看板' }), onItself, '刷新看板');
  await page.locator('.tabs [data-tab="planner"]').click();
  await enterWhileHeld(page, page.locator('[data-test="replan"]'), () => document.activeElement?.dataset.test === 'replan');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Every declared role of every view, found on the page. Tablists and radiogroups: named, one stop of Tab, and
// the arrow keys move to another member and choose it. A drop-down list (combobox): named, ArrowDown opens a
// named list and points at an option, Escape closes it. A toggle (aria-pressed) turns on by Enter; a disclosure
// (aria-expanded) opens and closes by Enter. Each is left as it was found.
test('every tab, radio group, list, toggle and disclosure of every view works from the keyboard', { timeout: 300_000 }, async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  const routes = await page.evaluate(() => [...document.querySelectorAll('.side-nav a[href^="#/"], .side-nav .nav-item[data-path]')].map((a) => a.getAttribute('href')?.slice(1) ?? a.dataset.path));
  const failures = [];
  let groups = 0;
  const sweep = async (at) => {
    const found = await page.evaluate(() => {
      const out = [];
      for (const [role, member, chosen] of [['tablist', 'tab', 'aria-selected'], ['radiogroup', 'radio', 'aria-checked']]) {
        document.querySelectorAll(`[role="${role}"]`).forEach((group, index) => {
          if (group.closest('[inert]') || !group.getClientRects().length) return;
          group.dataset.sweep = `${role}-${index}`;
          const members = [...group.querySelectorAll(`[role="${member}"]`)].filter((m) => !m.disabled);
          out.push({
            key: group.dataset.sweep,
            role,
            member,
            chosen,
            named: Boolean(group.getAttribute('aria-label') || group.getAttribute('aria-labelledby')),
            manual: group.dataset.activation === 'manual',
            stops: members.filter((m) => m.tabIndex >= 0).length,
            count: members.length,
          });
        });
      }
      return out;
    });
    for (const g of found) {
      groups += 1;
      const where = `${at} ${g.role}#${g.key}`;
      if (!g.named) failures.push(`${where}: no name`);
      if (g.stops !== 1) failures.push(`${where}: ${g.stops} Tab stops`);
      if (g.count < 2) continue;
      const moved = await page.evaluate(async ({ key, member, chosen, manual }) => {
        const group = document.querySelector(`[data-sweep="${key}"]`);
        const members = () => [...group.querySelectorAll(`[role="${member}"]`)].filter((m) => !m.disabled);
        const start = members().find((m) => m.tabIndex >= 0) ?? members()[0];
        start.focus();
        const press = (k) => document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
        const wait = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 30)));
        const from = members().indexOf(start);
        press('ArrowRight');
        const next = members()[(from + 1) % members().length];
        // A view may mark its choice once what the choice loads has come: up to two seconds.
        for (let i = 0; i < (manual ? 1 : 40) && next?.getAttribute(chosen) !== 'true'; i += 1) await wait();
        const result = { focused: document.activeElement === next, chosen: next?.getAttribute(chosen) === 'true' };
        // Back where it was, so the page is left as found.
        press(from === 0 ? 'Home' : 'ArrowLeft');
        await wait();
        return result;
      }, g);
      if (!moved.focused) failures.push(`${where}: ArrowRight does not move the focus to the next ${g.member}`);
      if (moved.chosen === g.manual) failures.push(`${where}: ArrowRight ${g.manual ? 'chooses' : 'does not choose'} the ${g.member} it moves to`);
    }
  };
  const kinds = new Set();
  // The controls with a state of their own, up to two of each kind per page, each marked to be found again.
  const controls = () =>
    page.evaluate(() => {
      // Marks of the page before are taken away: an element kept across pages (the navigation) would be found twice.
      document.querySelectorAll('[data-role-sweep], [data-role-sweep-on]').forEach((el) => {
        delete el.dataset.roleSweep;
        delete el.dataset.roleSweepOn;
      });
      const seen = new Map();
      const out = [];
      const visible = (el) => !el.closest('[inert]') && el.getClientRects().length > 0 && !el.disabled && el.getAttribute('aria-disabled') !== 'true';
      document.querySelectorAll('[role="combobox"], [aria-pressed="false"], [aria-expanded]').forEach((el, index) => {
        if (!visible(el)) return;
        const kind = el.getAttribute('role') === 'combobox' ? 'combobox' : el.hasAttribute('aria-pressed') ? 'toggle' : 'disclosure';
        const sign = `${kind}|${el.className}`;
        if ((seen.get(sign) ?? 0) >= 2) return;
        seen.set(sign, (seen.get(sign) ?? 0) + 1);
        el.dataset.roleSweep = String(index);
        // A toggle in a row of toggles (a tier, a range): what was on before, to be pressed again afterwards.
        const on = el.parentElement ? [...el.parentElement.children].find((c) => c.getAttribute('aria-pressed') === 'true') : null;
        if (on) on.dataset.roleSweepOn = String(index);
        out.push({ id: String(index), kind, name: (el.getAttribute('aria-label') || el.textContent || '').trim().slice(0, 16), hadOn: Boolean(on) });
      });
      return out;
    });
  const state = (id) =>
    page.evaluate((key) => {
      const el = document.querySelector(`[data-role-sweep="${key}"]`);
      const list = el?.getAttribute('aria-controls') ? document.getElementById(el.getAttribute('aria-controls')) : null;
      const pointed = el?.getAttribute('aria-activedescendant');
      return {
        there: Boolean(el),
        focused: document.activeElement === el,
        named: Boolean(el && (el.getAttribute('aria-label') || el.labels?.length || el.textContent.trim())),
        pressed: el?.getAttribute('aria-pressed'),
        expanded: el?.getAttribute('aria-expanded'),
        listNamed: Boolean(list && (list.getAttribute('aria-label') || list.getAttribute('aria-labelledby'))),
        pointsAtOption: Boolean(pointed && list?.querySelector(`#${CSS.escape(pointed)}[role="option"]`)),
      };
    }, id);
  const focusOn = (id) => page.evaluate((key) => document.querySelector(`[data-role-sweep="${key}"]`)?.focus(), id);
  const checkControls = async (at) => {
    // Last first: a control that redraws what comes after it (the navigation's collapse button) is tried after
    // what it redraws.
    for (const c of (await controls()).reverse()) {
      const where = `${at} ${c.kind} "${c.name}"`;
      await focusOn(c.id);
      if (!(await state(c.id)).there) continue;
      if (!(await state(c.id)).focused) {
        failures.push(`${where}: cannot take the focus`);
        continue;
      }
      groups += 1;
      kinds.add(c.kind);
      if (c.kind === 'combobox') {
        if (!(await state(c.id)).named) failures.push(`${where}: no name`);
        await page.keyboard.press('ArrowDown');
        const open = await state(c.id);
        if (open.expanded !== 'true') failures.push(`${where}: ArrowDown does not open its list`);
        if (!open.listNamed) failures.push(`${where}: its list has no name`);
        if (!open.pointsAtOption) failures.push(`${where}: does not point at the highlighted option`);
        await page.keyboard.press('Escape');
        if ((await state(c.id)).expanded !== 'false') failures.push(`${where}: Escape does not close its list`);
      } else if (c.kind === 'toggle') {
        await page.keyboard.press('Enter');
        if ((await state(c.id)).pressed !== 'true') failures.push(`${where}: Enter does not turn it on`);
        // Back as it was: the toggle that was on in its row, or this one again.
        if (c.hadOn) await page.evaluate((key) => document.querySelector(`[data-role-sweep-on="${key}"]`)?.focus(), c.id);
        else await focusOn(c.id);
        await page.keyboard.press('Enter');
      } else {
        const before = (await state(c.id)).expanded;
        await page.keyboard.press('Enter');
        const after = await state(c.id);
        if (after.there && after.expanded === before) failures.push(`${where}: Enter leaves aria-expanded at ${before}`);
        if (after.there) {
          await focusOn(c.id);
          await page.keyboard.press('Enter');
        }
      }
    }
  };
  for (const route of routes) {
    await page.evaluate((path) => {
      window.location.hash = `#${path}`;
    }, route);
    await page.waitForTimeout(800);
    await sweep(route);
    await checkControls(route);
  }
  // The import's modes and its preview's pages.
  await page.evaluate(() => {
    window.location.hash = '#/warehouse';
  });
  await page.locator('[data-test="open-import"]').click();
  await sweep('/warehouse import');
  await page.keyboard.press('Escape');
  assert.ok(groups >= 8, `${groups} groups found`);
  assert.deepEqual([...kinds].sort(), ['combobox', 'disclosure', 'toggle']);
  assert.deepEqual(failures, [], `\n${failures.join('\n')}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});
