// The rigs' figures as the static data gives them: each choice of the settings stands for one rig type, and
// the back end answers that rig's reduction at the band of the system's security (engineering and reactor
// rigs carry different factors). The answers are kept per band for the whole session.
import { reactive, ref } from 'vue';
import { industryRigFactors } from '../../api/commands.js';
import { securityBand } from '../../lib/security.js';

// Which rig of the static data a choice is: the medium equipment rigs for manufacturing, the medium composite
// reactor rigs for reactions (every rig of a tier carries the same figures).
export const RIG_TYPES = {
  manufacturingMe: { t1: 43920, t2: 43921 },
  manufacturingTe: { t1: 37160, t2: 37161 },
  reactionMe: { t1: 46486, t2: 46487 },
  reactionTe: { t1: 46484, t2: 46485 },
};

// band → Map(type id → the rig at that band)
const tables = reactive({});
const pending = new Map();
// The last failure to read the figures ('' when none): without static data no rig can be counted.
export const rigLoadError = ref('');

export function rigBand(s) {
  return securityBand(s?.systemSecurity, s?.systemId);
}

// The figures of the settings' band, or null while they are not loaded.
export function rigTableFor(s) {
  return tables[rigBand(s)] ?? null;
}

export function rigTableOf(rows) {
  return new Map((rows ?? []).map((r) => [r.type_id, r]));
}

// Loads the band's figures once; a failure leaves the band unloaded, to be asked again next time.
export function ensureRigTable(s) {
  const band = rigBand(s);
  if (tables[band] || pending.has(band)) return pending.get(band) ?? Promise.resolve();
  const security = typeof s?.systemSecurity === 'number' && Number.isFinite(s.systemSecurity) ? s.systemSecurity : null;
  const job = industryRigFactors(security, s?.systemId || null)
    .then((answer) => {
      tables[answer?.band ?? band] = rigTableOf(answer?.rigs);
      rigLoadError.value = '';
    })
    .catch((err) => {
      rigLoadError.value = String(err?.message ?? err);
    })
    .finally(() => pending.delete(band));
  pending.set(band, job);
  return job;
}

// For tests and for a page that already holds an answer.
export function setRigTable(band, rows) {
  tables[band] = rigTableOf(rows);
}
