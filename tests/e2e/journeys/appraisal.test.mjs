// The appraisal view in Chromium against the program in serve mode with the fixture static data; the game
// API's order pages come from the world mock on 127.0.0.1. Three pasted lines are quoted for a contract and
// compared with reprocessing.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { artifactPath, enterServer, openShell, startMarketJourney, pressConfirmed, test } from '../harness.mjs';
import { flipBuy, flipSell } from '../mocks.mjs';

// Nobody trades Veldspar at Amarr (艾玛): the last journey appraises there to meet an item without a price.
const AMARR = 10000043;
const { orvelle, browser } = await startMarketJourney('appraisal', {
  prices: (id, region) => (region === AMARR && id === 1230 ? null : { buy: flipBuy(id), sell: flipSell(id), buyVolume: 500, sellVolume: 800 }),
});

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const money = (v) => new Intl.NumberFormat('en-US', { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(v);

test('three pasted lines are quoted and compared with reprocessing', async () => {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .placeholder').waitFor({ timeout: 15_000 });

  await page.locator('[data-test="open-paste"]').click();
  await page.locator('[data-test="paste"]').fill('Tritanium\t1000\t10 m3\nVeldspar\t1000\t100 m3\nTritanium\t500\t5 m3');
  await page.locator('[data-test="parse"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  const list = await page.locator('[data-test="list-rows"] tbody tr').allTextContents();
  assert.equal(list.length, 2, 'two lines of one type are one entry');
  assert.match(list.join('\n'), /三钛合金\s*x1,500/);

  const rows = await page.locator('[data-test="contract-rows"] tbody tr').allTextContents();
  assert.equal(rows.length, 2);
  const sums = await page.locator('[data-test="contract-sums"]').textContent();
  const buy = 1500 * flipBuy(34) + 1000 * flipBuy(1230);
  const sell = 1500 * flipSell(34) + 1000 * flipSell(1230);
  assert.ok(sums.includes(`收单总额 ${money(buy)}`), sums);
  assert.ok(sums.includes(`卖单总额 ${money(sell)}`), sums);
  assert.ok(sums.includes(`价差 +${money(sell - buy)}`), sums);
  assert.match(rows.join('\n'), /三钛合金.*不可精炼/);
  await page.screenshot({ path: artifactPath('appraisal-contract.png') });

  // At 90 % the totals follow; the detail rows of the reprocessing tab stay at market values.
  await page.locator('.discount button', { hasText: '90%' }).click();
  assert.ok((await page.locator('[data-test="contract-sums"]').textContent()).includes(`卖单总额 ${money(sell * 0.9)}`));

  await page.locator('[data-test="reprocess-tab"]').click();
  await page.locator('[data-test="detail-rows"]').waitFor();
  const details = await page.locator('[data-test="detail-rows"] tbody tr').allTextContents();
  assert.ok(details.length >= 2, details.join('\n'));
  // The ore's own row at market value, and what it yields beneath it.
  const ore = details.find((d) => !d.trim().startsWith('↳'));
  assert.ok(ore?.includes(money(1000 * flipSell(1230))), ore);
  assert.ok(details.some((d) => d.trim().startsWith('↳ 三钛合金')), details.join('\n'));
  assert.match(await page.locator('.warn-block').textContent(), /1 项不可精炼，已从化矿对比中排除/);
  assert.match(await page.locator('[data-test="reprocess-sums"]').textContent(), /直接出售\s*[\d,.]+\s*化矿产出/);
  await page.screenshot({ path: artifactPath('appraisal-reprocess.png') });

  assert.deepEqual(page.errors, []);
});

test('lines a paste cannot read are listed beside the quote, and ships count at the volume pasted', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .placeholder').waitFor({ timeout: 15_000 });

  await page.locator('[data-test="open-paste"]').click();
  await page
    .locator('[data-test="paste"]')
    .fill('Rifter\t2\tFrigate\t\t\t5,000 m3\t1,200,000.00 ISK\n1000 Tritanium\n3 x Rifter\nSmall Shield Extender II x14\nMegacyte 1,200');
  await page.locator('[data-test="parse"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  const note = await page.locator('[data-test="unread"]').textContent();
  assert.match(note, /3 行未识别/);
  for (const line of ['1000 Tritanium', '3 x Rifter', 'Small Shield Extender II x14']) assert.ok(note.includes(line), note);

  const list = await page.locator('[data-test="list-rows"] tbody tr').allTextContents();
  assert.equal(list.length, 2, list.join('\n'));
  const rifter = list.find((r) => r.includes('裂谷级'));
  assert.ok(rifter && !rifter.includes('集装箱'), rifter);
  assert.match(rifter, /x2\s*5,000\.00/);
  await page.screenshot({ path: artifactPath('appraisal-unread.png') });
  assert.deepEqual(page.errors, []);
});

test('a ship copied from a container counts as one, and reprocessing says which rows its totals leave out', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .placeholder').waitFor({ timeout: 15_000 });
  await page.locator('.appraisal .toolbar .app-select').click();
  await page.locator('.app-select-panel .option', { hasText: '艾玛' }).click();

  await page.locator('[data-test="open-paste"]').click();
  // The game leaves the count blank for a single assembled ship: name, blank count, group, category, …, volume.
  await page.locator('[data-test="paste"]').fill('Veldspar\t1000\t100 m3\nRifter\t\tFrigate\tShip\t\t\t27,289 m3');
  await page.locator('[data-test="parse"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  assert.equal(await page.locator('[data-test="unread"]').count(), 0);
  const list = await page.locator('[data-test="list-rows"] tbody tr').allTextContents();
  assert.match(list.find((r) => r.includes('裂谷级')) ?? '', /x1\s*27,289\.00/);
  const contract = await page.locator('[data-test="contract-rows"] tbody tr').allTextContents();
  assert.match(contract.find((r) => !r.includes('裂谷级')) ?? '', /无价格/);

  await page.locator('[data-test="reprocess-tab"]').click();
  await page.locator('[data-test="detail-rows"]').waitFor();
  const cells = await page.locator('[data-test="detail-rows"] tbody tr').evaluateAll((rows) =>
    rows.map((tr) => [...tr.querySelectorAll('td')].map((td) => td.textContent.trim())),
  );
  // The ore's own row: no total of 0.00 beside 无价格; each of its outputs keeps its value, marked not counted.
  const ore = cells.find((r) => !r[0].startsWith('↳') && !r[0].includes('裂谷级'));
  assert.deepEqual(ore.slice(2, 4), ['无价格', '无价格']);
  const outputs = cells.filter((r) => r[0].startsWith('↳') && r[0].includes(`← ${ore[0]}`));
  assert.ok(outputs.length > 0 && outputs.every((r) => /^[\d,.]+未计入$/.test(r[3])), JSON.stringify(outputs));
  const note = await page.locator('[data-test="reprocess-unpriced-note"]').textContent();
  assert.equal(note, `${ore[0]} 无价格，未计入总额，其 ${outputs.length} 行精炼产出也未计入化矿产出`);
  await page.screenshot({ path: artifactPath('appraisal-uncounted.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('appraisal-uncounted-1100.png') });
  assert.deepEqual(page.errors, []);
});

// An assembled Rifter (27,289 m³) and two packaged ones (5,000 m³ for the stack): 32,289 m³ in either
// order, in the list and in the reprocessing volume, never three of whichever line came first.
test('one type on several lines counts the volume of every line, in either order', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .toolbar').waitFor({ timeout: 15_000 });
  const orders = [
    ['assembled first', 'Rifter\t1\t27,289 m3\nRifter\t2\t5,000 m3'],
    ['packaged first', 'Rifter\t2\t5,000 m3\nRifter\t1\t27,289 m3'],
  ];
  for (const [name, text] of orders) {
    if ((await page.locator('[data-test="list-rows"] tbody tr').count()) > 0) await pressConfirmed(page, page.getByRole('button', { name: '清空', exact: true }).first());
    await page.locator('[data-test="open-paste"]').click();
    await page.locator('[data-test="paste"]').fill(text);
    await page.locator('[data-test="parse"]').click();
    await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
    const list = await page.locator('[data-test="list-rows"] tbody tr').allTextContents();
    assert.equal(list.length, 1, `${name}: ${list.join('\n')}`);
    assert.match(list[0], /裂谷级.*x3\s*32,289\.00/, name);
    assert.match(await page.locator('.list footer').textContent(), /预估未化体积 32,289\.00 m³/, name);
    await page.locator('[data-test="reprocess-tab"]').click();
    assert.match(await page.locator('[data-test="reprocess-sums"]').textContent(), /体积 32,289\.00 →/, name);
    await page.locator('.tabs button', { hasText: '合同报价' }).click();
  }
  await page.locator('[data-test="reprocess-tab"]').click();
  await page.screenshot({ path: artifactPath('appraisal-lines-volume.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('appraisal-lines-volume-1100.png') });
  assert.deepEqual(page.errors, []);
});

// Nothing has a price (Veldspar at Amarr): the totals say so instead of 0.00, and the reprocessing table
// opens on the ore's own row with its outputs under it.
test('with every input unpriced the totals say 无价格 and the detail opens on the item', async () => {
  const page = await browser.newPage();
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '估价与精炼' }).click();
  await page.locator('.appraisal .toolbar').waitFor({ timeout: 15_000 });
  await page.locator('.appraisal .toolbar .app-select').click();
  await page.locator('.app-select-panel .option', { hasText: '艾玛' }).click();
  await page.locator('[data-test="open-paste"]').click();
  await page.locator('[data-test="paste"]').fill('Veldspar\t1000\t100 m3');
  await page.locator('[data-test="parse"]').click();
  await page.locator('[data-test="info"]', { hasText: /报价已(更新|算出)/ }).waitFor({ timeout: 30_000 });
  const sums = (await page.locator('[data-test="contract-sums"]').textContent()).replace(/\s+/g, ' ');
  assert.match(sums, /收单总额\s*无价格\s*卖单总额\s*无价格\s*价差\s*—/);
  assert.ok(!sums.includes('0.00'), sums);
  await page.screenshot({ path: artifactPath('appraisal-all-unpriced-contract.png') });
  // The marked totals stay readable in every theme.
  await page.evaluate(AXE_SOURCE);
  for (const theme of ['deep-space', 'daylight', 'night-navy', 'amber']) {
    await page.evaluate((id) => (id === 'deep-space' ? document.documentElement.removeAttribute('data-theme') : document.documentElement.setAttribute('data-theme', id)), theme);
    const result = await page.evaluate(() =>
      // eslint-disable-next-line no-undef
      axe.run(document.querySelector('[data-test="contract-sums"]'), { runOnly: { type: 'rule', values: ['color-contrast'] }, resultTypes: ['violations'] }),
    );
    assert.deepEqual(result.violations.flatMap((v) => v.nodes.map((n) => n.html)), [], theme);
  }
  await page.evaluate(() => document.documentElement.removeAttribute('data-theme'));
  await page.locator('[data-test="reprocess-tab"]').click();
  const first = page.locator('[data-test="detail-rows"] tbody tr').first();
  await first.waitFor();
  assert.ok(!(await first.textContent()).trim().startsWith('↳'), await first.textContent());
  const names = await page.locator('[data-test="detail-rows"] tbody tr td:first-child').allTextContents();
  assert.ok(names.slice(1).every((n) => n.trim().startsWith('↳')), names.join('\n'));
  await page.screenshot({ path: artifactPath('appraisal-all-unpriced-detail.png') });
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.screenshot({ path: artifactPath('appraisal-all-unpriced-detail-1100.png') });
  assert.deepEqual(page.errors, []);
});
