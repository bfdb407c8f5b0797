// The planetary view in Chromium: the gzip size of its chunk, and the time from opening 开发总览 with 30
// characters × 6 planets until its cards and both tables show, prices already cached. Numbers, not
// pass/fail; the aims are under 80 KB and under 300 ms.
//   ORVELLE_BIN=build/orvelle node bench/planetary_view.mjs   (after a build: frontend in build/frontend-dist)
import { readFileSync, readdirSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { gzipSync } from 'node:zlib';
import { enterServer, fixtureDatas, ipcCommand, launchBrowser, startOrvelle } from '../tests/e2e/harness.mjs';
import { addMarketRoutes, startKillboard, startWorld, worldEnv } from '../tests/e2e/mocks.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const assets = join(root, 'build', 'frontend-dist', 'assets');
console.log('planetary view chunk (gzip):');
for (const name of readdirSync(assets).filter((n) => n.startsWith('PlanetaryView-'))) {
  const bytes = readFileSync(join(assets, name));
  console.log(`  ${name.padEnd(34)} ${(bytes.length / 1024).toFixed(1)} KB raw  ${(gzipSync(bytes).length / 1024).toFixed(1)} KB gzip`);
}

const world = await startWorld();
addMarketRoutes(world);
const killboard = await startKillboard((req, res) => res.end());
const orvelle = await startOrvelle({ name: 'bench-planetary', env: worldEnv(world, killboard), datas: fixtureDatas() });
const browser = await launchBrowser();
try {
  const page = await browser.newPage();
  await enterServer(page, orvelle);
  const call = async (name, args) => {
    const r = await ipcCommand(orvelle, name, args);
    if (!r.ok) throw new Error(`${name}: ${JSON.stringify(r.value)}`);
    return r.value;
  };
  for (let c = 1; c <= 30; c += 1) {
    const id = await call('upsert_character', { character: { id: 0, name: `角色${c}`, skill_planetology: 5, skill_advanced_planetology: 0, skill_planetology_theory: 0, skill_command_center_upgrades: 5, skills_json: '{}', updated_at: 0 } });
    for (let p = 1; p <= 6; p += 1) {
      await call('upsert_planet', { planet: { id: 0, character_id: id, name: `角色${c} - 行星${p}`, planet_type: 'Barren', product_p4: 2867, p1_feeds: null, schematic_id: null, runs: p, customs_tax_rate: 0.04, tax_mode: 'custom', storage_capacity: 42000, launchpad_capacity: 40000, note: null, updated_at: 0 } });
    }
  }
  await call('get_planetary_dashboard', { regionId: 10000002, withPrice: true }); // prices into the cache
  await page.locator('.side-nav .nav-item', { hasText: '行星工业' }).click();
  await page.locator('[data-test="character-rows"] tbody tr').nth(29).waitFor({ timeout: 60_000 });

  const times = [];
  for (let i = 0; i < 8; i += 1) {
    await page.locator('.tabs [data-tab="recipes"]').click();
    await page.locator('[data-test="analyse"]').waitFor();
    // Measured inside the page: from the click until the cards and 30 character rows are in the document.
    times.push(await page.evaluate(() => new Promise((done) => {
      const t0 = performance.now();
      const ready = () => document.querySelector('[data-test="overview-cards"]') && document.querySelector('[data-test="p4-rows"] tbody tr')
        && document.querySelectorAll('[data-test="character-rows"] tbody tr').length === 30;
      const watch = new MutationObserver(() => {
        if (ready()) {
          watch.disconnect();
          requestAnimationFrame(() => done(performance.now() - t0));
        }
      });
      watch.observe(document.body, { childList: true, subtree: true });
      document.querySelector('.tabs [data-tab="overview"]').click();
    })));
  }
  times.sort((a, b) => a - b);
  console.log(`open 开发总览, 30 characters × 6 planets, prices cached: median ${times[Math.floor(times.length / 2)].toFixed(1)} ms, worst ${times[times.length - 1].toFixed(1)} ms (${times.length} runs)`);
} finally {
  await browser.close();
  await orvelle.stop();
  world.close();
  killboard.close();
}
