// The market views with the market down, three ways: every outside host at a closed port, every host answering
// 503 (the game API at its daily downtime), and a host that accepts and never answers. Trading's refresh, the
// appraisal (two types on the page, five hundred through the command), the query view's minerals and the
// planetary recipes each say which service failed, show no "✓" and claim no figures, and each fetch ends
// within a quarter-minute.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { createRequire } from 'node:module';
import { after } from 'node:test';
import { artifactPath, enterServer, fixtureDatas, ipcCommand, launchBrowser, openShell, startOrvelle, test } from '../harness.mjs';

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

const noCheck = async (page) => {
  const text = await page.locator('main, .shell').first().innerText();
  assert.doesNotMatch(text, /✓/, 'a "✓" beside a fetch that got nothing');
};

for (const outage of OUTAGES) {
  test(`with the market ${outage.name}, every market view says which service failed and claims nothing`, async () => {
    const host = await outage.start();
    const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
    const orvelle = await startOrvelle({ name: `market_outage_${outage.name}`, env, datas: fixtureDatas() });
    const service = new RegExp(`游戏 API 市场接口（${host.base.replace(/[.]/g, '\\.')}/latest）`);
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
test('the failure lines of the market views keep their text readable in every theme', async () => {
  const host = await OUTAGES[0].start();
  const env = Object.fromEntries(HOST_VARIABLES.map((name) => [name, host.base]));
  const orvelle = await startOrvelle({ name: 'market_outage_contrast', env, datas: fixtureDatas() });
  const failures = [];
  try {
    const page = await browser.newPage();
    await enterServer(page, orvelle);
    const check = async (label, selectors) => {
      await page.waitForTimeout(250);
      await page.evaluate(AXE_SOURCE);
      const result = await page.evaluate((include) =>
        // eslint-disable-next-line no-undef
        axe.run({ include: include.map((s) => [s]) }, { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] }),
      selectors);
      for (const v of result.violations) {
        for (const node of v.nodes) failures.push(`${label}: ${node.target.join(' ')} ${node.any[0]?.data?.fgColor} on ${node.any[0]?.data?.bgColor}`);
      }
    };
    for (const theme of THEMES) {
      await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
      // A reload, not a navigation to the same address (which only changes its hash): the theme is read at start.
      await page.reload();
      const gate = page.locator('.gate-card[data-server="tranquility"]');
      await Promise.race([gate.waitFor({ timeout: 15_000 }), page.locator('.shell').waitFor({ timeout: 45_000 })]);
      if (await gate.isVisible()) await gate.click();
      await page.locator('.shell').waitFor({ timeout: 45_000 });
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
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  } finally {
    await orvelle.stop();
    host.close();
  }
  assert.deepEqual(failures, []);
});
