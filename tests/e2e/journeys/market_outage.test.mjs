// The market and industry views with every outside host down, three ways: every host at a closed port, every
// host answering 503 (the game API at its daily downtime), and a host that accepts and never answers. Trading's
// refresh, the appraisal (two types on the page, five hundred through the command), the query view's minerals,
// the planetary recipes and manufacturing's production settings (the system, its security band, the cost
// index, a searched and a common system, a project's job cost) each say which service failed, show no "✓"
// and claim no figures, and each fetch ends within a quarter-minute.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { after } from 'node:test';
import { artifactPath, enterServer, fixtureDatas, ipcCommand, launchBrowser, openShell, startOrvelle, pressConfirmed, test } from '../harness.mjs';
import { addMarketRoutes, flipBuy, flipSell, json, startKillboard, startWorld, worldEnv } from '../mocks.mjs';

// A whole fetch of a host that never answers must end within this; the journey waits a little longer for
// the page before it calls the wait a failure, so a slow end is reported with its time, not as a time-out.
const FETCH_LIMIT_MS = 15_000;
const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];
const HOST_VARIABLES = [
  'OVL_ESI_BASE_URL', 'OVL_ESI_CN_BASE_URL', 'OVL_ZKILLBOARD_BASE_URL', 'OVL_ZANDREL_KB_BASE_URL', 'OVL_CEVE_MARKET_BASE_URL',
  'OVL_CEVE_MARKET_KB_BASE_URL', 'OVL_IMAGE_BASE_URL', 'OVL_IMAGE_CN_BASE_URL', 'OVL_IMAGE_DAWN_BASE_URL', 'OVL_SYNC_BASE_URL',
  'OVL_UPDATE_BASE_URL',
];

function listen(handler) {
  const sockets = new Set();
  const server = createServer(handler);
  server.on('connection', (socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}`,
        port: server.address().port,
        close: () => {
          for (const socket of sockets) socket.destroy();
          server.close();
        },
      }));
  });
}

// The three outages: how each host behaves, and what the market note says of it.
const OUTAGES = [
  {
    name: 'closed',
    says: /无法连接/,
    async start() {
      const probe = await listen(() => {});
      probe.close();
      return { base: probe.base, close: () => {} };
    },
  },
  {
    name: '503',
    says: /不可用（HTTP 503）/,
    start: () =>
      listen((req, res) => {
        res.writeHead(503, { 'Content-Type': 'text/plain' });
        res.end('Service Unavailable');
      }),
  },
  { name: 'silent', says: /无应答/, start: () => listen(() => {}) },
];

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');

// The page shown again in `theme`, past the gate when it shows. A reload, not a navigation to the same address
// (which only changes its hash): the theme is read at start.
async function reloadInTheme(page, theme) {
  await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
  await page.reload();
  const gate = page.locator('.gate-card[data-server="tranquility"]');
  await Promise.race([gate.waitFor({ timeout: 15_000 }), page.locator('.shell').waitFor({ timeout: 45_000 })]);
  if (await gate.isVisible()) await gate.click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
}

// What axe's contrast rule finds inside `selectors`, each as "label: the node, its colour on its background".
async function contrastFaults(page, label, selectors) {
  await page.evaluate(AXE_SOURCE);
  const result = await page.evaluate((include) =>
    // eslint-disable-next-line no-undef
    axe.run({ include: include.map((s) => [s]) }, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] }),
  selectors);
  return result.violations.flatMap((v) =>
    v.nodes.map((node) => `${label}: ${node.target.join(' ')} ${node.any[0]?.data?.fgColor} on ${node.any[0]?.data?.bgColor}`));
}
const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];

const browser = await launchBrowser();
after(() => browser.close());

// Clicks, then waits for `locator`; fails when it takes longer than the fetch may.
async function timed(what, click, locator) {
  const started = Date.now();
  await click();
  await locator.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const took = Date.now() - started;
  assert.ok(took < FETCH_LIMIT_MS, `${what} took ${took} ms`);
  return took;
}

// Two systems as the program's own star map has them; the page starts on Jita, the server's default.
const STAR_MAP = {
  jita: { chip: '吉他', name: 'Jita', sec: '0.9', region: 'The Forge / Kimotoro' },
  amarr: { chip: '艾玛', name: 'Amarr', sec: '1.0', region: 'Domain / Throne Worlds' },
};

// Manufacturing with the game's industry API down: the page, its production settings and a project's job cost.
// The page opens on `from` and the dialog picks `to` from the common systems.
async function manufacturingStep(page, { industry, says, name, size, from, to }) {
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  const pageNote = page.locator('[data-test="industry-api-note"]');
  await timed('the page\'s system lookup', () => page.locator('[data-test="mode-settings"]').click(), pageNote);
  const noted = await pageNote.innerText();
  assert.match(noted, industry);
  assert.match(noted, says);
  assert.match(noted, /费用指数未取到，按未计入处理（制造费不计入）；未取到的星系名称、安全等级与星域取自本地星图/);
  assert.equal(await page.locator('[data-test="sys-name"]').innerText(), from.name);
  assert.equal(await page.locator('[data-test="sys-sec"]').innerText(), `${from.sec}（高安）`);
  assert.equal(await page.locator('[data-test="sys-region"]').innerText(), from.region);
  assert.equal(await page.locator('[data-test="sys-index"]').innerText(), '未计入');
  assert.equal(await page.locator('[data-test="rig-modifier"]').innerText(), '× 1.0');
  await page.screenshot({ path: artifactPath(`market-outage-${name}-manufacturing-settings-${size.width}.png`) });

  // The production settings: the dialog's own lookup, a search, a common system.
  const dialogNote = page.locator('[data-test="dialog-api-note"]');
  await timed('the dialog\'s system lookup', () => page.locator('[data-test="facility-chip"]').click(), dialogNote);
  assert.match(await dialogNote.innerText(), industry);
  assert.match(await dialogNote.innerText(), says);
  assert.match(await page.locator('[data-test="dialog-system"]').innerText(), new RegExp(`^${from.name}\\s+安全 ${from.sec}（高安） · ${from.region}`));
  assert.equal(await page.locator('[data-test="dialog-index"]').innerText(), '未计入');
  const searchError = page.locator('[data-test="system-popup"] .error');
  await timed('the system search', () => page.locator('[data-test="system-search"]').fill('Amarr'), searchError);
  assert.match(await searchError.innerText(), industry);
  assert.match(await searchError.innerText(), says);
  assert.match(await searchError.innerText(), /星系列表未取到/);
  assert.equal(await page.locator('[data-test="system-row"]').count(), 0);
  await page.screenshot({ path: artifactPath(`market-outage-${name}-manufacturing-search-${size.width}.png`) });
  await page.locator('[data-test="system-search"]').press('Escape');
  await page.locator('[data-test="system-search"]').fill('');
  await page.locator('.common .chip', { hasText: to.chip }).click();
  await page.locator('[data-test="dialog-system"]', { hasText: to.name }).waitFor({ timeout: FETCH_LIMIT_MS });
  await dialogNote.waitFor({ timeout: FETCH_LIMIT_MS });
  assert.match(await page.locator('[data-test="dialog-system"]').innerText(), new RegExp(`^${to.name}\\s+安全 ${to.sec}（高安） · ${to.region}`));
  assert.equal(await page.locator('[data-test="dialog-index"]').innerText(), '未计入');
  await page.screenshot({ path: artifactPath(`market-outage-${name}-manufacturing-dialog-${size.width}.png`) });
  await page.locator('[data-test="done"]').click();
  assert.match(await page.locator('[data-test="facility-chip"]').getAttribute('title'), new RegExp(`^${to.name} .* 指数 未计入$`));

  // A project's job cost: not counted, and the card says why.
  await page.locator('[data-test="mode-plan"]').click();
  if ((await page.locator('[data-test="project-row"]').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
  await page.locator('[data-test="plan-search"]').fill('Rifter');
  await page.locator('[data-test="plan-search"]').press('Enter');
  await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b587\b/ }).first().click({ timeout: 15_000 });
  // The plan the click asks for, not one the planner started on its own before (the button waits for that).
  const planned = page.locator('[data-test="generate"]', { hasText: '生成制造规划' });
  await planned.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const planAnswer = page.waitForResponse((r) => r.url().includes('/ipc/get_multi_manufacturing_plan'), { timeout: FETCH_LIMIT_MS + 10_000 });
  const planStarted = Date.now();
  await planned.click();
  await planAnswer;
  await page.locator('[data-test="task-row"]').first().waitFor();
  assert.ok(Date.now() - planStarted < FETCH_LIMIT_MS, `the plan took ${Date.now() - planStarted} ms`);
  // The plan is made from what the cache held; it says the market failed instead of "✓ 制造规划完成".
  const planNote = await page.locator('[data-test="plan-error"]').innerText();
  assert.match(planNote, /^⚠ 规划已生成，但市场价格未取全 · .*游戏 API 市场接口/);
  assert.match(planNote, says);
  assert.equal(await page.locator('[data-test="plan-message"]').count(), 0);
  await page.locator('[data-test="tab-detail"]').click();
  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  const why = page.locator('[data-test="detail-job-cost-why"]');
  await timed('the profit analysis', async () => {}, why);
  assert.equal(await page.locator('[data-test="detail-job-cost"]').innerText(), '未计入');
  assert.equal(await why.innerText(), '游戏 API 工业接口未给出费用指数，见页首提示');
  assert.match(await pageNote.innerText(), industry);
  await page.locator('[data-test="detail-job-cost"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath(`market-outage-${name}-manufacturing-job-cost-${size.width}.png`) });
}

// Every trading tab after a refresh that got no price: the warning stays, an empty list says the service failed
// and never that the market has no opportunity, and an average of no margins reads —.
async function tradingTabsKeepTheWarning(page, shot) {
  // The warning of the refresh that ended last: the button is free again once it has.
  await page.locator('button:enabled', { hasText: '刷新行情' }).waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const warn = page.locator('[data-test="price-warn"]');
  const warned = await warn.innerText();
  assert.match(warned, /未取到新价格/);
  const cards = async () => Object.fromEntries(await page.locator('.trading .card').evaluateAll((list) =>
    list.map((c) => [c.querySelector('span')?.textContent ?? '', c.querySelector('b')?.textContent ?? ''])));
  for (const name of ['倒货推荐', '走势图', '采购核价', '清仓助手', '倒货']) {
    await page.locator('.trading .tabs button').getByText(name, { exact: true }).click();
    await page.locator('.trading .tabs button.active').getByText(name, { exact: true }).waitFor();
    assert.equal(await warn.innerText(), warned, `${name}: the warning is gone`);
    const text = await page.locator('.trading').innerText();
    assert.doesNotMatch(text, /当前没有正收益机会|当前筛选下没有可交易机会/, name);
    if (name === '倒货推荐') assert.match(await page.locator('[data-test="advice-empty"]').innerText(), /未取到价格（市场服务取价失败），无法给出蹲站机会/);
    if (name === '倒货') {
      assert.match(await page.locator('[data-test="flip-empty"]').innerText(), /未取到价格（市场服务取价失败），无法判断倒货机会/);
      assert.equal((await cards())['平均利润率'], '—');
      assert.equal((await cards())['最高利润率'], '—');
    }
    await page.screenshot({ path: artifactPath(`market-outage-${shot}-trading-tab-${name}.png`) });
  }
}

const noCheck = async (page) => {
  const text = await page.locator('main, .shell').first().innerText();
  assert.doesNotMatch(text, /✓/, 'a "✓" beside a fetch that got nothing');
};

for (const outage of OUTAGES) {
  test(`with the market ${outage.name}, every market and industry view says which service failed and claims nothing`, { timeout: 600_000 }, async () => {
    const host = await outage.start();
    const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
    const orvelle = await startOrvelle({ name: `market_outage_${outage.name}`, env, datas: fixtureDatas() });
    const service = new RegExp(`游戏 API 市场接口（${host.base.replace(/[.]/g, '\\.')}/latest）`);
    const industry = new RegExp(`游戏 API 工业接口（${host.base.replace(/[.]/g, '\\.')}/latest）`);
    try {
      let entered = false;
      for (const size of SIZES) {
        const page = await browser.newPage();
        await page.setViewportSize(size);
        if (entered) await openShell(page, orvelle);
        else await enterServer(page, orvelle);
        entered = true;

        // Trading: the forced refresh of the watch list.
        await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
        const refresh = page.locator('button', { hasText: '刷新行情' });
        await refresh.waitFor({ timeout: 15_000 });
        // The view's own first fetch on opening ends before the button can be pressed.
        await page.locator('button:enabled', { hasText: '刷新行情' }).waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
        const tradingWarn = page.locator('.error', { hasText: '未取到新价格' });
        await timed('the trading refresh', () => refresh.click(), tradingWarn);
        const warned = await tradingWarn.innerText();
        assert.match(warned, service);
        assert.match(warned, outage.says);
        assert.equal(await page.locator('[data-test="info"]').count(), 0);
        assert.match(await page.locator('[data-test="head-line"]').innerText(), /有价 0 项/);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-trading-${size.width}.png`) });
        await tradingTabsKeepTheWarning(page, `${outage.name}-${size.width}`);

        // Appraisal: two types pasted.
        await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
        await page.locator('[data-test="open-paste"]').click();
        await page.locator('[data-test="paste"]').fill('Tritanium\t1000\nPyerite\t500');
        const appraisalWarn = page.locator('.appraisal .error', { hasText: '未取到新价格' });
        await timed('the appraisal of two types', () => page.locator('[data-test="parse"]').click(), appraisalWarn);
        const note = await appraisalWarn.innerText();
        assert.match(note, service);
        assert.match(note, outage.says);
        assert.equal(await page.locator('[data-test="info"]').count(), 0, 'no "报价已更新" for a quote with no price');
        assert.equal(await page.locator('[data-test="market-state"]').innerText(), '本次取价失败，见下方提示');
        assert.doesNotMatch(await page.locator('.notice').innerText(), /正常/);
        await noCheck(page);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-appraisal-${size.width}.png`) });

        // Query: the minerals' prices.
        await page.locator('.side-nav .nav-item', { hasText: '查询' }).click();
        await page.locator('.tabbar button', { hasText: '基础矿物' }).click();
        const mineralWarn = page.locator('.query .error', { hasText: '未取到价格' });
        await timed('the minerals fetch', () => page.locator('button', { hasText: '抓取价格' }).click(), mineralWarn);
        assert.match(await mineralWarn.innerText(), service);
        const rows = await page.locator('[data-test="mineral-rows"] tbody tr').allInnerTexts();
        assert.ok(rows.length > 0);
        for (const row of rows) assert.match(row, /取价失败/);
        assert.doesNotMatch(await page.locator('.query').innerText(), /最后刷新/);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-query-${size.width}.png`) });

        // Planetary: every recipe's profit.
        await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
        await page.locator('.tabs [data-tab="recipes"]').click();
        const recipeNote = page.locator('[data-test="market-note"]');
        await timed('the recipe analysis', () => page.locator('[data-test="analyse"]').click(), recipeNote);
        assert.match(await recipeNote.innerText(), service);
        assert.match(await recipeNote.innerText(), outage.says);
        assert.ok((await page.locator('[data-test="recipe-rows"] > tbody > tr').count()) > 0);
        await noCheck(page);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-recipes-${size.width}.png`) });

        // The system picked at the first size is kept for the second, which picks the other back.
        const [from, to] = size === SIZES[0] ? [STAR_MAP.jita, STAR_MAP.amarr] : [STAR_MAP.amarr, STAR_MAP.jita];
        await manufacturingStep(page, { industry, says: outage.says, name: outage.name, size, from, to });
        assert.deepEqual(page.errors, []);
        await page.close();
      }

      // Five hundred types through the command, on the game API and on the market statistics of Serenity.
      for (const server of ['tranquility', 'serenity']) {
        assert.ok((await ipcCommand(orvelle, 'switch_server', { serverId: server })).ok);
        const items = Array.from({ length: 500 }, (_, i) => ({ type_id: 300000 + i, quantity: 1 }));
        const started = Date.now();
        const answer = await ipcCommand(orvelle, 'appraise', { items, regionId: 10000002 });
        const took = Date.now() - started;
        assert.ok(answer.ok, JSON.stringify(answer.value));
        assert.ok(took < FETCH_LIMIT_MS, `${server}: 500 types took ${took} ms`);
        const marketNote = String(answer.value.market_note ?? '');
        assert.match(marketNote, server === 'tranquility' ? service : /ceve-market 市场统计/, server);
        assert.match(marketNote, outage.says, server);
        assert.match(marketNote, /500 种物品未取到新价格/, server);
      }
    } finally {
      await orvelle.stop();
      host.close();
    }
  });
}

// The failure lines stay readable in every theme: axe's contrast rule over what this journey adds to each view.
test('the failure lines of the market and industry views keep their text readable in every theme', { timeout: 600_000 }, async () => {
  const host = await OUTAGES[0].start();
  const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
  const orvelle = await startOrvelle({ name: 'market_outage_contrast', env, datas: fixtureDatas() });
  const failures = [];
  try {
    const page = await browser.newPage();
    await enterServer(page, orvelle);
    const check = async (label, selectors) => {
      await page.waitForTimeout(250);
      failures.push(...(await contrastFaults(page, label, selectors)));
    };
    for (const theme of THEMES) {
      await reloadInTheme(page, theme);
      assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme') ?? 'deep-space'), theme);

      await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
      await page.locator('button:enabled', { hasText: '刷新行情' }).click();
      await page.locator('.error', { hasText: '未取到新价格' }).waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} trading`, ['.error']);

      await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
      await page.locator('[data-test="open-paste"]').click();
      await page.locator('[data-test="paste"]').fill('Tritanium\t1000\nPyerite\t500');
      await page.locator('[data-test="parse"]').click();
      await page.locator('[data-test="market-state"]', { hasText: '本次取价失败' }).waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} appraisal`, ['.notice', '.appraisal .error']);

      await page.locator('.side-nav .nav-item', { hasText: '查询' }).click();
      await page.locator('.tabbar button', { hasText: '基础矿物' }).click();
      await page.locator('button', { hasText: '抓取价格' }).click();
      await page.locator('.query .error', { hasText: '未取到价格' }).waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} query`, ['.query .error', '[data-test="mineral-rows"]']);

      await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
      await page.locator('.tabs [data-tab="recipes"]').click();
      await page.locator('[data-test="analyse"]').click();
      await page.locator('[data-test="market-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} recipes`, ['[data-test="market-note"]']);
      await page.screenshot({ path: artifactPath(`market-outage-contrast-${theme}.png`) });

      await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
      await page.locator('[data-test="mode-settings"]').click();
      await page.locator('[data-test="industry-api-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} manufacturing`, ['[data-test="industry-api-note"]', '[data-test="card-system"]']);
      await page.locator('[data-test="facility-chip"]').click();
      await page.locator('[data-test="dialog-api-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await page.locator('[data-test="system-search"]').fill('Amarr');
      await page.locator('[data-test="system-popup"] .error').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} production settings`, ['[data-test="dialog-api-note"]', '[data-test="system-popup"]', '[data-test="dialog-system"]']);
      await page.screenshot({ path: artifactPath(`market-outage-contrast-${theme}-production-settings.png`) });
      await page.locator('[data-test="system-search"]').press('Escape');
      await page.locator('[data-test="system-popup"]').waitFor({ state: 'detached', timeout: 5_000 });
      await page.locator('[data-test="system-search"]').press('Escape');
      await page.locator('[data-test="settings-dialog"]').waitFor({ state: 'detached', timeout: 5_000 });
      await page.locator('[data-test="mode-plan"]').click();
      if ((await page.locator('[data-test="project-row"]').count()) === 0) {
        await page.locator('[data-test="plan-search"]').fill('Rifter');
        await page.locator('[data-test="plan-search"]').press('Enter');
        await page.locator('[data-test="plan-hit"]').filter({ hasText: /\b587\b/ }).first().click({ timeout: 15_000 });
      }
      await page.locator('[data-test="generate"]').click();
      await page.locator('[data-test="task-row"]').first().waitFor({ timeout: FETCH_LIMIT_MS });
      await page.locator('[data-test="tab-detail"]').click();
      await page.locator('.detail .tabs button', { hasText: '利润' }).click();
      await page.locator('[data-test="detail-job-cost-why"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} job cost`, ['[data-test="detail-job-cost-why"]', '[data-test="detail-job-cost"]']);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await orvelle.stop();
    host.close();
  }
  assert.deepEqual(failures, []);
});

// ---- The invention tab with the market down ----
// It plans once as it opens (Ishtar, nothing priced yet): the plan says which market failed, every cost and the
// profit read 无价格 or —, and nothing reads as a cost of 0 or a loss. At both sizes, and readable in the four
// themes (checked once, with the host refused).
async function inventionStep(page, { service, says, label }) {
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  const note = page.locator('[data-test="inv-market-note"]');
  await timed(`${label}: the invention plan`, () => page.locator('[data-test="mode-invention"]').click(), note);
  const noted = await note.innerText();
  assert.match(noted, /^⚠ 规划已生成，但市场价格未取全 · /);
  assert.match(noted, service);
  assert.match(noted, says);
  assert.equal(await page.locator('[data-test="inv-invention-cost"]').innerText(), '无价格');
  assert.equal(await page.locator('[data-test="inv-material-cost"]').innerText(), '无价格');
  assert.equal(await page.locator('[data-test="inv-unit-cost"]').innerText(), '—');
  assert.equal(await page.locator('[data-test="inv-profit"]').innerText(), '—');
  assert.match(await page.locator('[data-test="inv-profit-why"]').innerText(), /成品无价格，毛利未知/);
  assert.ok((await page.locator('[data-test="inv-unpriced"]').count()) > 0);
  const text = await page.locator('.inv').innerText();
  assert.doesNotMatch(text, /发明成本为 0|不可信/);
  assert.doesNotMatch(await page.locator('[data-test="inv-cards"]').innerText(), /-\d/, 'a loss claimed from unknown prices');
}

for (const outage of OUTAGES) {
  test(`with the market ${outage.name}, the invention tab claims no cost or profit`, { timeout: 300_000 }, async () => {
    const host = await outage.start();
    const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
    const orvelle = await startOrvelle({ name: `market_outage_invention_${outage.name}`, env, datas: fixtureDatas() });
    const service = new RegExp(`游戏 API 市场接口（${host.base.replace(/[.]/g, '\\.')}/latest）`);
    const failures = [];
    try {
      let entered = false;
      for (const size of SIZES) {
        const page = await browser.newPage();
        await page.setViewportSize(size);
        if (entered) await openShell(page, orvelle);
        else await enterServer(page, orvelle);
        entered = true;
        await inventionStep(page, { service, says: outage.says, label: `${outage.name} ${size.width}` });
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-invention-${size.width}.png`) });
        if (outage === OUTAGES[0] && size === SIZES[0]) {
          for (const theme of THEMES) {
            await reloadInTheme(page, theme);
            await inventionStep(page, { service, says: outage.says, label: theme });
            failures.push(...(await contrastFaults(page, theme, ['.inv'])));
          }
        }
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    } finally {
      await orvelle.stop();
      host.close();
    }
    assert.deepEqual(failures, []);
  });
}

// ---- a project's detail with the market down, and with one material unpriced ----
// Only the market fails (its order pages answer 503, or nobody trades Mexallon); the game's industry API and
// adjusted prices answer, so a Rifter's job cost is known. With nothing priced 材料总成本, 需采购 and 材料成本
// read 无价格 beside how many they leave out, 总成本 is the job cost alone and says what it leaves out, and no
// "余 0" or 0.00 stands for an unknown; with one material unpriced the totals are the known part and say so.
const DETAIL_MODES = {
  nothing: () => ({ status: 503 }),
  one: (id) => (id === 36 ? null : { buy: 90, sell: 100, buyVolume: 1e9, sellVolume: 1e9 }),
};

async function projectDetailStep(page, { mode, size }) {
  await page.locator('.side-nav .nav-item', { hasText: '制造业' }).click();
  await page.locator('[data-test="mode-plan"]').click();
  if ((await page.locator('[data-test="project-row"]').count()) === 0) {
    // A Rifter, and a reaction whose one run makes 10,000 units: the plan has something left over.
    for (const [name, id] of [['Rifter', 587], ['Tungsten Carbide', 16672]]) {
      await page.locator('[data-test="plan-search"]').fill(name);
      await page.locator('[data-test="plan-search"]').press('Enter');
      await page.locator('[data-test="plan-hit"]').filter({ hasText: new RegExp(`\\b${id}\\b`) }).first().click({ timeout: 15_000 });
    }
  }
  const planned = page.locator('[data-test="generate"]', { hasText: '生成制造规划' });
  await planned.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const answer = page.waitForResponse((r) => r.url().includes('/ipc/get_multi_manufacturing_plan'), { timeout: FETCH_LIMIT_MS + 10_000 });
  await planned.click();
  await answer;
  await page.locator('[data-test="task-row"]').first().waitFor({ timeout: FETCH_LIMIT_MS });
  const read = async (test) => (await page.locator(`[data-test="${test}"]`).innerText()).trim();
  const unknownCount = mode === 'nothing' ? 4 : 1;
  const leftOut = `${unknownCount} 项无价格，未计入总额`;
  // The plan's cards: what has no price reads 无价格, never 0 or 余 0.
  if (mode === 'nothing') {
    assert.equal(await read('sum-build'), '无价格');
    assert.equal(await read('sum-purchase'), '无价格');
    assert.match(await read('plan-error'), /^⚠ 规划已生成，但市场价格未取全 · .*游戏 API 市场接口.*不可用（HTTP 503）/);
  } else {
    assert.notEqual(await read('sum-build'), '无价格');
    assert.equal(await read('sum-build-note'), leftOut);
  }
  // 9,999 units of the reaction are left over: their value is unknown while they have no price, never 余 0.
  if (mode === 'nothing') assert.equal(await read('sum-leftover'), '余 无价格');
  else assert.match(await read('sum-leftover'), /^余 [\d.,]+( 万| 亿)?$/);
  assert.notEqual(await read('sum-leftover'), '余 0');
  assert.doesNotMatch(await read('summary'), /(^|[^\d.,])0\.00/);

  await page.locator('[data-test="tab-detail"]').click();
  const total = page.locator('[data-test="detail-total"]');
  await total.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  await page.locator('.detail p.muted', { hasText: '读取中' }).waitFor({ state: 'detached', timeout: FETCH_LIMIT_MS + 10_000 });
  if (mode === 'nothing') {
    assert.equal(await read('detail-total'), '无价格');
    assert.equal(await read('detail-to-buy'), '无价格');
  } else {
    assert.match(await read('detail-total'), /^[\d.,]+( 万| 亿)?$/);
    assert.match(await read('detail-to-buy'), /^[\d.,]+( 万| 亿)?$/);
  }
  assert.equal(await read('detail-total-note'), leftOut);
  assert.equal(await read('detail-to-buy-note'), leftOut);
  // Nothing priced, nothing reads 0.00 (with prices, the Rifter itself is built and buys 0.00 of itself).
  if (mode === 'nothing') assert.doesNotMatch(await page.locator('[data-test="detail-panel"]').innerText(), /(^|[^\d.,])0\.00/);
  // The materials' level: its purchase value is unknown, or the known part beside what it leaves out.
  const level = await page.locator('.detail .group h5', { hasText: '基础材料' }).innerText();
  assert.match(level, mode === 'nothing' ? /· 无价格 ·/ : /· [\d.,]+( 万| 亿)?（1 项无价格） ·/);
  await page.screenshot({ path: artifactPath(`market-outage-project-detail-${mode}-${size.width}.png`) });

  await page.locator('.detail .tabs button', { hasText: '利润' }).click();
  await page.locator('[data-test="detail-total-cost"]').waitFor({ timeout: FETCH_LIMIT_MS });
  assert.match(await read('detail-job-cost'), /^[\d.,]+ 万$/);
  assert.equal(await read('detail-total-cost-note'), leftOut);
  assert.equal(await read('detail-profit'), '—');
  assert.equal(await read('detail-profit-hour'), '—');
  if (mode === 'nothing') {
    // The known part of the total is the job cost alone.
    assert.equal(await read('detail-total-cost'), await read('detail-job-cost'));
    assert.equal(await read('detail-revenue'), '无价格');
    assert.equal(await read('detail-material-cost'), '无价格');
  } else {
    assert.notEqual(await read('detail-total-cost'), await read('detail-job-cost'));
    assert.notEqual(await read('detail-material-cost'), '无价格');
  }
  await page.locator('[data-test="detail-total-cost"]').evaluate((e) => e.scrollIntoView({ block: 'center' }));
  await page.screenshot({ path: artifactPath(`market-outage-project-detail-${mode}-profit-${size.width}.png`) });
}

test('with only the market down or one material unpriced, a project\'s detail claims no cost it does not know', { timeout: 600_000 }, async () => {
  let mode = 'nothing';
  const world = await startWorld({ names: { 30000142: 'Jita' } });
  addMarketRoutes(world, { prices: (id) => DETAIL_MODES[mode](id) });
  world.route('GET', /^\/latest\/industry\/systems\/$/, (req, res) =>
    json(res, 200, [{ solar_system_id: 30000142, cost_indices: [{ activity: 'manufacturing', cost_index: 0.05 }, { activity: 'reaction', cost_index: 0.01 }] }]));
  world.route('GET', /^\/latest\/markets\/prices\/$/, (req, res) =>
    json(res, 200, [[34, 4], [35, 10], [36, 60], [37, 137.51]].map(([type_id, adjusted_price]) => ({ type_id, adjusted_price }))));
  const killboard = await startKillboard((req, res) => res.end());
  const orvelle = await startOrvelle({ name: 'market_outage_project_detail', env: worldEnv(world, killboard), datas: fixtureDatas() });
  try {
    let entered = false;
    for (const m of ['nothing', 'one']) {
      mode = m;
      for (const size of SIZES) {
        const page = await browser.newPage();
        await page.setViewportSize(size);
        if (entered) await openShell(page, orvelle);
        else await enterServer(page, orvelle);
        entered = true;
        await projectDetailStep(page, { mode, size });
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    }
  } finally {
    await orvelle.stop();
    world.close();
    killboard.close();
  }
});

// ---- the warehouse valuation and the planetary stock-out guard with the market down ----
// Three items in the warehouse and one planet that needs P1 nobody holds: with the market down every price is
// 无价格, every total that has only unknowns is 无价格 with how many it left out, nothing reads 0.00, and both
// views name the failed service.

const STOCK_CHARACTER = {
  id: 0, name: '断价号', skill_planetology: 4, skill_advanced_planetology: 0, skill_planetology_theory: 0,
  skill_command_center_upgrades: 5, skills_json: '{}', updated_at: 0,
};
const stockPlanet = (characterId) => ({
  id: 0, character_id: characterId, name: '断价号 - 行星1', planet_type: 'Barren', product_p4: 2867, p1_feeds: null, schematic_id: null,
  runs: 1, customs_tax_rate: 0.04, tax_mode: 'custom', storage_capacity: 42000, launchpad_capacity: 40000, note: null, updated_at: 0,
});

async function seedStock(orvelle) {
  const call = async (name, args) => {
    const r = await ipcCommand(orvelle, name, args);
    assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  await call('import_inventory', { text: 'Tritanium\t1000\nPyerite\t500\nMexallon\t30', mode: 'sync' });
  const owner = await call('upsert_character', { character: STOCK_CHARACTER });
  await call('upsert_planet', { planet: stockPlanet(owner) });
}

// The warehouse's 刷新估值 and the stock-out guard's 刷新看板 with the market down, at one window size.
async function stockViewsStep(page, { name, size, service, says }) {
  await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
  // The view's own first valuation ends before the button can be pressed again.
  await page.locator('button:enabled', { hasText: '刷新估值' }).waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const note = page.locator('[data-test="market-note"]');
  const refreshed = page.waitForResponse((r) => r.url().includes('/ipc/get_item_inventory'), { timeout: FETCH_LIMIT_MS + 10_000 });
  await timed('the warehouse valuation', () => page.locator('button', { hasText: '刷新估值' }).click(), note);
  await refreshed;
  await page.locator('button:enabled', { hasText: '刷新估值' }).waitFor({ timeout: 5_000 });
  assert.match(await note.innerText(), service);
  assert.match(await note.innerText(), says);
  assert.equal(await page.locator('[data-test="total-value"]').innerText(), '无价格');
  assert.equal(await page.locator('[data-test="total-unpriced"]').innerText(), '3 项无价格，未计入总额');
  assert.equal(await page.locator('[data-test="list-value"]').innerText(), '当前列表估值 无价格（3 项无价格，未计入总额）');
  assert.equal(await page.locator('[data-test="item-rows"] [data-test="unpriced"]').count(), 3);
  assert.doesNotMatch(await page.locator('.warehouse').innerText(), /估值\s*0\.00|0\.00 ISK/);
  await page.screenshot({ path: artifactPath(`market-outage-${name}-warehouse-${size.width}.png`) });

  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('.tabs [data-tab="warehouse"]').click();
  await page.locator('button:enabled', { hasText: '刷新看板' }).waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
  const alert = page.locator('[data-test="alert"]', { hasText: '市场接口' });
  const guarded = page.waitForResponse((r) => r.url().includes('/ipc/get_planetary_warehouse'), { timeout: FETCH_LIMIT_MS + 10_000 });
  await timed('the stock-out guard', () => page.locator('button', { hasText: '刷新看板' }).click(), alert);
  await guarded;
  await page.locator('button:enabled', { hasText: '刷新看板' }).waitFor({ timeout: 5_000 });
  assert.match(await alert.first().innerText(), service);
  assert.match(await alert.first().innerText(), says);
  const rows = page.locator('[data-test="guard-rows"] tbody tr');
  const count = await rows.count();
  assert.ok(count > 0);
  assert.equal(await page.locator('[data-test="buy-total"] b').innerText(), '无价格');
  assert.equal(await page.locator('[data-test="buy-total-note"]').innerText(), `${count} 项无价格，未计入`);
  for (const cell of ['buy-price', 'sell-price', 'buy-value']) {
    assert.deepEqual(new Set(await page.locator(`[data-test="guard-rows"] [data-test="${cell}"]`).allInnerTexts()), new Set(['无价格']), cell);
  }
  assert.match(await page.locator('[data-test="alert"]', { hasText: '🛒' }).innerText(), new RegExp(`^🛒 补齐一轮缺口的金额未知：缺口的 ${count} 种无价格（`));
  assert.doesNotMatch(await page.locator('.tab-body').innerText(), /0\.00 亿|需外购总额\s*0\.00/);
  await page.screenshot({ path: artifactPath(`market-outage-${name}-stock-guard-${size.width}.png`) });

  await page.locator('.tabs [data-tab="overview"]').click();
  const profit = page.locator('[data-test="round-profit"] b');
  await timed('the overview', async () => {}, page.locator('.warn-text', { hasText: '市场接口' }).first());
  assert.equal(await profit.innerText(), '无价格');
  assert.equal(await page.locator('[data-test="round-profit-note"]').innerText(), '1 颗行星无价格，一轮毛利未知');
  // The chart of the planets' profits draws no bar of 0 for the planet whose profit is unknown: it names it.
  const chart = page.locator('.panel', { hasText: '各行星毛利' });
  assert.equal(await chart.locator('[data-test="unknown-bars"]').innerText(), '1 颗行星无价格，未画出（断价号 - 行星1）');
  assert.equal(await chart.locator('.bar').count(), 0);
  assert.deepEqual(new Set(await page.locator('[data-test="p4-rows"] tbody td').allInnerTexts().then((t) => t.slice(3))), new Set(['无价格']));
  await chart.scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath(`market-outage-${name}-planetary-overview-${size.width}.png`) });

  // 各号详情: the character's totals, its planet and the planet's P1 rows read 无价格, the profit is not green, and
  // the market's line names the service.
  await page.locator('.tabs [data-tab="characters"]').click();
  const detailAlert = page.locator('[data-test="characters-tab"] .warn-text', { hasText: '市场接口' });
  await timed('the character detail', async () => {}, detailAlert);
  assert.match(await detailAlert.innerText(), service);
  assert.match(await detailAlert.innerText(), says);
  for (const card of ['total-value', 'total-cost', 'total-tax', 'total-profit']) {
    assert.equal(await page.locator(`[data-test="${card}"]`).innerText(), '无价格', card);
  }
  assert.equal(await page.locator('[data-test="total-profit"]').getAttribute('class'), 'warn');
  assert.equal(await page.locator('[data-test="totals-note"]').innerText(), '1 颗行星无价格，合计未知');
  const planetCells = await page.locator('[data-test="planet-row"]').first().locator('td').allInnerTexts();
  assert.deepEqual(planetCells.slice(14, 18), ['无价格', '无价格', '无价格', '无价格']);
  assert.equal(await page.locator('[data-test="planet-profit"]').first().getAttribute('class'), 'warn');
  const p1Rows = page.locator('[data-test="requirements"] tbody tr');
  assert.ok((await p1Rows.count()) > 0);
  for (const row of await p1Rows.all()) {
    assert.deepEqual((await row.locator('td').allInnerTexts()).slice(8), ['无价格', '无价格']);
  }
  assert.doesNotMatch(await page.locator('[data-test="characters-tab"]').innerText(), /(^|\s)0\.00(\s|$)/);
  await page.screenshot({ path: artifactPath(`market-outage-${name}-planetary-characters-${size.width}.png`) });
  await page.locator('[data-test="requirements"]').scrollIntoViewIfNeeded();
  await page.screenshot({ path: artifactPath(`market-outage-${name}-planetary-characters-p1-${size.width}.png`) });
}

for (const outage of OUTAGES) {
  test(`with the market ${outage.name}, the warehouse valuation and the stock-out guard show unknowns as unknown`, { timeout: 300_000 }, async () => {
    const host = await outage.start();
    const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
    const orvelle = await startOrvelle({ name: `market_outage_stock_${outage.name}`, env, datas: fixtureDatas() });
    const service = new RegExp(`游戏 API 市场接口（${host.base.replace(/[.]/g, '\\.')}/latest）`);
    try {
      let entered = false;
      for (const size of SIZES) {
        const page = await browser.newPage();
        await page.setViewportSize(size);
        if (entered) await openShell(page, orvelle);
        else {
          await enterServer(page, orvelle);
          await seedStock(orvelle);
        }
        entered = true;
        await stockViewsStep(page, { name: outage.name, size, service, says: outage.says });
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    } finally {
      await orvelle.stop();
      host.close();
    }
  });
}

test('the unknowns of the warehouse and the stock-out guard stay readable in every theme', { timeout: 300_000 }, async () => {
  const host = await OUTAGES[0].start();
  const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
  const orvelle = await startOrvelle({ name: 'market_outage_stock_contrast', env, datas: fixtureDatas() });
  const failures = [];
  try {
    const page = await browser.newPage();
    await enterServer(page, orvelle);
    await seedStock(orvelle);
    const check = async (label, selectors) => failures.push(...(await contrastFaults(page, label, selectors)));
    for (const theme of THEMES) {
      await reloadInTheme(page, theme);

      await page.locator('.side-nav .nav-item', { hasText: '仓库' }).click();
      await page.locator('[data-test="market-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} warehouse`, ['[data-test="market-note"]', '.cards', '[data-test="item-rows"]', '.foot']);

      await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
      await page.locator('.tabs [data-tab="warehouse"]').click();
      await page.locator('[data-test="buy-total-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} stock-out guard`, ['[data-test="buy-total"]', '[data-test="guard-rows"]', '[data-test="alert"]']);
      await page.locator('.tabs [data-tab="overview"]').click();
      await page.locator('[data-test="round-profit-note"]').waitFor({ timeout: FETCH_LIMIT_MS });
      await check(`${theme} overview`, ['[data-test="round-profit"]']);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await orvelle.stop();
    host.close();
  }
  assert.deepEqual(failures, []);
});

// ---- the loyalty-point store with only the market down, and the purchase check ----
// On Serenity the store's offers come from the game API's mirror and its prices from the market statistics:
// the mirror answers (the world mock), the market statistics fail in each of the three ways. The store shows
// its offers without a price and names the service; the purchase check after 刷新单价 shows 无价格 and leaves
// every row out of its total.
const LP_OFFERS = {
  1000035: [
    { offer_id: 11, type_id: 587, quantity: 1, lp_cost: 10000, isk_cost: 500000, ak_cost: 0, required_items: [{ type_id: 34, quantity: 1000 }] },
    { offer_id: 12, type_id: 2048, quantity: 2, lp_cost: 2000, isk_cost: 0, ak_cost: 0, required_items: [] },
    { offer_id: 13, type_id: 486, quantity: 1, lp_cost: 1000, isk_cost: 0, ak_cost: 0, required_items: [] },
  ],
};

for (const outage of OUTAGES) {
  test(`with only the market ${outage.name}, the loyalty-point store and the purchase check read 无价格 and name the service`, { timeout: 300_000 }, async () => {
    const host = await outage.start();
    const world = await startWorld();
    addMarketRoutes(world, { offers: LP_OFFERS, corporations: { 1000035: { name: 'Caldari Navy', ticker: 'CNAV' } } });
    const killboard = await startKillboard((req, res) => res.end());
    const env = { ...worldEnv(world, killboard), OVL_CEVE_MARKET_BASE_URL: host.base };
    const orvelle = await startOrvelle({ name: `market_outage_lp_${outage.name}`, env, datas: fixtureDatas() });
    try {
      let entered = false;
      for (const size of SIZES) {
        const page = await browser.newPage();
        await page.setViewportSize(size);
        if (entered) await openShell(page, orvelle, 'serenity');
        else await enterServer(page, orvelle, 'serenity');
        entered = true;

        const lpWarn = page.locator('.lp [data-test="error"]', { hasText: '市场价格未取全' });
        await timed('the loyalty-point store', () => page.locator('.side-nav .nav-item', { hasText: '忠诚点价值' }).click(), lpWarn);
        const said = await lpWarn.innerText();
        assert.match(said, /^⚠ 已读取 3 个兑换项，但市场价格未取全 · /);
        assert.match(said, /ceve-market 市场统计/);
        assert.match(said, outage.says);
        assert.equal(await page.locator('.lp [data-test="info"]').count(), 0);
        assert.match(await page.locator('[data-test="priced-card"]').innerText(), /有收单\s*0\s*3 项无价格/);
        assert.match(await page.locator('[data-test="empty"]').innerText(), /^市场价格未取到，3 个兑换项无价格/);
        assert.doesNotMatch(await page.locator('.lp').innerText(), /检查市场上是否有人挂单|✓/);
        await page.locator('.controls label', { hasText: '只看有市场价' }).locator('input').uncheck();
        await page.locator('.controls label', { hasText: '只看正收益' }).locator('input').uncheck();
        const offers = await page.locator('[data-test="offer-rows"] > tbody > tr').allInnerTexts();
        assert.equal(offers.length, 3);
        for (const row of offers) assert.match(row, /无价格/, row);
        // The Rifter needs Tritanium, which got no price either: its cost reads 无价格, the one without needs 无需求物.
        assert.match(offers.find((r) => r.includes('587')), /需求物 1 项无价格/);
        assert.match(offers.find((r) => r.includes('2048')), /无需求物/);
        assert.equal(await page.locator('[data-test="recommend"]').count(), 0);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-lp-${size.width}.png`) });
        // The filters are stored per server: the next size starts from the defaults again.
        await page.locator('.controls label', { hasText: '只看有市场价' }).locator('input').check();
        await page.locator('.controls label', { hasText: '只看正收益' }).locator('input').check();

        // The purchase check: the watch list added, 刷新单价 fails.
        await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
        await page.locator('button:enabled', { hasText: '刷新行情' }).waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
        await page.locator('.tabs button', { hasText: '采购核价' }).click();
        if ((await page.locator('[data-test="buy-rows"] tbody tr').count()) === 0) await page.locator('button', { hasText: '全部自选加入' }).click();
        const rows = page.locator('[data-test="buy-rows"] tbody tr');
        const count = await rows.count();
        assert.ok(count > 0);
        // The watch list's own warning stays on this tab too: the refresh of the list is awaited by its answer.
        const buyWarn = page.locator('.trading .error', { hasText: '未取到新价格' }).last();
        const buyAnswer = page.waitForResponse((r) => r.url().includes('/ipc/fetch_esi_prices'), { timeout: FETCH_LIMIT_MS + 10_000 });
        const buyStarted = Date.now();
        await page.locator('button', { hasText: '刷新单价' }).click();
        await buyAnswer;
        assert.ok(Date.now() - buyStarted < FETCH_LIMIT_MS, `the purchase check refresh took ${Date.now() - buyStarted} ms`);
        await page.locator('.trading [data-test="info"]').waitFor({ state: 'detached' });
        await page.locator('button:enabled', { hasText: '刷新单价' }).waitFor();
        assert.match(await buyWarn.innerText(), /ceve-market 市场统计/);
        assert.match(await buyWarn.innerText(), outage.says);
        for (const row of await rows.allInnerTexts()) {
          assert.match(row, /无价格/, row);
          assert.doesNotMatch(row, /\b0\.00\b/, row);
        }
        for (const input of await page.locator('[data-test="buy-rows"] tbody input[placeholder="无价格"]').all()) assert.equal(await input.inputValue(), '');
        const total = await page.locator('[data-test="buy-total"]').innerText();
        assert.match(total, /^合计 无价格/);
        assert.match(total, new RegExp(`${count} 项无价格，未计入总额`));
        assert.doesNotMatch(total, /0\.00/);
        await noCheck(page);
        await page.screenshot({ path: artifactPath(`market-outage-${outage.name}-purchase-check-${size.width}.png`) });
        assert.deepEqual(page.errors, []);
        await page.close();
      }
    } finally {
      await orvelle.stop();
      host.close();
      world.close();
      killboard.close();
    }
  });
}

// ---- prices from the cache while the market fails ----
// The market answers, the appraisal caches its prices, then the market answers 503. Trading's forced refresh
// fails and its warning stays on every tab; the appraisal of the same list is answered from the cache without
// a request, keeps the cached prices and says they are the cache's and how old, never "正常" or "报价已更新".
test('with the market down after prices were cached, the appraisal says 缓存 and its age, and trading keeps its warning', { timeout: 300_000 }, async () => {
  let down = false;
  const world = await startWorld();
  addMarketRoutes(world, { prices: (id) => (down ? { status: 503 } : { buy: flipBuy(id), sell: flipSell(id), buyVolume: 500, sellVolume: 800 }) });
  const killboard = await startKillboard((req, res) => res.end());
  const orvelle = await startOrvelle({ name: 'market_outage_cached', env: worldEnv(world, killboard), datas: fixtureDatas() });
  const orderRequests = () => world.requests.filter((r) => r.path.includes('/orders/')).length;
  try {
    let entered = false;
    for (const size of SIZES) {
      const page = await browser.newPage();
      await page.setViewportSize(size);
      if (entered) await openShell(page, orvelle);
      else await enterServer(page, orvelle);

      const appraise = async () => {
        await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
        if ((await page.locator('[data-test="list-rows"] tbody tr').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }));
        await page.locator('[data-test="open-paste"]').click();
        await page.locator('[data-test="paste"]').fill('Tritanium\t1000\nPyerite\t500');
        const answer = page.waitForResponse((r) => r.url().includes('/ipc/appraise'), { timeout: FETCH_LIMIT_MS + 10_000 });
        await page.locator('[data-test="parse"]').click();
        await answer;
        await page.locator('[data-test="contract-rows"] tbody tr').first().waitFor();
      };
      if (!entered) {
        // The market answers: the quote is an update, and its prices are cached.
        await appraise();
        assert.match(await page.locator('[data-test="info"]').innerText(), /^✓ 报价已更新/);
        down = true;
      }
      entered = true;

      // Trading: the forced refresh fails; the warning stays on every tab.
      await page.locator('.side-nav .nav-item', { hasText: '贸易业' }).click();
      const refresh = page.locator('button:enabled', { hasText: '刷新行情' });
      await refresh.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
      // Every type asked again and refused: the cached ones too.
      const warn = page.locator('[data-test="price-warn"]', { hasText: '全部失败' });
      await timed('the trading refresh', () => refresh.click(), warn);
      await refresh.waitFor({ timeout: FETCH_LIMIT_MS + 10_000 });
      const warned = await warn.innerText();
      assert.match(warned, /不可用（HTTP 503）/);
      for (const name of ['倒货推荐', '走势图', '采购核价', '清仓助手', '倒货']) {
        await page.locator('.trading .tabs button').getByText(name, { exact: true }).click();
        await page.locator('.trading .tabs button.active').getByText(name, { exact: true }).waitFor();
        assert.equal(await page.locator('[data-test="price-warn"]').innerText(), warned, name);
        assert.doesNotMatch(await page.locator('.trading').innerText(), /当前没有正收益机会|当前筛选下没有可交易机会/, name);
      }
      await page.screenshot({ path: artifactPath(`market-outage-cached-trading-${size.width}.png`) });

      // The appraisal from the cache: no request, the cached prices kept, and said to be the cache's.
      const before = orderRequests();
      await appraise();
      assert.equal(orderRequests(), before, 'fresh cached prices are not asked for');
      const note = page.locator('.appraisal .error');
      await note.waitFor();
      assert.match(await note.innerText(), /^⚠ 2 种物品的价格来自本地缓存（最早 .*取得），本次未询问市场服务；上次询问时（.*）游戏 API 市场接口（.*）不可用（HTTP 503）$/);
      assert.match(await page.locator('[data-test="info"]').innerText(), /^✓ 报价已算出（2 种价格来自缓存，最早 .*取得）/);
      assert.match(await page.locator('[data-test="market-state"]').innerText(), /^缓存价格（最早 .*取得） · 市场服务上次询问失败，见下方提示$/);
      const shown = await page.locator('.appraisal').innerText();
      assert.doesNotMatch(shown, /正常|报价已更新/);
      const rows = await page.locator('[data-test="contract-rows"] tbody tr').allInnerTexts();
      assert.equal(rows.length, 2);
      for (const row of rows) assert.doesNotMatch(row, /无价格/, row);
      await page.screenshot({ path: artifactPath(`market-outage-cached-appraisal-${size.width}.png`) });
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  } finally {
    await orvelle.stop();
    world.close();
    killboard.close();
  }
});
