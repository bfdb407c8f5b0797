// The fitting page in headless Chromium against `orvelle --serve`: the cold engine load (fetch, compile,
// load_sde; target under 250 ms, once the compressed copies of the data files are made), a battleship EFT
// import (load_eft and post_load with the names loaded; target under 5 ms, the first import, which builds
// the name index, reported on its own) and a recalculation after a module change up to the paint of the new
// numbers (its work under 10 ms, the 40 ms debounce not counted).
// Usage: node bench/fit_page_browser.mjs <build folder> [datas folder]
//   the datas folder defaults to <build>/datas, the full data scripts/run.sh makes; with the tests' subset
//   (<build>/fixture-datas) the battleship is not there and a Rifter stands in.
import path from 'node:path';
import fs from 'node:fs';
import { launchBrowser, startOrvelle } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const datas = path.resolve(process.argv[3] ?? path.join(build, 'datas'));
process.env.ORVELLE_BIN ??= path.join(build, 'orvelle');
if (!fs.existsSync(path.join(datas, 'sde.dat'))) {
  console.error(`${datas} has no sde.dat: run scripts/run.sh once, or name the folder`);
  process.exit(2);
}
const full = fs.statSync(path.join(datas, 'sde.dat')).size > 4_000_000;

const BATTLESHIP = `[Dominix, 基准多米]
Drone Damage Amplifier II
Drone Damage Amplifier II
Damage Control II
Large Armor Repairer II
Multispectrum Energized Membrane II
Multispectrum Energized Membrane II
1600mm Steel Plates II

Large Cap Battery II
Cap Recharger II
Omnidirectional Tracking Link II
Drone Navigation Computer II
100MN Afterburner II

Drone Link Augmentor II
Drone Link Augmentor II
Drone Link Augmentor II
[Empty High slot]
[Empty High slot]
[Empty High slot]

Large Auxiliary Nano Pump I
Large Trimark Armor Pump I
Large Trimark Armor Pump I


Ogre II x5
Hammerhead II x5
`;
const RIFTER = `[Rifter, 基准裂谷]
Damage Control II

1MN Afterburner I

200mm AutoCannon I, EMP S
200mm AutoCannon I, EMP S
200mm AutoCannon I, EMP S


Warrior I x2
`;
const EFT = full ? BATTLESHIP : RIFTER;
const RUNS_COLD = 5;
const RUNS_IMPORT = 20;
const RUNS_RECALC = 50;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
};

async function openFit(browser, orvelle) {
  const page = await browser.newPage();
  await page.goto(orvelle.url);
  await page.locator('.gate-card[data-server="tranquility"]').click({ timeout: 45_000 });
  await page.locator('.shell').waitFor({ timeout: 45_000 });
  await page.locator('.side-nav .nav-item', { hasText: '舰船模拟' }).click();
  await page.locator('.fit-tabs').waitFor({ timeout: 60_000 });
  return page;
}

// The compressed copies of the data files are made once, on a program's first start with them, and kept
// beside them: a cold page measures a start after that one, not the first start's compression.
async function compressedCopiesReady(orvelle) {
  const deadline = Date.now() + 180_000;
  while (Date.now() < deadline) {
    const response = await fetch(new URL('sde/sde.dat', orvelle.url), { headers: { 'X-Accept-Packed': 'gzip' } });
    await response.arrayBuffer();
    if (response.headers.get('X-Packed') === 'gzip') return;
    await new Promise((done) => setTimeout(done, 250));
  }
  throw new Error('the compressed copies of sde.dat were not made within 180 s');
}

const orvelle = await startOrvelle({ name: 'bench-fit', datas });
try {
  await compressedCopiesReady(orvelle);
  // Cold: a new browser profile each time, so nothing is cached.
  const cold = [];
  const parts = [];
  for (let i = 0; i < RUNS_COLD; i++) {
    const browser = await launchBrowser();
    try {
      const page = await openFit(browser, orvelle);
      const run = await page.evaluate(() => {
        const resource = (name) => performance.getEntriesByType('resource').find((e) => e.name.endsWith(name));
        const phase = (name) => performance.getEntriesByName(name)[0]?.duration ?? NaN;
        return {
          total: phase('fit:ensureEngine'),
          // From the start of the load: the module compiled, the data in hand, the instance made; and
          // load_sde on its own.
          module: phase('fit:engineModule'),
          bytes: phase('fit:engineData'),
          instance: phase('fit:engineInstance'),
          loadSde: phase('fit:engineLoadSde'),
          wasm: resource('/sde/zav_dogma_engine_bg.wasm')?.duration ?? NaN,
          data: resource('/sde/sde.dat')?.duration ?? NaN,
          // Up to the first byte of the answer, and from it to the last.
          dataWait: (resource('/sde/sde.dat')?.responseStart ?? NaN) - (resource('/sde/sde.dat')?.startTime ?? NaN),
          dataBody: (resource('/sde/sde.dat')?.responseEnd ?? NaN) - (resource('/sde/sde.dat')?.responseStart ?? NaN),
          // Bytes on the wire and after decoding: equal when the file came uncompressed.
          encoded: resource('/sde/sde.dat')?.encodedBodySize ?? NaN,
          decoded: resource('/sde/sde.dat')?.decodedBodySize ?? NaN,
          names: resource('/sde/names.dat') ? 'fetched' : 'not fetched',
        };
      });
      cold.push(run.total);
      parts.push(run);
    } finally {
      await browser.close();
    }
  }
  console.log(`ensureEngine, cold page (${full ? 'full data' : 'test subset'}): median ${median(cold).toFixed(1)} ms ` +
    `over ${RUNS_COLD} runs [${cold.map((t) => t.toFixed(0)).join(', ')}] (target < 250 ms); downloads, median: ` +
    `module ${median(parts.map((p) => p.wasm)).toFixed(0)} ms, sde.dat ${median(parts.map((p) => p.data)).toFixed(0)} ms ` +
    `(${(parts[0].encoded / 1e6).toFixed(1)} MB on the wire for ${(parts[0].decoded / 1e6).toFixed(1)} MB; names.dat ${parts[0].names})`);
  const at = (key) => median(parts.map((p) => p[key])).toFixed(0);
  console.log(`  from the start of the load, median: module compiled at ${at('module')} ms, sde.dat in hand at ` +
    `${at('bytes')} ms (first byte after ${at('dataWait')} ms, body ${at('dataBody')} ms), instance made at ` +
    `${at('instance')} ms; load_sde ${median(parts.map((p) => p.loadSde)).toFixed(1)} ms`);

  const browser = await launchBrowser();
  try {
    const page = await openFit(browser, orvelle);
    const imports = [];
    for (let i = 0; i < RUNS_IMPORT; i++) {
      await page.locator('.fit-actions .btn', { hasText: '导入装配' }).click();
      await page.locator('[data-test="eft-text"]').fill(EFT);
      await page.locator('.fit-dialog .btn', { hasText: '解析并载入' }).click();
      const outcome = await Promise.race([
        page.locator('[data-test="toast"]', { hasText: '装配已导入' }).waitFor({ timeout: 30_000 }).then(() => null),
        page.locator('[data-test="eft-message"]', { hasText: '导入失败' }).waitFor({ timeout: 30_000 }).then(() => 'failed'),
      ]);
      if (outcome) {
        console.log(`EFT import failed: ${await page.locator('[data-test="eft-message"]').textContent()}`);
        process.exitCode = 1;
        break;
      }
      imports.push(await page.evaluate(() => performance.getEntriesByName('fit:eftImport').at(-1).duration));
      await page.locator('[data-test="toast"]').waitFor({ state: 'detached', timeout: 10_000 });
    }
    if (imports.length) {
      console.log(`EFT import of ${full ? 'a battleship' : 'a Rifter (test subset)'}: first ${imports[0].toFixed(2)} ms (builds the name index), ` +
        `then median ${median(imports.slice(1)).toFixed(2)} ms over ${imports.length - 1} (target < 5 ms)`);
    }

    // A module change: the state chip of the first fitted module, then, from the start of the recalculation it
    // schedules (the 40 ms debounce not counted): the calculation and statistics, the DOM update, and the
    // rendering of the frame that paints the numbers. Their sum is the work of a recalculation; the latency up to
    // that paint also holds the wait for the display's next frame (on average half a frame, ~8 ms at 60 Hz),
    // which no work in the page shortens, so it is reported beside the work, not as it.
    const recalc = await page.evaluate(async (runs) => {
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const afterThisFrame = () => new Promise((r) => {
        const channel = new MessageChannel();
        channel.port1.onmessage = r;
        channel.port2.postMessage(0);
      });
      const last = (name) => performance.getEntriesByName(name).at(-1);
      const times = [];
      for (let i = 0; i < runs; i++) {
        const chip = document.querySelector('.fit-state');
        const before = performance.getEntriesByName('fit:recalcDom').length;
        chip.click();
        let frameStart = await frame();
        while (performance.getEntriesByName('fit:recalcDom').length === before) frameStart = await frame();
        // Detected in a frame callback: the recalculation and its DOM update are done, this frame paints them.
        const mark = last('fit:recalc');
        const dom = last('fit:recalcDom').duration;
        await afterThisFrame();
        const end = performance.now();
        // A frame's time stamp is when its vsync came, which is often while the recalculation was still
        // running; counting from it would count that overlap twice, once in the DOM update and once here.
        const rendering = Math.max(frameStart, mark.startTime + dom);
        times.push({
          latency: end - mark.startTime,
          compute: last('fit:recalcCompute').duration,
          dom,
          render: end - rendering,
          overlapped: frameStart < mark.startTime + dom,
        });
        await new Promise((r) => setTimeout(r, 60));
      }
      return times;
    }, RUNS_RECALC);
    const m = (key) => median(recalc.map((t) => t[key]));
    const work = median(recalc.map((t) => t.dom + t.render));
    console.log(`recalculation to paint after a module change: work median ${work.toFixed(2)} ms over ${RUNS_RECALC} ` +
      `(target < 10 ms): calculation and statistics ${m('compute').toFixed(2)} ms, up to the DOM update ` +
      `${m('dom').toFixed(2)} ms, the painting frame ${m('render').toFixed(2)} ms; latency with the wait for ` +
      `the next frame ${m('latency').toFixed(2)} ms (the frame began before the DOM update ended in ` +
      `${recalc.filter((t) => t.overlapped).length} of ${RUNS_RECALC}; the painting frame counts from the later of the two)`);
    if (page.errors.length) console.log('page errors:', page.errors);
  } finally {
    await browser.close();
  }
} finally {
  await orvelle.stop();
}
