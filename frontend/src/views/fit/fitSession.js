// What the fitting page keeps from one visit to the next while the program runs: the engine (fitEngine.js),
// the skill list and the type records, all static data. A return to the page starts from them with no
// loading, and the frame makes them ready while the program is idle, before the page is first opened.
import { reactive } from 'vue';
import { fitTypeInfo, listFitSkills } from '../../api/commands.js';
import { readPersisted } from '../../lib/persisted.js';
import { docTypeIds, normaliseDoc } from './fitDoc.js';
import { engineLoaded, ensureEngine } from './fitEngine.js';

// ---- the skill list: asked once; a failure is asked again by the next caller
let skillList = null;
let skillsPromise = null;

export function loadSkills(list = listFitSkills) {
  if (skillList) return Promise.resolve(skillList);
  if (!skillsPromise) {
    skillsPromise = Promise.resolve()
      .then(() => list())
      .then((answer) => {
        skillList = Array.isArray(answer) ? answer : [];
        return skillList;
      })
      .catch((error) => {
        skillsPromise = null;
        throw error;
      });
  }
  return skillsPromise;
}

// The skill list when it is already here, else null.
export function knownSkills() {
  return skillList;
}

// Ready for a calculation at once: the engine with its data and the skill list.
export function pageReady() {
  return engineLoaded() && skillList !== null;
}

// ---- type records by id, and the ids being asked for
export const typeCache = reactive(new Map());
export const pendingTypes = reactive(new Set());
let typeRequest = 0;

export function rememberType(record) {
  if (record && Number.isSafeInteger(record.type_id)) typeCache.set(record.type_id, record);
}

// Asks for the records of the ids not yet known. Each request takes a new number and only the latest one's
// answer is stored; while an id is asked for it counts as pending, so the page shows it as loading rather
// than by its bare number. A failure leaves the names to their fallback.
export async function refreshTypeRecords(ids, info = fitTypeInfo) {
  const missing = [...new Set(ids)].filter((id) => !typeCache.has(id));
  if (!missing.length) return;
  const request = ++typeRequest;
  missing.forEach((id) => pendingTypes.add(id));
  try {
    const records = await info({ ids: missing });
    if (request === typeRequest) (records ?? []).forEach(rememberType);
  } catch {
    // names fall back to "物品 {}"
  } finally {
    missing.forEach((id) => pendingTypes.delete(id));
  }
}

// A type's name as the page shows it: its Chinese name, else its English one; "" for no id; "物品 {}" for an id
// without a record once asking for it is over, and null while it is still being asked for.
export function typeDisplayName(id) {
  if (id === null || id === undefined || id === '') return '';
  const record = typeCache.get(id);
  if (record) {
    const cn = typeof record.name_cn === 'string' ? record.name_cn.trim() : '';
    return cn || record.name_en;
  }
  return pendingTypes.has(id) ? null : `物品 ${id}`;
}

// ---- the last statistics worked out, with what they were worked out from

let lastStats = null;

// The statistics for `inputs` (the fit, the skill levels and whatever else the calculation reads), from `derive`
// unless the last ones were worked out from the same. A recalculation asked for on inputs already worked out
// (a return to the page with one pending) takes them as they are, instead of calculating again and keeping
// both results until the next collection.
export function statsFor(inputs, derive) {
  const key = JSON.stringify(inputs);
  if (lastStats?.key === key) return lastStats.stats;
  const stats = derive();
  lastStats = { key, stats };
  return stats;
}

// ---- the loading text

const megabytes = (bytes) => (bytes / 1e6).toFixed(1);

// What the page says while the engine loads: what is loading and, once the static data's size is known, how
// much of it is in.
export function engineLoadingText({ received = 0, total = null } = {}) {
  if (!Number.isFinite(total) || total <= 0) return '正在加载装配引擎和舰船数据…';
  const shown = Math.min(Math.max(0, received), total);
  return `正在加载装配引擎和舰船数据（${megabytes(shown)} / ${megabytes(total)} MB）…`;
}

// ---- made ready while the program is idle

// The engine with its data, the skill list and the records of the fit the page will show for `serverId`, read
// the way the page reads it and never written here. No calculation: one made here keeps about 30 MB more in
// the web process than the page's own first calculation does.
export async function warmFitPage(serverId, { read = readPersisted } = {}) {
  await Promise.all([ensureEngine(), loadSkills()]);
  const docs = read('fit.docs', {});
  const stored = docs && typeof docs === 'object' && !Array.isArray(docs) ? docs[serverId || 'dawn'] : undefined;
  await refreshTypeRecords(docTypeIds(normaliseDoc(stored)));
}
