// The battleship calculation through the WebAssembly module in headless Chromium: fit object in, Calculation
// out (the conversion into Maps included). Median of 200 runs after warm-up; target under 3 ms.
// Usage: node bench/engine_calculate_browser.mjs <build folder>
//   needs <build>/datas/sde.dat (scripts/run.sh) and <build>/bench-engine-fit.json, written by
//   `bench_engine_calculate <build>/datas <build>/bench-engine-fit.json`.
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { launchBrowser } from '../tests/e2e/harness.mjs';

const build = path.resolve(process.argv[2] ?? 'build');
const files = {
    '/engine/zav_dogma_engine_bg.mjs': [path.join(build, 'engine-wasm/zav_dogma_engine_bg.mjs'), 'text/javascript'],
    '/engine/zav_dogma_engine_bg.wasm': [path.join(build, 'engine-wasm/zav_dogma_engine_bg.wasm'), 'application/wasm'],
    '/sde.dat': [path.join(build, 'datas/sde.dat'), 'application/octet-stream'],
    '/fit.json': [path.join(build, 'bench-engine-fit.json'), 'application/json'],
    '/': [null, 'text/html'],
};
const server = http.createServer((req, res) => {
    const entry = files[req.url];
    if (!entry) {
        res.writeHead(404).end();
        return;
    }
    res.writeHead(200, { 'Content-Type': entry[1] });
    res.end(entry[0] ? fs.readFileSync(entry[0]) : '<!doctype html><title>engine benchmark</title>');
});
await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const browser = await launchBrowser();
try {
    const page = await browser.newPage();
    await page.goto(`${base}/`);
    const result = await page.evaluate(async () => {
        const { default: create } = await import('/engine/zav_dogma_engine_bg.mjs');
        const engine = await create({ locateFile: (file) => `/engine/${file}` });
        const sde = new Uint8Array(await (await fetch('/sde.dat')).arrayBuffer());
        let t = performance.now();
        engine.load_sde(sde);
        const loadMs = performance.now() - t;
        const fit = await (await fetch('/fit.json')).json();
        for (let i = 0; i < 30; i++) engine.calculate(fit, { validate: true });
        const times = [];
        let attributes = 0;
        for (let i = 0; i < 200; i++) {
            t = performance.now();
            const calculation = engine.calculate(fit, { validate: true });
            times.push(performance.now() - t);
            attributes = calculation.ship.attributes.size;
        }
        times.sort((a, b) => a - b);
        return { loadMs, median: times[100], p90: times[180], attributes };
    });
    console.log(`load_sde in Chromium: ${result.loadMs.toFixed(1)} ms`);
    console.log(`calculate in Chromium (${result.attributes} hull attributes): median ${result.median.toFixed(3)} ms, ` +
        `p90 ${result.p90.toFixed(3)} ms (target < 3 ms)`);
    if (page.errors.length) console.log('page errors:', page.errors);
} finally {
    await browser.close();
    server.close();
}
