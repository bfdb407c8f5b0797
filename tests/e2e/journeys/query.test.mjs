// The query view in Chromium against the program in serve mode with the fixture static data and star map;
// the market-statistics site's quicklook order book and the game API's order pages come from the world
// mock on 127.0.0.1. An order book is loaded, summed per station, measured in jumps from a home system,
// and the minerals board is priced.
import assert from 'node:assert/strict';
import { animationsOver, artifactPath, axeFaults, enterServer, openShell, startMarketJourney, test, THEMES, WINDOW_SIZES } from '../harness.mjs';
import { flipBuy, quicklookXml } from '../mocks.mjs';

const JITA_STATION = 'Jita IV - Moon 4 - Caldari Navy Assembly Plant';
const PERIMETER_STATION = 'Perimeter II - Moon 1 - Caldari Navy Testing Facilities';
const AMARR_STATION = 'Amarr VIII (Oris) - Emperor Family Academy';
const orders = [
  { id: 1, station: 60003760, stationName: JITA_STATION, security: 0.9, price: 5.0, volume: 1000 },
  { id: 2, station: 60003760, stationName: JITA_STATION, security: 0.9, price: 5.1, volume: 500 },
  { id: 3, station: 60000001, stationName: PERIMETER_STATION, security: 0.9, price: 4.9, volume: 200 },
  // expires a year after its report: an NPC order
  { id: 4, station: 60008494, stationName: AMARR_STATION, security: 1.0, price: 4.8, volume: 300, region: 10000043, expires: '2030-12-01 00:00:00' },
  { id: 5, station: 60003760, stationName: JITA_STATION, security: 0.9, price: 4.5, volume: 10000, buy: true },
];

// Tritanium's reply names it; Pyerite's names nothing, so the view names it from the static data.
const books = (typeId) => (typeId === 34 ? quicklookXml(34, 'Tritanium', orders) : typeId === 35 ? quicklookXml(35, null, orders) : null);
const { world, orvelle, browser } = await startMarketJourney('query', { books });

const money = (v) => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

test('an order book is grouped by station, measured from a home system, and the minerals are priced', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '查询' }).click();
  await page.locator('.query .intro').waitFor({ timeout: 15_000 });
  assert.match(await page.locator('.query .source').textContent(), /数据源：CCP 官方 ESI · 宁静/);

  await page.locator('.query .intro .chip', { hasText: '三钛合金' }).click();
  await page.locator('[data-test="station-rows"]').waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('[data-test="book-title"]').textContent(), 'Tritanium');
  assert.match(await page.locator('.book-head .figures').textContent(), /最低卖价\s*4\.80\s*最高买价\s*4\.50\s*NPC 供货\s*1 单 \/ 1 站/);
  let stations = await page.locator('[data-test="station-rows"] tbody tr').allTextContents();
  assert.equal(stations.length, 3);
  // cheapest first on the sell side
  assert.match(stations[0], /Amarr VIII.*1\.0.*4\.80.*1.*300.*NPC/);
  assert.match(stations[2], /Jita IV.*0\.9.*5\.00.*2.*1,500.*玩家/);
  assert.equal((await page.locator('[data-test="station-note"]').textContent()).trim(), '共 3 个站点 · 点击某一行可只看该站');
  assert.match(await page.locator('[data-test="nearest"]').textContent(), /设置后显示每个卖点离你几跳/);
  await page.screenshot({ path: artifactPath('query-stations.png') });

  // Home system Jita: the sort moves to jumps and the book is asked again from there.
  await page.locator('[data-test="location"]').fill('Jita');
  await page.locator('.location .suggestions li', { hasText: 'Jita' }).first().waitFor({ timeout: 15_000 });
  await page.locator('[data-test="location"]').press('Enter');
  await page.locator('[data-test="nearest"]', { hasText: '最近卖点：' }).waitFor({ timeout: 20_000 });
  assert.equal((await page.locator('[data-test="nearest"]').textContent()).trim(), `最近卖点：${JITA_STATION} · 0 跳 · ${money(5)}`);
  assert.equal(await page.locator('.query .filters select').inputValue(), 'jumps');
  stations = await page.locator('[data-test="station-rows"] tbody tr').allTextContents();
  assert.match(stations[0], /Jita IV.*0 跳/);
  assert.match(stations[1], /Perimeter.*1 跳/);
  assert.ok(world.requests.some((r) => r.path === '/tqapi/quicklook'), 'the quicklook path was asked');

  await page.locator('[data-test="station-rows"] tbody tr', { hasText: 'Perimeter' }).click();
  await page.locator('.query .filters label', { hasText: '按站点汇总' }).locator('input').uncheck();
  const rows = await page.locator('[data-test="order-rows"] tbody tr').allTextContents();
  assert.equal(rows.length, 1);
  assert.match(rows[0], /4\.90.*200.*Perimeter.*1 跳.*2030-01-01.*玩家/);
  await page.screenshot({ path: artifactPath('query-orders.png') });

  // The loaded book's controls keep to axe's rules in every theme at both sizes, the sort list among them.
  assert.equal(await page.locator('.query .filters select').getAttribute('aria-label'), '订单排序');
  const faults = [];
  for (const theme of THEMES) {
    await page.evaluate((id) => (id === 'deep-space' ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', id)), theme);
    for (const size of WINDOW_SIZES) {
      const at = `${theme}-${size.width}x${size.height}`;
      await page.setViewportSize(size);
      await animationsOver(page);
      for (const f of await axeFaults(page)) faults.push(`${at}: ${f}`);
      await page.screenshot({ path: artifactPath(`query-orders-${at}.png`) });
    }
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  assert.deepEqual(faults, [], `\n${faults.join('\n')}`);

  await page.locator('.tabbar button', { hasText: '基础矿物' }).click();
  await page.getByRole('button', { name: '抓取价格' }).click();
  await page.locator('.query .muted', { hasText: '最后刷新：' }).waitFor({ timeout: 20_000 });
  const minerals = await page.locator('[data-test="mineral-rows"] tbody tr').allTextContents();
  assert.equal(minerals.length, 8);
  assert.ok(minerals[0].includes(money(flipBuy(34))), minerals[0]);
  assert.match(minerals[0], /三钛合金.*34.*2/);
  await page.screenshot({ path: artifactPath('query-minerals.png') });

  assert.deepEqual(page.errors, []);
});

test('a book whose reply names no type is titled with the static data\'s name', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '查询' }).click();
  await page.locator('.tabbar button', { hasText: '全服订单' }).click();  // the tab the last visit left open is kept
  await page.locator('[data-test="item-search"]').waitFor({ timeout: 15_000 });
  await page.locator('[data-test="item-search"]').fill('35');
  await page.locator('[data-test="item-search"]').press('Enter');
  await page.locator('[data-test="book-title"]').waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('[data-test="book-title"]').textContent(), '类晶体胶矿');
  await page.screenshot({ path: artifactPath('query-unnamed-book.png') });
  assert.deepEqual(page.errors, []);
});
