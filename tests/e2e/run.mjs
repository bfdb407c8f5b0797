// Runs every journey under node's test runner. Each file starts its own program, profile, ports and
// browser, so files run side by side: one per two cores (at most four), one at a time on a small machine.
import { spawnSync } from 'node:child_process';
import { readdirSync } from 'node:fs';
import { availableParallelism } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
// Every test of a journey has its own timeout (harness.mjs's test(), E2E_TEST_TIMEOUT_MS); a whole file
// gets this long, so a hang outside any test (a start that never returns) still ends the run.
const FILE_TIMEOUT_MS = Number(process.env.E2E_FILE_TIMEOUT_MS) > 0 ? Number(process.env.E2E_FILE_TIMEOUT_MS) : 20 * 60_000;
// `node run.mjs fit_page home` runs only the journeys whose file names contain one of the words.
const only = process.argv.slice(2);
const journeys = readdirSync(join(here, 'journeys'))
  .filter((name) => name.endsWith('.mjs'))
  .filter((name) => only.length === 0 || only.some((word) => name.includes(word)))
  .sort()
  .map((name) => join(here, 'journeys', name));

if (!process.env.ORVELLE_BIN) {
  console.error('[e2e] ORVELLE_BIN is not set: point it at the built orvelle program');
  process.exit(2);
}
if (journeys.length === 0) {
  console.error('[e2e] no journey files');
  process.exit(1);
}

const asked = Number(process.env.E2E_CONCURRENCY);
const concurrency = asked > 0 ? Math.floor(asked) : Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2)));
const result = spawnSync(process.execPath, ['--test', `--test-concurrency=${concurrency}`, `--test-timeout=${FILE_TIMEOUT_MS}`, ...journeys], { stdio: 'inherit' });
if (result.error) {
  console.error(`[e2e] ${result.error.message}`);
  process.exit(1);
}
process.exit(result.status ?? 1);
