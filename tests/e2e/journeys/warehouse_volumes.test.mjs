// Small volumes in the warehouse's import preview, in Chromium against the program in serve mode on the tests'
// static-data subset: a charge of 0.0025 m³ a unit keeps its digits, a ship keeps two decimals, at both window
// sizes. Prices come from a mock on 127.0.0.1.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, enterServer, fixtureDatas, launchBrowser, startOrvelle, test } from '../harness.mjs';
import { startEsiMock } from '../mocks.mjs';

const mock = await startEsiMock();
const orvelle = await startOrvelle({
  name: 'warehouse_volumes',
  datas: fixtureDatas(),
  env: { OVL_ESI_BASE_URL: mock.base, OVL_ESI_CN_BASE_URL: `${mock.base}/cn`, OVL_CEVE_MARKET_BASE_URL: mock.base },
});
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  mock.close();
});

const SIZES = [
  { width: 1500, height: 940 },
  { width: 1100, height: 700 },
];

test('the import preview shows a charge of 0.0025 m³ with its digits and a ship with two decimals', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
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
