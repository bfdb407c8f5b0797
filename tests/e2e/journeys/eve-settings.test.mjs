// The game settings page in Chromium against the program in serve mode: LOCALAPPDATA points at a settings
// tree made here, the game API's character endpoint is a mock on 127.0.0.1. Back up, restore, apply the
// master character to the others, copy one character into another profile; a screenshot of each state.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { answerAsks, artifactPath, launchBrowser, startOrvelle, test } from '../harness.mjs';

function startNamesMock() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const m = /^\/latest\/characters\/(\d+)\/$/.exec(url.pathname);
    res.writeHead(m ? 200 : 404, { 'Content-Type': 'application/json' });
    res.end(m ? JSON.stringify({ name: `飞行员${m[1]}`, corporation_id: 1 }) : '{"error":"not found"}');
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() }),
    );
  });
}

// LOCALAPPDATA/CCP/EVE/c_tq with two profiles.
const local = mkdtempSync(join(tmpdir(), 'orvelle-e2e-local-'));
const root = join(local, 'CCP', 'EVE');
const main = join(root, 'c_tq', 'settings_Default');
const alt = join(root, 'c_tq', 'settings_Alt');
mkdirSync(main, { recursive: true });
mkdirSync(alt, { recursive: true });
const content = (id) => `settings of ${id}\n`.repeat(200);
for (const id of [90000001, 90000002, 90000003]) writeFileSync(join(main, `core_char_${id}.dat`), content(id));
writeFileSync(join(main, 'core_user_5.dat'), 'account');
writeFileSync(join(alt, 'core_char_90000009.dat'), content(90000009));

const mock = await startNamesMock();
const orvelle = await startOrvelle({
  name: 'eve-settings',
  env: { LOCALAPPDATA: local, OVL_ESI_BASE_URL: mock.base, OVL_ESI_CN_BASE_URL: mock.base },
});
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  mock.close();
  rmSync(local, { recursive: true, force: true });
});

// The picker on the first start only; later pages of the same browser go straight to the shell.
async function openView(ready) {
  const page = await browser.newPage();
  await answerAsks(page);
  await page.goto(orvelle.url);
  await page.locator('.server-gate, .shell').first().waitFor({ timeout: 15_000 });
  if (await page.locator('.server-gate').count()) await page.locator('.gate-card[data-server="tranquility"]').click();
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await page.locator('.side-nav .nav-item', { hasText: '角色配置管理' }).click();
  await page.locator(ready).waitFor({ timeout: 15_000 });
  return page;
}

const success = (page) => page.locator('.eve-settings .msg-ok');

test('backs up, restores, applies the master and copies a character', async () => {
  const page = await openView('.eve-settings .figures');
  const figures = await page.locator('.figure b').allTextContents();
  assert.deepEqual(figures.slice(0, 3), ['1', '2', '5']);
  // Profiles sort by lower-cased name: Alt before Default.
  await page.locator('select[aria-label="配置目录"]').selectOption({ label: 'Default' });
  await page.locator('.files td', { hasText: '飞行员90000001' }).waitFor({ timeout: 15_000 });
  assert.ok(mock.requests.includes('/latest/characters/90000001/'), mock.requests.join(', '));
  assert.deepEqual(await page.locator('.files tbody tr td:nth-child(2)').allTextContents(), [
    '飞行员90000001', '飞行员90000002', '飞行员90000003', '账号 5',
  ]);

  // Back up.
  await page.locator('button', { hasText: '备份此配置' }).click();
  await success(page).filter({ hasText: '已备份：4 个文件' }).waitFor();
  await page.locator('.backup').first().waitFor();
  assert.equal(await page.locator('.backup').count(), 1);

  // Restore after the game changed a file.
  writeFileSync(join(main, 'core_char_90000001.dat'), 'changed by the game');
  await page.locator('.backup button', { hasText: '还原' }).first().click();
  await success(page).filter({ hasText: '已还原 4 个文件（已自动备份还原前状态）' }).waitFor();
  assert.equal(readFileSync(join(main, 'core_char_90000001.dat'), 'utf8'), content(90000001));
  await page.locator('.backup .tag-auto').first().waitFor();
  assert.equal(await page.locator('.backup').count(), 2);

  // Master character, then apply it to the others.
  const masterRow = page.locator('.files tbody tr', { hasText: '飞行员90000001' });
  await masterRow.locator('button[title="设为主角色"]').click();
  await success(page).filter({ hasText: '已把「飞行员90000001」设为主角色' }).waitFor();
  assert.match(await page.locator('.master-bar').textContent(), /飞行员90000001/);
  await page.locator('button', { hasText: '应用到全部 2 个角色' }).click();
  await success(page).filter({ hasText: '已应用到 2 个角色 · 覆盖前已自动备份' }).waitFor();
  for (const id of [90000002, 90000003])
    assert.equal(readFileSync(join(main, `core_char_${id}.dat`), 'utf8'), content(90000001));
  assert.equal(await page.evaluate(() => localStorage.getItem('eve-settings-master')), JSON.stringify({ [main]: 90000001 }));
  await page.screenshot({ path: artifactPath('eve-settings-applied.png') });

  // Copy the master into the other profile under a new id.
  await page.locator('.files tbody tr', { hasText: '飞行员90000001' }).locator('button', { hasText: '复制到…' }).click();
  const dialog = page.locator('.dialog');
  await dialog.waitFor();
  await dialog.locator('select').selectOption({ label: 'c_tq / Alt' });
  assert.equal(await dialog.locator('.btn-chip').textContent(), '飞行员90000009');
  await dialog.locator('button', { hasText: '开始复制' }).click();
  await dialog.locator('.msg-error', { hasText: '请填写目标角色 ID' }).waitFor();
  await dialog.locator('input').fill(' 42 ');
  await page.screenshot({ path: artifactPath('eve-settings-copy-dialog.png') });
  await dialog.locator('button', { hasText: '开始复制' }).click();
  await success(page).filter({ hasText: '已复制到 c_tq / Alt 的角色 42' }).waitFor();
  assert.equal(await dialog.count(), 0);
  assert.equal(readFileSync(join(alt, 'core_char_42.dat'), 'utf8'), content(90000001));
  await page.screenshot({ path: artifactPath('eve-settings.png') });
  assert.deepEqual(page.errors, []);
});

test('without a settings folder the page says where it looked', async () => {
  rmSync(root, { recursive: true, force: true });
  const view = await openView('.eve-settings .missing');
  const panel = view.locator('.missing');
  assert.match(await panel.textContent(), /没有找到角色配置目录.*期望位置：.*CCP\/EVE.*请先启动一次 EVE 客户端/s);
  assert.equal(await view.locator('.figures').count(), 0);
  assert.ok(!existsSync(root));
  await view.screenshot({ path: artifactPath('eve-settings-missing.png') });
  assert.deepEqual(view.errors, []);
});
