// The cloud copy in Chromium against the program in serve mode and a stand-in sync service on 127.0.0.1:
// sign in, switch automatic upload on, upload, change things, restore, and the reloaded page shows the
// restored settings and records.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { answerAsks, artifactPath, enterServer, fitRehearsed, fixtureDatas, ipcCommand, launchBrowser, startOrvelle, test } from '../harness.mjs';
import { startSyncService, startWorld, worldEnv } from '../mocks.mjs';

const TOKEN = 'e2e-token-7c1d';
const world = await startWorld();
const sync = await startSyncService({ token: TOKEN });
const orvelle = await startOrvelle({
  name: 'sync',
  datas: fixtureDatas(),
  env: { ...worldEnv(world, world), OVL_SYNC_BASE_URL: sync.base },
});
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  sync.close();
});

const command = (name, args) => ipcCommand(orvelle, name, args);

const character = (name) => ({
  id: 0,
  name,
  skill_planetology: 4,
  skill_advanced_planetology: 3,
  skill_planetology_theory: 2,
  skill_command_center_upgrades: 1,
  skills_json: '{"industry":5}',
  updated_at: 0,
});

test('sign in, automatic upload, upload, restore and the page comes back restored', async () => {
  const page = await browser.newPage();
  const dialogs = await answerAsks(page);
  await enterServer(page, orvelle);
  // The fitting page is built while the program is idle and keeps its fit in local storage: waited for, so the
  // uploads below carry it whatever the machine's speed.
  await fitRehearsed(page);
  const saved = await command('upsert_character', { character: character('云端舰长') });
  assert.ok(saved.ok, JSON.stringify(saved.value));
  await page.evaluate(() => {
    localStorage.setItem('orvelle.theme', 'daylight');
    localStorage.setItem('orvelle.trading.hub', 'jita');
    localStorage.setItem('orvelle.serenityKbCookie', 'sid=private');
  });

  await page.locator('.settings-button').click();
  const dialog = page.locator('.settings-dialog');
  await dialog.locator('.tab[data-tab="sync"]').click();
  const card = dialog.locator('[data-test="sync-card"]');
  await card.locator('[data-test="sync-last"]', { hasText: '还没有同步过' }).waitFor();
  assert.equal(await card.locator('[data-test="sync-upload"]').isDisabled(), true);

  // A token with a space is refused by the back end before anything is kept.
  await card.locator('[data-test="sync-user-input"]').fill('pilot');
  await card.locator('[data-test="sync-token-input"]').fill('bad token');
  await card.getByRole('button', { name: '登录' }).click();
  await card.locator('.note.error', { hasText: '访问令牌只能包含可见的 ASCII 字符' }).waitFor();
  await card.locator('[data-test="sync-token-input"]').fill(TOKEN);
  await card.getByRole('button', { name: '登录' }).click();
  await card.locator('[data-test="sync-user"]', { hasText: 'pilot' }).waitFor();
  // Where the token went: in the keyring, or for this run with the reason (no session bus here).
  assert.match(await card.locator('[data-test="sync-keyring-note"]').innerText(), /^令牌(已保存在系统钥匙环|仅在本次运行中有效：.+)$/);
  assert.equal(await card.locator('[data-test="sync-keyring-wait"]').count(), 0);
  assert.equal(sync.requests.length, 0);

  await card.locator('[data-test="sync-toggle"]').click();
  await card.locator('[data-test="sync-message"]', { hasText: /^已自动上传 \d+ KB · 3 个服务器$/ }).waitFor({ timeout: 15_000 });
  assert.match(dialogs[0].message, /^开启后，本机的配置、装配方案、制造计划会在内容变化后自动上传到境内服务器（约 30 秒内）。/);
  assert.match(dialogs[0].message, /\n\n确定开启？$/);
  assert.equal(await card.locator('[data-test="sync-status"]').textContent(), '已开启');
  assert.equal(sync.requests.length, 1);
  const first = JSON.parse(JSON.parse(sync.requests[0].body).payload);
  assert.deepEqual(Object.keys(first.local).sort(), ['orvelle.fit.docs', 'orvelle.theme', 'orvelle.trading.hub']);
  assert.equal(first.local['orvelle.theme'], 'daylight');
  assert.equal(first.local['orvelle.trading.hub'], 'jita');
  assert.equal(first.servers.tranquility.characters[0].name, '云端舰长');
  assert.doesNotMatch(sync.requests[0].body, /sid=private/);

  await card.locator('[data-test="sync-upload"]').click();
  await card.locator('[data-test="sync-message"]', { hasText: /^已上传：\d+ KB · 3 个服务器 · 3 项本机配置$/ }).waitFor({ timeout: 15_000 });
  assert.equal(dialogs[1].message, '上传会用本机数据覆盖云端旧备份，继续？');
  assert.doesNotMatch(await card.locator('[data-test="sync-last"]').textContent(), /还没有同步过/);
  await page.screenshot({ path: artifactPath('sync-uploaded.png') });

  // Things change here after the upload; the restore brings the uploaded state back.
  const listed = await command('list_characters');
  assert.ok((await command('delete_character', { id: listed.value[0].id })).ok);
  await command('upsert_character', { character: character('后来的人物') });
  await page.evaluate(() => {
    localStorage.setItem('orvelle.theme', 'amber');
    localStorage.setItem('orvelle.trading.hub', 'amarr');
  });

  await card.locator('[data-test="sync-restore"]').click();
  await page.waitForEvent('load', { timeout: 15_000 });
  assert.match(dialogs[2].message, /^云端备份时间：.+\n恢复会覆盖本机的配置、装配方案、制造计划；恢复前会自动在本机备份。继续？$/);
  assert.equal(dialogs[3].kind, 'alert');
  assert.match(dialogs[3].message, /^恢复完成。\n本机备份：.*sync-backup-\d{8}-\d{6}\.json\n页面将刷新。$/);

  await page.locator('.shell').waitFor({ timeout: 45_000 });
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.theme')), 'daylight');
  assert.equal(await page.evaluate(() => localStorage.getItem('orvelle.trading.hub')), 'jita');
  assert.equal(await page.evaluate(() => document.documentElement.getAttribute('data-theme')), 'daylight');
  const after = await command('list_characters');
  assert.deepEqual(after.value.map((c) => c.name), ['云端舰长']);

  await page.locator('.settings-button').click();
  await dialog.locator('.tab[data-tab="profiles"]').click();
  await dialog.locator('td', { hasText: '云端舰长' }).waitFor({ timeout: 15_000 });
  await dialog.locator('.tab[data-tab="sync"]').click();
  await card.locator('[data-test="sync-user"]', { hasText: 'pilot' }).waitFor();
  assert.equal(await card.locator('[data-test="sync-status"]').textContent(), '已开启');
  assert.doesNotMatch(await card.locator('[data-test="sync-last"]').textContent(), /还没有同步过/);
  await page.screenshot({ path: artifactPath('sync-restored.png') });

  for (const r of sync.requests) assert.equal(r.headers.authorization, `Bearer ${TOKEN}`);
  assert.ok(!orvelle.output().includes(TOKEN), 'the token is in the program output');
  assert.deepEqual(page.errors, []);
  await page.close();
});
