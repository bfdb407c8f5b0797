// The appraisal view in headless Chromium against serve mode with cached prices: from a click on
// "解析并添加" with a 1,000-line paste to the quote on screen. Numbers, not pass/fail; the aim is under 1 s.
//   ORVELLE_BIN=build/orvelle node bench/appraisal_paste.mjs
// Uses the journeys' harness, the fixture static data (build/fixture-datas) and the mock world on 127.0.0.1.
import { fixtureDatas, launchBrowser, startOrvelle } from '../tests/e2e/harness.mjs';
import { addMarketRoutes, startKillboard, startWorld, worldEnv } from '../tests/e2e/mocks.mjs';

const world = await startWorld();
addMarketRoutes(world);
const killboard = await startKillboard((req, res) => res.end());
const orvelle = await startOrvelle({ name: 'bench-appraisal', env: worldEnv(world, killboard), datas: fixtureDatas() });
const browser = await launchBrowser();

async function command(name, args = {}) {
  const res = await fetch(`${orvelle.origin}/ipc/${name}`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Orvelle-Key': decodeURIComponent(orvelle.key) },
    body: JSON.stringify(args),
  });
  const value = await res.json();
  if (res.status !== 200) throw new Error(`${name}: ${JSON.stringify(value)}`);
  return value;
}

try {
  await command('switch_server', { serverId: 'tranquility' });
  // Every type of the fixture data that a few letters find, each line a different quantity.
  const names = new Set();
  for (const q of ['a', 'e', 'i', 'o', 'u', 'r']) for (const t of await command('sde_search_types', { query: q, limit: 200 })) names.add(t.name);
  const pool = [...names];
  const lines = Array.from({ length: 1000 }, (_, i) => `${pool[i % pool.length]}\t${i + 1}`);
  const text = lines.join('\n');
  // Prices cached once, so the timed run reads the state database only.
  const rows = await command('parse_paste', { text });
  const items = rows.filter((r) => r.matched).map((r) => ({ type_id: r.type_id, quantity: r.quantity }));
  await command('appraise', { items, regionId: 10000002, refineryYield: 0.5 });

  const page = await browser.newPage();
  await page.goto(orvelle.url);
  await page.locator('.gate-card[data-server="tranquility"]').click({ timeout: 15_000 });
  await page.locator('.shell').waitFor({ timeout: 15_000 });
  const times = [];
  for (let run = 0; run < 5; run += 1) {
    await page.evaluate(() => (location.hash = '#/home'));
    await page.evaluate(() => (location.hash = '#/appraisal'));
    await page.locator('[data-test="open-paste"]').click();
    await page.locator('[data-test="paste"]').fill(text);
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const start = performance.now();
          document.querySelector('[data-test="parse"]').click();
          const check = () => {
            const info = document.querySelector('[data-test="info"]');
            if (info && info.textContent.includes('报价已更新') && document.querySelector('[data-test="contract-rows"] tbody tr')) {
              resolve(performance.now() - start);
            } else requestAnimationFrame(check);
          };
          check();
        }),
    );
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  console.log(`appraisal view, 1,000 pasted lines (${pool.length} types), click to quote on screen:`);
  console.log(`  median ${times[2].toFixed(0)} ms  best ${times[0].toFixed(0)} ms  worst ${times[4].toFixed(0)} ms`);
} finally {
  await browser.close();
  await orvelle.stop();
  world.close();
  killboard.close();
}
