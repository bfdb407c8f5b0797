// The fitting page's own behaviour in Chromium against the program in serve mode: module states as the engine
// runs them, full module names in the left column, a stable capacitor read with its level, the lines an import
// could not fit listed with why, a paste far too large refused before it reaches the text box, import failures
// in Chinese, and readable text in every theme at both window sizes; while the engine loads, only true texts;
// a return with no loading; the engine ready after the program was idle; CPU and powergrid on screen at both
// window sizes.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { artifactPath, enterServer, loadFitImport, openShell, startMarketJourney, test } from '../harness.mjs';

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];
const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];
const FIT = '[Rifter, 状态检查]\nDamage Control I\n\n1MN Afterburner I\n\n200mm AutoCannon I, EMP S\n200mm AutoCannon I, EMP S\n';

const { orvelle, browser } = await startMarketJourney('fit_page', { prices: () => null });

async function showFitPage(page) {
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();
  await page.locator('.fit-tabs').waitFor({ timeout: 30_000 });
  await page.waitForFunction(() => document.querySelector('[data-key="ehp"] .fit-key__value')?.textContent !== '—', null, { timeout: 15_000 });
}

async function openFitPage(page) {
  await enterServer(page, orvelle);
  await showFitPage(page);
}

// The theme is read from storage on the way in; a reload may bring the gate back.
async function reopenFitPage(page) {
  await page.reload();
  const card = page.locator('.gate-card[data-server="tranquility"]');
  await page.locator('.gate-card[data-server="tranquility"], .shell').first().waitFor({ timeout: 45_000 });
  if (await card.isVisible()) await card.click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await showFitPage(page);
}

// One page for the whole file: the program holds one event stream per open page.
let shared = null;
async function fitPage() {
  if (!shared) {
    shared = await browser.newPage();
    await openFitPage(shared);
  }
  return shared;
}

async function openImport(page) {
  await page.locator('.fit-actions .btn', { hasText: '导入装配' }).click();
  await page.locator('[data-test="eft-text"]').waitFor();
}

async function importText(page, text) {
  await openImport(page);
  await page.locator('[data-test="eft-text"]').fill(text);
  await loadFitImport(page);
}

const keyValue = (page, key) => page.locator(`[data-key="${key}"] .fit-key__value`).textContent();
// A figure of the 火力 card by its label.
const offenceValue = (page, label) =>
  page.locator('[data-card="offence"] dt', { hasText: label }).locator('xpath=following-sibling::dd[1]').textContent();
const figure = (text) => Number(text.replace(/,/g, ''));

// Names of filled slots that the row cuts short.
const cutNames = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-test="slot"] .fit-slot__name')]
      .filter((el) => el.scrollWidth > el.clientWidth + 1)
      .map((el) => el.textContent),
  );

async function contrastViolations(page) {
  await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate(() =>
    // eslint-disable-next-line no-undef
    axe.run(document.querySelector('.fit-view'), { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] }),
  );
  return result.violations.flatMap((v) =>
    v.nodes.map((n) => {
      const data = n.any[0]?.data ?? {};
      return `${n.target.join(' ')} ${data.fgColor} on ${data.bgColor} = ${data.contrastRatio}`;
    }),
  );
}

test('a passive module shows the state it runs in, and names keep their width', async () => {
  const page = await fitPage();
  await importText(page, FIT);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });

  const low = page.locator('[data-rack="low"] [data-test="slot"]').first();
  await low.locator('.fit-slot__name', { hasText: '损伤控制 I' }).waitFor();
  // The damage control has no activation: online, and the toggle offers no active state.
  await low.locator('.fit-state', { hasText: '在线' }).waitFor();
  assert.equal(await low.locator('.fit-state').getAttribute('title'), '状态：在线（点击切换 在线/离线）');
  const high = page.locator('[data-rack="high"] [data-test="slot"]').first();
  assert.equal((await high.locator('.fit-state').textContent()).trim(), '启用');
  assert.equal((await page.locator('[data-rack="medium"] .fit-state').first().textContent()).trim(), '启用');

  await low.locator('.fit-state').click();
  await low.locator('.fit-state', { hasText: '离线' }).waitFor();
  await low.locator('.fit-state').click();
  await low.locator('.fit-state', { hasText: '在线' }).waitFor();

  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(200);
    assert.deepEqual(await cutNames(page), [], `names cut at ${size.width}x${size.height}`);
    assert.equal((await high.locator('.fit-slot__name').textContent()).trim(), '200mm自动加农炮 I');
    await page.screenshot({ path: artifactPath(`fit_page-states-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);
  assert.deepEqual(page.errors, []);
});

test('the capacitor reads stable with its level, and an over-fitted import lists what it left out', async () => {
  const page = await fitPage();
  await page.setViewportSize(SIZES[1]);
  const capKey = () => page.locator('[data-key="cap"] .fit-key__value').textContent();

  // The fit of the first test holds its capacitor: the level, on the card and in the panel.
  await page.waitForFunction(() => /^稳定 \d+(\.\d)?%$/.test(document.querySelector('[data-key="cap"] .fit-key__value')?.textContent ?? ''), null, { timeout: 10_000 });
  const stable = await capKey();
  assert.equal(await page.locator('[data-test="cap-state"]').textContent(), stable);
  assert.equal(await page.locator('[data-card="capacitor"] dt').first().textContent(), '稳定水平');
  assert.equal(`稳定 ${await page.locator('[data-test="cap-value"]').textContent()}`, stable);

  await page.locator('[data-card="capacitor"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath('fit_page-capacitor-stable-1100x700.png') });

  // Six damage controls on four low slots, one allowed per ship: one goes in, each other line is told that
  // limit, the three other low slots staying empty.
  const dc = 'Damage Control II\n'.repeat(6);
  await importText(page, `\n[Rifter, 六损控]\n${dc}Unknown Junk Module\n`);
  const report = page.locator('[data-test="eft-report"]');
  await report.waitFor({ timeout: 15_000 });
  const rows = await report.locator('li').evaluateAll((items) => items.map((li) => [...li.children].map((c) => c.textContent.trim()).join(' | ')));
  assert.deepEqual(rows, [
    '第 4 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
    '第 5 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
    '第 6 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
    '第 7 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
    '第 8 行 | Damage Control II | 同类装备每艘舰船最多装 1 个',
    '第 9 行 | Unknown Junk Module | 不认识的物品名称',
  ]);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入，6 行未能装上' }).waitFor();
  await page.screenshot({ path: artifactPath('fit_page-import-report-1100x700.png') });
  await page.locator('.fit-dialog .modal-x').click();
  assert.equal(await page.locator('[data-rack="low"] .fit-slot__name', { hasText: '损伤控制 II' }).count(), 1);
  assert.equal(await page.locator('.fit-name').inputValue(), '六损控');
  await page.screenshot({ path: artifactPath('fit_page-after-report-1100x700.png') });

  // The first test's fit again, for the tests after this one.
  await importText(page, FIT);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });
  await page.setViewportSize(SIZES[0]);
  assert.deepEqual(page.errors, []);
});

// The game's own fit copy marks an offline module " /OFFLINE"; other tools write " /offline". Both go in
// offline, and nothing is left out.
test('a module marked offline goes in offline whatever the case of its suffix', async () => {
  const page = await fitPage();
  await importText(page, '[Rifter, 离线模块]\nDamage Control II\n\n1MN Afterburner I /OFFLINE\n\n200mm AutoCannon I, EMP S /offline\n');
  await page.waitForFunction(() => document.querySelector('.fit-name')?.value === '离线模块', null, { timeout: 15_000 });
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('[data-test="eft-report"]').count(), 0);
  const medium = page.locator('[data-rack="medium"] [data-test="slot"]').first();
  await medium.locator('.fit-slot__name', { hasText: '1MN加力燃烧器 I' }).waitFor();
  assert.equal((await medium.locator('.fit-state').textContent()).trim(), '离线');
  const high = page.locator('[data-rack="high"] [data-test="slot"]').first();
  assert.equal((await high.locator('.fit-state').textContent()).trim(), '离线');
  // The align time once, as a key value: the navigation card does not write it again.
  assert.match(await page.locator('[data-key="align"]').innerText(), /起跳\s*[\d.]+\s*秒/);
  assert.ok(!(await page.locator('[data-card="navigation"]').innerText()).includes('起跳'));
  // An offline gun does not fire: no row, nothing under 炮台 / 发射器, as the total says.
  const offence = page.locator('[data-card="offence"]');
  assert.equal(await keyValue(page, 'dps'), '0.0');
  assert.equal(await offenceValue(page, '炮台 / 发射器'), '0.0');
  assert.equal(await offence.locator('.fit-rows li').count(), 0);
  // One set of units on the page: the header's.
  assert.match(await page.locator('[data-card="navigation"]').innerText(), /米\/秒/);
  assert.doesNotMatch(await page.locator('.fit-view').innerText(), /\d\s*(m\/s|km|kg|mm|m³|AU\/s|GJ\/s|m|s)$/m);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(200);
    await page.screenshot({ path: artifactPath(`fit_page-offline-import-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);

  // One gun merely online, one active, and drones: the active gun and the drones are the rows, and they add up.
  await importText(page, '[Rifter, 火力检查]\nDamage Control II\n\n\n200mm AutoCannon I, EMP S /online\n200mm AutoCannon I, EMP S\n\n\nWarrior I x2\n');
  await page.waitForFunction(() => document.querySelector('.fit-name')?.value === '火力检查', null, { timeout: 15_000 });
  await page.waitForFunction(() => document.querySelectorAll('[data-card="offence"] .fit-rows li').length === 2, null, { timeout: 15_000 });
  const rows = await offence.locator('.fit-rows__value').allTextContents();
  const [gun, drones] = rows.map(figure);
  const total = figure(await keyValue(page, 'dps'));
  assert.ok(gun > 0 && drones > 0, rows.join(' / '));
  assert.equal(figure(await offenceValue(page, '炮台 / 发射器')), gun);
  assert.equal(total, gun);
  assert.equal(figure(await offenceValue(page, '无人机')), drones);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(200);
    await page.screenshot({ path: artifactPath(`fit_page-offence-${size.width}x${size.height}.png`) });
  }
  await page.setViewportSize(SIZES[0]);
  // The first test's fit again, for the tests after this one.
  await importText(page, FIT);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });
  assert.deepEqual(page.errors, []);
});

test('a paste above 1 MB is refused before the box takes it, and import failures read in Chinese', async () => {
  await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(orvelle.url).origin });
  const page = await fitPage();
  await openImport(page);
  const box = page.locator('[data-test="eft-text"]');

  // Ten megabytes of junk through the real clipboard and a real paste.
  await page.evaluate(() => navigator.clipboard.writeText('垃圾 junk line\n'.repeat(650_000)));
  await box.focus();
  await page.keyboard.press('ControlOrMeta+V');
  await page.locator('[data-test="eft-message"]', { hasText: '粘贴内容超过 1 MB，已拒绝' }).waitFor({ timeout: 10_000 });
  assert.equal(await box.inputValue(), '');
  await page.screenshot({ path: artifactPath('fit_page-paste-refused.png') });

  // A paste under the limit but far longer than a fit is kept whole while the box shows its start.
  await page.evaluate(() => navigator.clipboard.writeText(`[Rifter, 长文本]\n${'Unknown Junk Module\n'.repeat(40_000)}`));
  await box.focus();
  await page.keyboard.press('ControlOrMeta+V');
  await page.locator('[data-test="eft-held"]', { hasText: '已粘贴 781 KB 文本' }).waitFor({ timeout: 10_000 });
  assert.ok((await box.inputValue()).split('\n').length < 50);
  // Every line names a type the data does not know: each is listed, the first hundred shown.
  await loadFitImport(page);
  const report = page.locator('[data-test="eft-report"]');
  await report.locator('p', { hasText: '…另有 39900 行未列出' }).waitFor({ timeout: 30_000 });
  assert.equal(await report.locator('li').count(), 100);
  assert.equal((await report.locator('li').first().innerText()).replace(/\s+/g, ' '), '第 2 行 Unknown Junk Module 不认识的物品名称');
  assert.equal(await box.inputValue(), '');
  await page.screenshot({ path: artifactPath('fit_page-import-unknown-lines.png') });

  await box.fill('Rifter without brackets\n');
  await loadFitImport(page);
  await page.locator('[data-test="eft-message"]', { hasText: '导入失败：第一行应是「[舰船名, 配置名]」这样的抬头' }).waitFor({ timeout: 15_000 });

  // The lines above left the server with an empty Rifter: the first test's fit again, for the next test.
  await box.fill(FIT);
  await loadFitImport(page);
  await page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 15_000 });
  assert.equal(await page.locator('.fit-dialog').count(), 0);
  assert.deepEqual(page.errors, []);
});

test('the fitting page keeps its text readable in every theme, at both window sizes', async () => {
  const page = await fitPage();
  const failures = [];
  for (const theme of THEMES) {
    await page.setViewportSize(SIZES[0]);
    await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
    await reopenFitPage(page);
    // The headline values and a filled rack are on screen: the imported fit of the first test is the server's.
    await page.locator('[data-rack="high"] .fit-slot__name').first().waitFor();
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.waitForTimeout(300);
      for (const v of await contrastViolations(page)) failures.push(`${theme}-${size.width}x${size.height}: ${v}`);
      await page.screenshot({ path: artifactPath(`fit_page-contrast-${theme}-${size.width}x${size.height}.png`) });
    }
  }
  assert.deepEqual(failures, []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// Every state the fitting page's text passes through, each with whether the figures were in yet.
async function watchFitTexts(page) {
  await page.evaluate(() => {
    window.__fitTexts = [];
    const note = () => {
      const view = document.querySelector('.fit-view');
      if (!view) return;
      const v = document.querySelector('[data-key="ehp"] .fit-key__value');
      window.__fitTexts.push({ figures: !!v && v.textContent.trim() !== '—', text: view.innerText });
    };
    window.__fitWatch?.disconnect();
    window.__fitWatch = new MutationObserver(note);
    window.__fitWatch.observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}
const fitTexts = (page) => page.evaluate(() => window.__fitTexts);
const figuresShown = (page) =>
  page.waitForFunction(() => {
    const v = document.querySelector('[data-key="ehp"] .fit-key__value');
    return !!v && v.textContent.trim() !== '—';
  }, null, { timeout: 30_000 });

// The engine's files as the page asks for them.
function countEngineFetches(page) {
  const seen = [];
  page.on('request', (request) => {
    const { pathname } = new URL(request.url());
    if (pathname.includes('/sde/')) seen.push(pathname.split('/').pop());
  });
  return seen;
}

const WRONG_WHILE_LOADING = ['仅首次', '约 9MB', '该舰船没有此槽位', '选择舰船后开始装配', '物品 587', '高 0 · 中 0'];

test('while the engine loads the page says what loads, nothing untrue; a return loads nothing and draws at once', async () => {
  const page = await browser.newPage();
  const fetched = countEngineFetches(page);
  // The data held back until the loading state has been seen (the idle warm-up may have asked for it before
  // the page was opened), so the wait is on the page, not on a time.
  let release;
  const seenLoading = new Promise((done) => (release = done));
  await page.route('**/sde/sde.dat', async (route) => {
    await seenLoading;
    await route.continue();
  });
  await openShell(page, orvelle);
  await watchFitTexts(page);
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();
  await page.locator('[data-test="engine-loading"]').waitFor({ timeout: 60_000 });
  await page.screenshot({ path: artifactPath('fit_page-loading.png') });
  release();
  await figuresShown(page);
  const loading = (await fitTexts(page)).filter((t) => !t.figures);
  assert.ok(loading.length > 0, 'the loading state was never seen');
  assert.ok(loading.some((t) => t.text.includes('正在加载装配引擎和舰船数据')), loading.map((t) => t.text).join('\n---\n'));
  for (const wrong of WRONG_WHILE_LOADING) {
    assert.deepEqual(loading.filter((t) => t.text.includes(wrong)).map((t) => t.text), [], `"${wrong}" while loading`);
  }
  assert.deepEqual([...fetched].sort(), ['sde.dat', 'zav_dogma_engine_bg.wasm']);

  // Away and back: no file asked for again, and never a loading state on the way.
  await page.locator('.side-nav .nav-item', { hasText: '首页' }).click();
  await page.locator('.fit-view').waitFor({ state: 'detached' });
  await watchFitTexts(page);
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();
  await figuresShown(page);
  const back = await fitTexts(page);
  assert.ok(back.length > 0);
  assert.deepEqual(back.filter((t) => !t.figures).map((t) => t.text), [], 'a return showed a state without figures');
  assert.deepEqual([...fetched].sort(), ['sde.dat', 'zav_dogma_engine_bg.wasm']);
  await page.screenshot({ path: artifactPath('fit_page-return.png') });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('after the program has been idle the engine is ready: the page opens with its figures and no loading', async () => {
  const page = await browser.newPage();
  const fetched = countEngineFetches(page);
  await openShell(page, orvelle);
  // Made ready while nobody waits: both files asked for before the page is opened.
  const deadline = Date.now() + 30_000;
  while (fetched.length < 2 && Date.now() < deadline) await page.waitForTimeout(200);
  assert.deepEqual([...fetched].sort(), ['sde.dat', 'zav_dogma_engine_bg.wasm']);
  await page.waitForFunction(() => performance.getEntriesByName('fit:ensureEngine').length > 0, null, { timeout: 30_000 });
  await watchFitTexts(page);
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();
  await figuresShown(page);
  assert.deepEqual((await fitTexts(page)).filter((t) => !t.figures).map((t) => t.text), [], 'a state without figures');
  assert.equal(fetched.length, 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('CPU and powergrid are on screen without scrolling at both window sizes', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await showFitPage(page);
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.waitForTimeout(300);
    for (const label of ['处理器', '能量栅格']) {
      const row = page.locator('[data-card="resources"] .fit-resource', { hasText: label });
      const box = await row.boundingBox();
      assert.ok(box, `${label} at ${size.width}x${size.height}`);
      const middle = await page.locator('[data-test="fit-middle"]').boundingBox();
      assert.ok(box.y >= middle.y && box.y + box.height <= Math.min(middle.y + middle.height, size.height),
        `${label} at ${size.width}x${size.height}: row ${JSON.stringify(box)}, column ${JSON.stringify(middle)}`);
    }
    await page.screenshot({ path: artifactPath(`fit_page-resources-${size.width}x${size.height}.png`) });
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
