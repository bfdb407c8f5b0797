// The home page and the status line with every outside host down, in three ways, one program per way: a
// closed port, a host answering 503 to everything (the game API's daily downtime) and a host that accepts
// connections and never answers. On each of the three servers the page says which source failed and never
// shows a 0 or a "暂无" it could not know. With the silent host, a planetary price fetch is cancelled and comes
// back as the notice the page expects, with no failed request.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { createRequire } from 'node:module';
import net from 'node:net';
import { artifactPath, enterServer, fixtureDatas, launchBrowser, openShell, startOrvelle, test } from '../harness.mjs';

const HOST_KEYS = [
  'OVL_ESI_BASE_URL', 'OVL_ESI_CN_BASE_URL', 'OVL_ZKILLBOARD_BASE_URL', 'OVL_ZANDREL_KB_BASE_URL', 'OVL_CEVE_MARKET_BASE_URL',
  'OVL_CEVE_MARKET_KB_BASE_URL', 'OVL_IMAGE_BASE_URL', 'OVL_IMAGE_CN_BASE_URL', 'OVL_IMAGE_DAWN_BASE_URL', 'OVL_SYNC_BASE_URL',
  'OVL_UPDATE_BASE_URL',
];
const SIZES = [{ width: 1500, height: 940 }, { width: 1100, height: 700 }];
// Each server's own sources, so the page is known to show that server's answer.
const SERVERS = [['tranquility', '宁静', 'CCP ESI 系统击杀'], ['serenity', '晨曦', '晨曦 ESI 系统击杀'], ['dawn', '曙光', 'Infinity ESI 系统击杀']];

async function listenOn(server) {
  await new Promise((res) => server.listen(0, '127.0.0.1', res));
  return `http://127.0.0.1:${server.address().port}`;
}

async function closedPort() {
  const server = net.createServer();
  const base = await listenOn(server);
  await new Promise((res) => server.close(res));
  return { base, close() {} };
}

async function answering503() {
  const server = http.createServer((req, res) => {
    res.writeHead(503, { 'Content-Type': 'text/html' });
    res.end('<html><body>503 Service Unavailable</body></html>');
  });
  const base = await listenOn(server);
  return { base, close: () => server.close() };
}

async function neverAnswering() {
  const sockets = new Set();
  const server = net.createServer((socket) => {
    sockets.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => sockets.delete(socket));
  });
  const base = await listenOn(server);
  return {
    base,
    close() {
      for (const s of sockets) s.destroy();
      server.close();
    },
  };
}

const WAYS = [
  { name: 'closed', make: closedPort, reason: '无法连接（连接被拒绝或地址无法解析）', chip: '● 状态未知（无法连接状态接口）' },
  { name: '503', make: answering503, reason: '返回错误状态 HTTP 503', chip: '● 状态接口 HTTP 503（可能停服维护）' },
  { name: 'silent', make: neverAnswering, reason: '连接后未应答（超时）', chip: '● 状态未知（状态接口请求超时）' },
];

const AXE_SOURCE = readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
const THEMES = ['deep-space', 'daylight', 'night-navy', 'amber'];

// axe's serious and critical findings, and every contrast fault, on the page as it stands.
async function axeFaults(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.evaluate(AXE_SOURCE);
  // eslint-disable-next-line no-undef
  const result = await page.evaluate(() => axe.run(document, { resultTypes: ['violations'] }));
  const found = [];
  for (const v of result.violations) {
    if (v.id !== 'color-contrast' && v.impact !== 'serious' && v.impact !== 'critical') continue;
    for (const node of v.nodes) found.push(`${v.id} (${v.impact}) ${node.target.join(' ')} ${node.html.slice(0, 120)}`);
  }
  return found;
}

const browser = await launchBrowser();
const running = [];
after(async () => {
  await browser?.close();
  for (const { orvelle, host } of running) {
    await orvelle.stop();
    host.close();
  }
});

// The failed requests the page saw, by command: a refused command shows in the console as a failed load.
function watchFailures(page) {
  const failed = [];
  page.on('response', (r) => {
    if (r.status() >= 400 && r.url().includes('/ipc/')) failed.push(`${r.status()} ${new URL(r.url()).pathname}`);
  });
  return failed;
}

async function checkHome(page, way, label, source, shot) {
  const note = page.locator('[data-test="source-note"]');
  // Each fetch ends within 15 s whatever the hosts do.
  await page.locator('[data-test="source-note"]', { hasText: `${source}${way.reason}` }).waitFor({ timeout: 20_000 });
  const text = await note.textContent();
  assert.match(text, /没有任何数据源应答/, `${label}: ${text}`);
  assert.doesNotMatch(text, /真人验证/, `${label}: ${text}`);
  const body = await page.locator('.home').textContent();
  for (const fact of ['暂无战损数据', '暂无刷怪数据', '暂无区域统计', '当前没有达到阈值的会战', '暂无系统击杀数据']) {
    assert.ok(!body.includes(fact), `${label} shows "${fact}" for a source that did not answer`);
  }
  const metrics = await page.locator('.metric .value').allTextContents();
  assert.equal(metrics[0], '—', `${label}: 近 1 小时击杀 ${metrics[0]}`);
  assert.ok((await page.locator('.empty.unavailable').count()) >= 2, label);
  await page.screenshot({ path: artifactPath(shot) });
}

let first = true;
for (const way of WAYS) {
  test(`home on the three servers and the status line with every host ${way.name}`, async () => {
    const host = await way.make();
    const env = Object.fromEntries(HOST_KEYS.map((k) => [k, host.base]));
    const orvelle = await startOrvelle({ name: `home_outage_${way.name}`, env, datas: fixtureDatas() });
    running.push({ orvelle, host });

    for (const size of SIZES) {
      const page = await browser.newPage();
      await page.setViewportSize(size);
      const failed = watchFailures(page);
      if (first) await enterServer(page, orvelle);
      else await openShell(page, orvelle);
      first = false;
      await page.locator('.home .tabs').waitFor({ timeout: 20_000 });

      await page.locator('.status-chip', { hasText: way.chip }).waitFor({ timeout: 30_000 });
      assert.doesNotMatch(await page.locator('.status-chip').textContent(), /在线 \d/);

      for (const [id, label, source] of SERVERS) {
        const tab = page.locator(`.tab[data-server="${id}"]`);
        if (!(await tab.getAttribute('class')).includes('active')) await tab.click();
        await checkHome(page, way, label, source, `home-outage-${way.name}-${id}-${size.width}.png`);
      }
      const home = failed.filter((f) => /get_home_dashboard|get_server_status/.test(f));
      assert.deepEqual(home, []);
      await page.close();
    }
  });
}

test('the outage texts keep to the accessibility rules in every theme at both window sizes', { timeout: 300_000 }, async () => {
  // The first program: every host refused, so each page answers at once.
  const { orvelle } = running[0];
  const page = await browser.newPage();
  await openShell(page, orvelle);
  const failures = [];
  for (const theme of THEMES) {
    await page.evaluate((id) => localStorage.setItem('orvelle.theme', id), theme);
    for (const size of SIZES) {
      await page.setViewportSize(size);
      await page.reload();
      await page.locator('[data-test="source-note"]', { hasText: WAYS[0].reason }).waitFor({ timeout: 20_000 });
      await page.locator('.empty.unavailable').first().waitFor();
      for (const f of await axeFaults(page)) failures.push(`${theme} ${size.width}: ${f}`);
      await page.screenshot({ path: artifactPath(`home-outage-${theme}-${size.width}.png`) });
    }
  }
  assert.deepEqual(failures, []);
  await page.close();
});

// The cancel is taken before the job's next request; the one in flight (and any background price warm-up ahead
// of it on the market's spacing) runs out its own time first, so the notice may take a while.
test('a planetary price fetch cancelled while its market never answers comes back as the notice, not a failed request', { timeout: 240_000 }, async () => {
  // A program of its own: the home pages above left background price warm-ups queued on the market's spacing.
  const host = await neverAnswering();
  const env = Object.fromEntries(HOST_KEYS.map((k) => [k, host.base]));
  const orvelle = await startOrvelle({ name: 'home_outage_cancel', env, datas: fixtureDatas() });
  running.push({ orvelle, host });
  const page = await browser.newPage();
  await page.setViewportSize(SIZES[0]);
  const failed = watchFailures(page);
  const consoleErrors = [];
  page.on('console', (m) => {
    if (m.type() === 'error' && /analyze_planetary_all|status of 400/.test(m.text())) consoleErrors.push(m.text());
  });
  await openShell(page, orvelle);
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('.tabs [data-tab="recipes"]').click();
  await page.locator('[data-test="analyse"]').click();
  const cancel = page.locator('[data-test="cancel-prices"]');
  await cancel.waitFor({ timeout: 60_000 });
  await cancel.click();
  await page.locator('p', { hasText: '✓ 已取消取价（已取得的价格已保存）' }).waitFor({ timeout: 120_000 });
  for (const size of SIZES) {
    await page.setViewportSize(size);
    await page.screenshot({ path: artifactPath(`planetary-cancel-silent-${size.width}.png`) });
  }
  assert.deepEqual(failed.filter((f) => f.includes('analyze_planetary_all')), []);
  assert.deepEqual(consoleErrors, []);
  assert.equal(await page.locator('[data-test="error"]').count(), 0);
  await page.close();
});
