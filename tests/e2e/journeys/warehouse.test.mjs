// The warehouse in Chromium against the program in serve mode, on the tests' static-data subset with the
// game API's prices from a mock on 127.0.0.1: paste, preview, import, rows and value, undo, the rows before.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { animationsOver, artifactPath, axeFaults, enterServer, fixtureDatas, ipcCommand, launchBrowser, openShell, startOrvelle, test, THEMES } from '../harness.mjs';
import { mockSell, startEsiMock } from '../mocks.mjs';

const mock = await startEsiMock();
const orvelle = await startOrvelle({
  name: 'warehouse',
  datas: fixtureDatas(),
  env: { OVL_ESI_BASE_URL: mock.base, OVL_ESI_CN_BASE_URL: `${mock.base}/cn`, OVL_CEVE_MARKET_BASE_URL: mock.base },
});
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  mock.close();
});

const command = (name, args) => ipcCommand(orvelle, name, args);

const money = (v) => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

test('a paste is previewed, imported, valued and undone', async () => {
  // What the warehouse held before: 500 Pyerite, imported earlier.
  const earlier = await command('import_inventory', { text: 'Pyerite\t500', mode: 'sync' });
  assert.ok(earlier.ok, JSON.stringify(earlier.value));

  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('.warehouse [data-test="item-rows"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="item-rows"] tbody tr', { hasText: '类晶体胶矿' }).waitFor();
  await page.locator('[data-test="total-value"]', { hasText: money(500 * mockSell(35)) }).waitFor({ timeout: 15_000 });

  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Tritanium\t1000\t10 m3\nRifter Blueprint\t10\t20\t5\nNothing Such\t3');
  await page.getByRole('button', { name: '解析预览' }).click();
  const confirm = page.getByRole('button', { name: '确认导入（以本次粘贴为准）' });
  await confirm.waitFor({ timeout: 15_000 });
  const numbers = await page.locator('.import-dialog .numbers').textContent();
  assert.match(numbers, /解析行数\s*3/);
  assert.match(numbers, /物品\s*1 项/);
  assert.match(numbers, /蓝图\s*1 项/);
  assert.match(numbers, /未匹配\s*1 行/);
  assert.match(numbers, /总数量\s*1,001/);  // the blueprint counts
  assert.match(await page.locator('.import-dialog').textContent(), /当前库中已有 1 项物品、 0 项蓝图。/);
  // The line whose name matches nothing is listed with its text, beside the numbers.
  assert.match(await page.locator('.import-dialog [data-test="unread"]').textContent(), /1 行未识别.*第 3 行\s*Nothing Such\s+3/);
  await page.screenshot({ path: artifactPath('warehouse-preview.png') });

  await confirm.click();
  const info = page.locator('[data-test="info"]');
  await info.waitFor({ timeout: 15_000 });
  assert.equal(
    (await info.textContent()).trim(),
    '✓ 导入完成（以本次粘贴为准） · 物品 1 项 · 蓝图 1 项 · 总数量 1,001 · 未匹配 1 行（Nothing Such）',
  );
  assert.match(await page.locator('[data-test="unread"]').textContent(), /1 行未识别.*Nothing Such/);
  // Mode "sync" with items in the paste: the item table holds exactly the pasted items.
  await page.locator('[data-test="total-value"]', { hasText: money(1000 * mockSell(34)) }).waitFor({ timeout: 15_000 });
  const rows = await page.locator('[data-test="item-rows"] tbody tr').allTextContents();
  assert.equal(rows.length, 1);
  assert.match(rows[0], /三钛合金.*#34.*原料.*1,000.*35\.00.*35,000\.00.*10\.00/);
  // Both tabs load at once; the line settles when the blueprint count has come too.
  await page.locator('[data-test="head-line"]', { hasText: /物品 1 项 · 蓝图 1 项 · 上次导入 .* 以本次粘贴为准/ }).waitFor({ timeout: 15_000 });
  await page.screenshot({ path: artifactPath('warehouse-imported.png') });

  await page.locator('.tabs button', { hasText: '蓝图机库' }).click();
  const bp = await page.locator('[data-test="blueprint-rows"] tbody tr').allTextContents();
  assert.equal(bp.length, 1);
  assert.match(bp[0], /裂谷级蓝图.*10%.*20%.*5/);
  await page.locator('.tabs button', { hasText: '物品机库' }).click();

  await page.locator('[data-test="undo"]').click();
  const ask = page.locator('.ask-dialog');
  await ask.waitFor({ timeout: 5_000 });
  assert.equal(await ask.locator('.modal-title').textContent(), 'Orvelle');
  assert.equal(await ask.locator('.ask-message').textContent(), '确定撤销上一次导入，恢复到导入前的库存快照吗？');
  assert.deepEqual(await ask.locator('button').allTextContents(), ['确定', '取消']);
  await ask.locator('[data-answer="ok"]').click();
  await info.filter({ hasText: '已撤销上一次导入：恢复物品 1 项、蓝图 0 项' }).waitFor({ timeout: 15_000 });
  await page.locator('[data-test="total-value"]', { hasText: money(500 * mockSell(35)) }).waitFor({ timeout: 15_000 });
  const back = await page.locator('[data-test="item-rows"] tbody tr').allTextContents();
  assert.equal(back.length, 1);
  assert.match(back[0], /类晶体胶矿.*500/);
  await page.screenshot({ path: artifactPath('warehouse-undone.png') });

  assert.deepEqual(page.errors, []);
});

test('a blueprint-only import shows its tab and says what merged; a ship with a blank count is one', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('.tabs button', { hasText: '物品机库' }).click();
  await page.locator('.warehouse [data-test="item-rows"]').waitFor({ timeout: 15_000 });

  // A copy (ME 10, TE 20, 10 runs) and an original (ME 8, TE 16) of one type: the original's row.
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Rifter Blueprint\t1\t10%\t20%\t10\nRifter Blueprint\t1\t8%\t16%\t∞');
  await page.getByRole('button', { name: '解析预览' }).click();
  const merged = '第 1、2 行合并为一行：保留 1 张原图（ME 8% / TE 16%）；原图优先，1 张拷贝未计入';
  await page.locator('[data-test="preview-merges"]', { hasText: merged }).waitFor({ timeout: 15_000 });
  assert.match(await page.locator('.import-dialog .numbers').textContent(), /蓝图\s*1 项.*总数量\s*1(?!\d)/);
  await page.screenshot({ path: artifactPath('warehouse-merge-preview.png') });
  await page.getByRole('button', { name: '确认导入（以本次粘贴为准）' }).click();

  const info = page.locator('[data-test="info"]');
  await info.filter({ hasText: '✓ 导入完成（以本次粘贴为准） · 物品 0 项 · 蓝图 1 项 · 总数量 1' }).waitFor({ timeout: 15_000 });
  await page.locator('[data-test="blueprint-rows"] tbody tr', { hasText: '裂谷级蓝图' }).waitFor({ timeout: 15_000 });
  assert.ok(!(await page.locator('.warehouse').textContent()).includes('物品机库为空'));
  const bp = await page.locator('[data-test="blueprint-rows"] tbody tr').allTextContents();
  assert.equal(bp.length, 1);
  assert.match(bp[0], /裂谷级蓝图\s*#691\s*1\s*8%\s*16%\s*∞/);
  assert.equal((await page.locator('[data-test="import-merges"]').textContent()).trim(), `裂谷级蓝图：${merged}`);
  await page.screenshot({ path: artifactPath('warehouse-merged.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('warehouse-merged-1100.png') });

  // A ship copied out of a container: the game leaves its count blank.
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Rifter\t\tFrigate\tShip\t\t\t27,289 m3\t1,200,000.00 ISK');
  await page.locator('.mode-card[data-mode="add"]').click();
  await page.getByRole('button', { name: '解析预览' }).click();
  const confirm = page.getByRole('button', { name: '确认导入（累加数量）' });
  await confirm.waitFor({ timeout: 15_000 });
  assert.match(await page.locator('.import-dialog .numbers').textContent(), /物品\s*1 项.*未匹配\s*0 行.*总数量\s*1(?!\d)/);
  assert.equal(await page.locator('.import-dialog [data-test="unread"]').count(), 0);
  await page.screenshot({ path: artifactPath('warehouse-ship-preview-1100.png') });
  await confirm.click();
  await info.filter({ hasText: '✓ 导入完成（累加数量） · 物品 1 项 · 蓝图 0 项 · 总数量 1' }).waitFor({ timeout: 15_000 });
  await page.locator('[data-test="item-rows"] tbody tr', { hasText: '裂谷级' }).waitFor({ timeout: 15_000 });
  const ship = await page
    .locator('[data-test="item-rows"] tbody tr', { hasText: '裂谷级' })
    .evaluate((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()));
  assert.equal(ship[2], '1');
  await page.screenshot({ path: artifactPath('warehouse-ship-1100.png') });

  assert.deepEqual(page.errors, []);
});

const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];

// Counts that are no count: each line is left out with its reason, nothing is stored, and a preview of no
// rows never says everything matched.
test('a paste of 1e20, -1, twenty nines, 1.000 or 1 00 is left out line by line with its reason', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('三钛合金\t1e20\n三钛合金\t-1\n三钛合金\t99999999999999999999\n三钛合金\t1.000\n三钛合金\t1 00');
  await page.getByRole('button', { name: '解析预览' }).click();
  const verdict = page.locator('[data-test="preview-verdict"]');
  await verdict.waitFor({ timeout: 15_000 });
  assert.equal((await verdict.textContent()).trim(), '没有可导入的条目：粘贴的内容一行也没有读入');
  assert.equal(
    (await page.locator('.import-dialog [data-test="unread-reason"]').allTextContents()).join('|'),
    '数量「1e20」不是整数|数量「-1」是负数|数量「99999999999999999999」超过上限 1,000,000,000,000|' +
      '数量「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）|' +
      '数量「1 00」的数字分组有误：逗号或空格后须正好三位数字',
  );
  // A long reason stays inside the dialog.
  const dialogRight = await page.locator('.import-dialog [data-test="unread"]').evaluate((n) => n.getBoundingClientRect().right);
  for (const right of await page.locator('.import-dialog [data-test="unread-reason"]').evaluateAll((ns) => ns.map((n) => n.getBoundingClientRect().right)))
    assert.ok(right <= dialogRight + 1, `${right} > ${dialogRight}`);
  assert.doesNotMatch(await page.locator('.import-dialog').textContent(), /全部行都已匹配/);
  assert.ok(await page.getByRole('button', { name: /确认导入/ }).isDisabled());
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`warehouse-bad-counts-${size.width}x${size.height}.png`) });
  }
  const stored = await command('get_item_inventory', { regionId: 10000002, withPrice: false });
  assert.ok(stored.ok, JSON.stringify(stored.value));
  assert.ok(!stored.value.items.some((i) => i.quantity > 1e12), JSON.stringify(stored.value.items));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Small volumes in the import preview: a charge of 0.0025 m³ a unit keeps its digits, a ship keeps two decimals.

test('the import preview shows a charge of 0.0025 m³ with its digits and a ship with two decimals', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('EMP S\t1\nEMP S\t3\nRifter\t1');
  await page.getByRole('button', { name: '解析预览' }).click();
  const rows = page.locator('.import-dialog .preview-table tbody tr');
  await rows.first().waitFor({ timeout: 15_000 });
  // name | quantity | unit volume | total volume
  const cells = await rows.evaluateAll((trs) => trs.map((tr) => [...tr.cells].slice(0, 4).map((td) => td.textContent.trim())));
  const charge = cells.find((c) => c[0].includes('#185'));
  assert.ok(charge, JSON.stringify(cells));
  assert.deepEqual(charge.slice(1), ['4', '0.0025', '0.01']);
  const ship = cells.find((c) => c[0].includes('#587'));
  assert.ok(ship, JSON.stringify(cells));
  assert.match(ship[2], /^[\d,]+\.\d\d$/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(200);
    await page.screenshot({ path: artifactPath(`warehouse_volumes-preview-${size.width}x${size.height}.png`) });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// An assembled Rifter (27,289 m³) and two packaged ones (5,000 m³ for the stack): each line's size in the
// preview, 32,289 m³ in the preview, the stored row and the table, in either order.
test('one type pasted on several lines keeps the volume of every line, in either order', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('.tabs button', { hasText: '物品机库' }).click();
  const orders = [
    ['assembled first', 'Rifter\t1\t27,289 m3\nRifter\t2\t5,000 m3', '27,289.00 / 2,500.00'],
    ['packaged first', 'Rifter\t2\t5,000 m3\nRifter\t1\t27,289 m3', '2,500.00 / 27,289.00'],
  ];
  for (const [name, text, units] of orders) {
    await page.locator('[data-test="open-import"]').click();
    await page.locator('[data-test="paste"]').fill(text);
    await page.getByRole('button', { name: '解析预览' }).click();
    const row = page.locator('.import-dialog .preview-table tbody tr', { hasText: '#587' });
    await row.waitFor({ timeout: 15_000 });
    const cells = await row.evaluate((tr) => [...tr.cells].slice(1, 4).map((td) => td.textContent.trim()));
    assert.deepEqual(cells, ['3', units, '32,289.00'], name);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.screenshot({ path: artifactPath(`warehouse-lines-preview-${name.replace(' ', '-')}-${size.width}.png`) });
    }
    await page.getByRole('button', { name: '确认导入（以本次粘贴为准）' }).click();
    const table = page.locator('[data-test="item-rows"] tbody tr', { hasText: '裂谷级' });
    await table.waitFor({ timeout: 15_000 });
    await page.locator('[data-test="item-rows"] tbody tr', { hasText: '32,289.00' }).waitFor({ timeout: 15_000 });
    const shown = await table.evaluate((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim()));
    assert.equal(shown[2], '3', name);
    assert.equal(shown[5], '32,289.00', name);
    const stored = await command('get_item_inventory', { regionId: 10000002, withPrice: false });
    assert.equal(stored.value.total_volume, 32289, name);
  }
  await page.screenshot({ path: artifactPath('warehouse-lines-stored-1100.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});

// 累加 of an original over a stored stack of copies: the preview tells the merge the result then reports.
test('the 累加 preview says how a pasted original merges with the stored copies', async () => {
  const stored = await command('import_inventory', { text: 'Rifter Blueprint\t3\t8%\t16%\t7', mode: 'sync' });
  assert.ok(stored.ok, JSON.stringify(stored.value));
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Rifter Blueprint\t1\t10%\t20%\t∞');
  await page.locator('.mode-card[data-mode="add"]').click();
  await page.getByRole('button', { name: '解析预览' }).click();
  const merged =
    '库存原有 3 张拷贝（ME 8% / TE 16%，流程 21），与本次 1 张原图（ME 10% / TE 20%）合并：保留 1 张原图（ME 10% / TE 20%）；原图优先，3 张拷贝未计入';
  const preview = page.locator('[data-test="preview-merges"]');
  await preview.waitFor({ timeout: 15_000 });
  assert.equal((await preview.textContent()).trim(), `裂谷级蓝图：${merged}`);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`warehouse-add-merge-preview-${size.width}.png`) });
  }
  await page.getByRole('button', { name: '确认导入（累加数量）' }).click();
  const result = page.locator('[data-test="import-merges"]');
  await result.waitFor({ timeout: 15_000 });
  assert.equal((await result.textContent()).trim(), `裂谷级蓝图：${merged}`);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// 累加 of a mixed paste over a stored original: the pasted copy is left out (原图优先), and the preview says so
// before any tab is opened: it opens on 蓝图, whose tab is marked, and 物品 does not call the paste all well.
test('a mixed 累加 over a stored original opens on the marked 蓝图 tab that leaves the pasted copy out', async () => {
  const stored = await command('import_inventory', { text: 'Rifter Blueprint\t1\t10%\t20%\t∞', mode: 'sync' });
  assert.ok(stored.ok, JSON.stringify(stored.value));
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  await page.locator('[data-test="open-import"]').click();
  await page.locator('[data-test="paste"]').fill('Tritanium\t100\nRifter Blueprint\t1\t10%\t20%\t10');
  await page.locator('.mode-card[data-mode="add"]').click();
  await page.getByRole('button', { name: '解析预览' }).click();
  const blueprints = page.locator('.import-dialog .tabs button[data-tab="blueprints"]');
  await page.locator('.import-dialog .tabs button.active[data-tab="blueprints"]').waitFor({ timeout: 15_000 });
  assert.match(await blueprints.textContent(), /蓝图（1）\s*⚠ 1 张拷贝未计入/);
  assert.match(await page.locator('[data-test="preview-merges"]').textContent(), /原图优先，1 张拷贝未计入/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`warehouse-mixed-add-blueprints-${size.width}.png`) });
  }
  // The marks stay readable in every theme.
  const faults = [];
  for (const theme of THEMES) {
    await page.evaluate((id) => (id === 'deep-space' ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', id)), theme);
    await animationsOver(page);
    for (const f of await axeFaults(page)) faults.push(`${theme}: ${f}`);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  assert.deepEqual(faults, [], `\n${faults.join('\n')}`);
  await page.locator('.import-dialog .tabs button', { hasText: '物品（1）' }).click();
  await page.locator('.import-dialog table tbody tr', { hasText: '三钛合金' }).waitFor();
  assert.equal((await page.locator('[data-test="preview-verdict"]').textContent()).trim(), '全部行都已匹配，但原图优先：1 张蓝图拷贝不会计入，见「蓝图」页');
  assert.doesNotMatch(await page.locator('.import-dialog').textContent(), /可以放心导入/);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`warehouse-mixed-add-items-${size.width}.png`) });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Two pages of one browser on one program, as a player leaves them open. A switch made in one reaches the
// other; a write the other sent for the server it no longer shows is refused and lands nowhere; a preview
// made before the other page's import is not imported as it was; the theme follows.
test('two pages keep one server, one stock and one theme', async () => {
  const chip = (page, label) => page.locator('.server-chip .server-label', { hasText: label }).waitFor({ timeout: 15_000 });
  const go = (page, name) => page.locator('.side-nav .nav-item', { hasText: name }).click();
  // As when the window or tab comes back to the front.
  const shownAgain = async (page) => {
    await page.bringToFront();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  };
  const tritanium = async () =>
    ((await command('get_item_inventory', { regionId: 10000002, withPrice: false })).value.items ?? [])
      .filter((row) => row.type_id === 34)
      .map((row) => row.quantity);

  const a = await browser.newPage();
  await openShell(a, orvelle);
  await go(a, '首页');
  await a.locator('.home .tab[data-server="serenity"]').click();
  await chip(a, '晨曦');
  await go(a, '仓库');
  await a.locator('.warehouse').waitFor();

  const b = await browser.newPage();
  await openShell(b, orvelle, 'serenity');
  await chip(b, '晨曦');
  await go(b, '首页');
  await b.locator('.home .tab[data-server="tranquility"]').click();
  await chip(b, '宁静');

  // A shares B's storage: it follows at once, says so, and its warehouse is 宁静's.
  await chip(a, '宁静');
  await a.locator('.status-bar', { hasText: '服务器：宁静' }).waitFor({ timeout: 15_000 });
  const notice = a.locator('.page-notice');
  await notice.filter({ hasText: '服务器已在其他页面或窗口切换为「宁静」，本页已从「晨曦」随之切换' }).waitFor({ timeout: 15_000 });
  for (const size of SIZES) {
    await a.setViewportSize(size);
    await a.screenshot({ path: artifactPath(`two-pages-followed-${size.width}.png`) });
  }
  for (const theme of THEMES) {
    await a.evaluate((id) => (id === 'deep-space' ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', id)), theme);
    assert.deepEqual(await axeFaults(a), [], theme);
  }
  await a.evaluate(() => document.documentElement.removeAttribute('data-theme'));

  // A window that shares no storage with A (the desktop window, a browser elsewhere) switches to 曙光 after A
  // previewed: A's import, sent for 宁静, is refused and lands nowhere; A takes 曙光 and previews again.
  await a.locator('[data-test="open-import"]').click();
  await a.locator('[data-test="paste"]').fill('三钛合金\t777');
  await a.getByRole('button', { name: '解析预览' }).click();
  const confirm = a.getByRole('button', { name: '确认导入（以本次粘贴为准）' });
  await confirm.waitFor({ timeout: 15_000 });
  assert.ok((await command('switch_server', { serverId: 'dawn' })).ok);
  const before = { dawn: await tritanium() };
  await confirm.click();
  await a.locator('.import-dialog .error', { hasText: '服务器已切换为「曙光」：已按该服务器的库存重新预览，请核对后再导入' }).waitFor({ timeout: 15_000 });
  await chip(a, '曙光');
  await notice.filter({ hasText: '切换为「曙光」，本页已从「宁静」随之切换' }).waitFor({ timeout: 15_000 });
  assert.deepEqual(await tritanium(), before.dawn, 'nothing written to 曙光 by the refused import');
  for (const size of SIZES) {
    await a.setViewportSize(size);
    await a.screenshot({ path: artifactPath(`two-pages-refused-import-${size.width}.png`) });
  }
  // Confirmed again, it goes where A now shows.
  await confirm.click();
  await a.locator('[data-test="info"]', { hasText: '导入完成' }).waitFor({ timeout: 15_000 });
  await a.locator('[data-test="item-rows"] tbody tr', { hasText: '777' }).waitFor({ timeout: 15_000 });
  assert.deepEqual(await tritanium(), [777]);

  // Another window switches to 晨曦 again; A, shown again, takes it on every route.
  assert.ok((await command('switch_server', { serverId: 'serenity' })).ok);
  await shownAgain(a);
  await chip(a, '晨曦');
  for (const route of ['忠诚点价值', '仓库']) {
    await go(a, route);
    await chip(a, '晨曦');
    await a.locator('.status-bar', { hasText: '服务器：晨曦' }).waitFor({ timeout: 15_000 });
  }

  // Stock changed underneath: A previews, B (shown again, on 晨曦 too) imports, A's import is refused and
  // previewed again on the stock as it is; shown again, A's warehouse lists B's import.
  await a.locator('[data-test="open-import"]').click();
  await a.locator('[data-test="paste"]').fill('三钛合金\t1');
  await a.getByRole('button', { name: '解析预览' }).click();
  await confirm.waitFor({ timeout: 15_000 });
  const stockBefore = await tritanium();
  await shownAgain(b);
  await chip(b, '晨曦');
  await go(b, '仓库');
  await b.locator('[data-test="open-import"]').click();
  await b.locator('[data-test="paste"]').fill('三钛合金\t5');
  await b.getByRole('button', { name: '解析预览' }).click();
  await b.getByRole('button', { name: '确认导入（以本次粘贴为准）' }).click();
  await b.locator('[data-test="info"]', { hasText: '导入完成' }).waitFor({ timeout: 15_000 });
  assert.deepEqual(await tritanium(), [5]);
  await confirm.click();
  await a.locator('.import-dialog .error', { hasText: '库存已在其他页面或窗口改动，本次导入没有执行：已按现在的库存重新预览，请核对后再导入' }).waitFor({ timeout: 15_000 });
  assert.deepEqual(await tritanium(), [5], `A's stale import was not applied (before B: ${stockBefore})`);
  await a.screenshot({ path: artifactPath('two-pages-stale-stock-1100.png') });
  await a.keyboard.press('Escape');
  await shownAgain(a);
  await a.locator('[data-test="item-rows"] tbody tr', { hasText: '三钛合金' }).filter({ hasText: /\b5\b/ }).waitFor({ timeout: 15_000 });

  // B picks 白昼航站; A, of the same origin, takes it at once.
  await b.getByRole('button', { name: '设置' }).click();
  await b.locator('.settings-dialog .tab[data-tab="appearance"]').click();
  await b.locator('.theme-card', { hasText: '白昼航站' }).click();
  await a.waitForFunction(() => document.documentElement.getAttribute('data-theme') === 'daylight', null, { timeout: 15_000 });
  for (const size of SIZES) {
    await a.setViewportSize(size);
    await a.screenshot({ path: artifactPath(`two-pages-theme-${size.width}.png`) });
  }
  await b.locator('.theme-card', { hasText: '深空观测' }).click();
  await a.waitForFunction(() => !document.documentElement.hasAttribute('data-theme'), null, { timeout: 15_000 });

  // 宁静, never shown by A while it imported, holds no 777 of it.
  assert.ok((await command('switch_server', { serverId: 'tranquility' })).ok);
  assert.ok(!(await tritanium()).includes(777));
  assert.deepEqual(a.errors, []);
  assert.deepEqual(b.errors, []);
  await a.close();
  await b.close();
});
