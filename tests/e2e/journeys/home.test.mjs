// The home page in Chromium against the program in serve mode with the fixture static data: the
// Tranquility dashboard, a killmail's detail, the Serenity fallback and, with a cookie stored, the Serenity
// killboard's own kills. Every host is a node mock on 127.0.0.1.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { artifactPath, fixtureDatas, keyboardTrip, launchBrowser, startOrvelle, test } from '../harness.mjs';
import { json, nowSec, rfc3339, startKillboard, startWorld, worldEnv } from '../mocks.mjs';

const JITA = 30000142;
const COOKIE = 'sid=e2e-cookie-7f3a9c';
const names = { 2114000001: '受害者甲', 2119000001: '凶手乙', 1000009: '测试军团', [JITA]: 'Jita' };

const world = await startWorld({ names });
const t0 = nowSec();
const zkbKill = (id, ago, value) => ({
  killmail_id: id,
  killmail_time: rfc3339(t0 - ago),
  solar_system_id: JITA,
  victim: { character_id: 2114000001, corporation_id: 1000009, ship_type_id: 587, damage_taken: 900,
            items: [{ item_type_id: 486, quantity_dropped: 2, quantity_destroyed: 1, flag: 27 }] },
  attackers: [{ character_id: 2119000001, corporation_id: 1000009, ship_type_id: 587, weapon_type_id: 486, damage_done: 900, final_blow: true }],
  zkb: { totalValue: value, droppedValue: value / 3, destroyedValue: (2 * value) / 3, hash: 'x' },
});
const forge = [zkbKill(9001, 60, 123_456_789), zkbKill(9002, 120, 12_345), zkbKill(9003, 180, 9_999), zkbKill(9004, 240, 5e6), zkbKill(9005, 300, 1e6)];
// A second region fills the list to its cut of 80, so the timed tab switch paints a full dashboard.
const domain = Array.from({ length: 80 }, (_, i) => ({ ...zkbKill(9100 + i, 400 + 30 * i, 1e6 + i), solar_system_id: 30002187 }));
world.route('GET', /^\/api\/kills\/regionID\/10000002\/pastSeconds\/3600\/$/, (req, res) => json(res, 200, forge));
world.route('GET', /^\/api\/kills\/regionID\/10000043\/pastSeconds\/3600\/$/, (req, res) => json(res, 200, domain));
world.route('GET', /^\/api\/killID\/(\d+)\/$/, (req, res, url) => {
  const id = Number(url.pathname.split('/')[3]);
  json(res, 200, [null, forge.find((k) => k.killmail_id === id) ?? null].filter((k, i) => i === 0 || k));
});
// The Serenity detail comes from the game's web API, which values nothing.
world.route('GET', /^\/latest\/killmails\/777\/abc123\/$/, (req, res) =>
  json(res, 200, {
    killmail_id: 777, killmail_time: rfc3339(t0 - 30), solar_system_id: JITA,
    victim: { character_id: 2114000001, corporation_id: 1000009, ship_type_id: 587, damage_taken: 900,
              items: [{ item_type_id: 486, quantity_dropped: 1, quantity_destroyed: 0, singleton: 0, flag: 27 }] },
    attackers: [{ character_id: 2119000001, corporation_id: 1000009, ship_type_id: 587, weapon_type_id: 486, damage_done: 900, final_blow: true }],
  }),
);
world.route('GET', /^\/latest\/universe\/system_kills\/$/, (req, res) =>
  json(res, 200, [{ system_id: JITA, ship_kills: 3, pod_kills: 1, npc_kills: 40 }, { system_id: 30002187, ship_kills: 1, pod_kills: 0, npc_kills: 0 }]),
);

const cookiesSeen = [];
const killboard = await startKillboard((req, res, url) => {
  cookiesSeen.push(req.headers.cookie ?? '');
  if (req.headers.cookie !== COOKIE) {
    res.writeHead(403, { 'Content-Type': 'text/html; charset=utf-8' });
    return res.end('<html><body>请完成人机验证</body></html>');
  }
  if (url.pathname !== '/api/public/kmqueue') return json(res, 404, {});
  json(res, 200, { data: [{ kill_id: 777, char_name: '晨曦受害者', ship: '狂怒者级', ship_id: 587, region: '静寂谷', system: '某星系',
    system_id: 30000001, time: rfc3339(t0 - 30), isk: 250_000_000, hash: 'abc123', finalchar_name: '晨曦凶手', involved: 2 },
  { kill_id: 778, char_name: '晨曦路人', ship: '裂谷级', ship_id: 587, region: '静寂谷', system: '某星系', system_id: 30000001,
    time: rfc3339(t0 - 90), isk: 1_000_000, finalchar_name: '晨曦凶手' }] });
});

const orvelle = await startOrvelle({ name: 'home', env: worldEnv(world, killboard), datas: fixtureDatas() });
const browser = await launchBrowser();

after(async () => {
  await browser?.close();
  await orvelle?.stop();
  world.close();
  killboard.close();
});

async function openOn(serverId) {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  // A fresh profile picks its server first; a later page starts on the remembered one.
  await page.locator('.server-gate .gate-card, .home .tabs').first().waitFor({ timeout: 15_000 });
  if (await page.locator('.server-gate').count()) await page.locator(`.gate-card[data-server="${serverId}"]`).click();
  await page.locator('.home .tabs').waitFor({ timeout: 15_000 });
  return page;
}

test('Tranquility shows totals, kills and battles, and a kill opens its detail', async () => {
  const page = await openOn('tranquility');
  await page.locator('.kill-row').first().waitFor({ timeout: 20_000 });
  assert.equal(await page.locator('.kill-row').count(), 80);
  const metrics = await page.locator('.metric .value').allTextContents();
  assert.equal(metrics[0], '85');
  assert.equal(metrics[2], '2');
  assert.ok(Number(metrics[3]) >= 1, `battles ${metrics[3]}`);
  const first = await page.locator('.kill-row').first().textContent();
  assert.match(first, /受害者甲/);
  assert.match(first, /1\.23 亿/);
  assert.match(await page.locator('.home').textContent(), /会战爆发提醒/);
  await page.screenshot({ path: artifactPath('home-dashboard.png') });

  await page.locator('.kill-row').first().locator('button').click();
  await page.locator('.km-table.items').waitFor({ timeout: 15_000 });
  const dialog = await page.locator('.km-dialog').textContent();
  assert.match(dialog, /KM #9001/);
  assert.match(dialog, /攻击者（1）/);
  assert.match(dialog, /凶手乙/);
  assert.match(dialog, /损失物品（1）/);
  assert.match(dialog, /掉落 2 \/ 摧毁 1/);
  await page.screenshot({ path: artifactPath('home-killmail.png') });
  await page.locator('.km-dialog .close').click();
  assert.equal(await page.locator('.km-dialog').count(), 0);

  // From the keyboard alone: 详情 with Enter, the focus kept in the dialog, given back on Escape.
  const opener = page.locator('.kill-row').first().locator('button');
  assert.deepEqual(await keyboardTrip(page, { dialog: '.km-dialog', opener, open: () => page.keyboard.press('Enter') }), []);
  assert.deepEqual(page.errors, []);
});

test('Serenity falls back to system activity, then lists the killboard once a cookie is stored', async () => {
  const page = await openOn('tranquility');
  await page.locator('.tab[data-server="serenity"]').click();
  await page.locator('.panel-head h2', { hasText: '系统击杀热点' }).waitFor({ timeout: 20_000 });
  assert.match(await page.locator('.note').textContent(), /KB 有真人验证/);
  assert.match(await page.locator('table.activity').textContent(), /Jita|吉他/);
  await page.screenshot({ path: artifactPath('home-serenity-fallback.png') });

  await page.evaluate((cookie) => localStorage.setItem('orvelle.serenityKbCookie', cookie), COOKIE);
  await page.locator('.home-head .btn.primary', { hasText: '手动刷新' }).click();
  await page.locator('.kill-row', { hasText: '晨曦受害者' }).waitFor({ timeout: 20_000 });
  assert.match(await page.locator('.note').textContent(), /晨曦国服击坠榜 KB/);
  assert.ok(cookiesSeen.includes(COOKIE), 'the killboard saw the cookie');
  const elsewhere = world.requests.filter((r) => JSON.stringify(r.headers).includes('e2e-cookie'));
  assert.deepEqual(elsewhere, [], 'no other host saw the cookie');
  assert.ok(!orvelle.output().includes('e2e-cookie'), 'the program never prints the cookie');

  // The board's own count of pilots where its reply gives one, a dash where it gives none.
  const row = page.locator('.kill-row', { hasText: '晨曦受害者' });
  const pilots = (r) => r.locator('td').nth(6).textContent();
  assert.equal((await pilots(row)).trim(), '2');
  assert.equal((await pilots(page.locator('.kill-row', { hasText: '晨曦路人' }))).trim(), '—');
  // Its detail has no ISK of its own: the dialog keeps the value the list showed.
  assert.match(await row.textContent(), /2\.50 亿/);
  await row.locator('button').click();
  await page.locator('.km-table.items').waitFor({ timeout: 15_000 });
  const summary = await page.locator('.km-summary').textContent();
  assert.match(summary, /总价值 2\.50 亿 ISK/);
  assert.match(await page.locator('.km-dialog').textContent(), /KM #777/);
  await page.screenshot({ path: artifactPath('home-serenity-killmail.png') });
  await page.locator('.km-dialog .close').click();

  // Reported, not asserted: a tab click until the stored Tranquility dashboard (80 kills) is painted.
  const ms = await page.evaluate(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        document.querySelector('.tab[data-server="tranquility"]').click();
        const check = () => {
          if (document.querySelectorAll('.kill-row').length >= 80) requestAnimationFrame(() => resolve(performance.now() - start));
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      }),
  );
  console.log(`[perf] tab click to the stored dashboard painted (80 kills, every panel): ${ms.toFixed(1)} ms`);
  assert.deepEqual(page.errors, []);
});
