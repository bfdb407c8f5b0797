// Rules of the fitting item browser: what it asks the back end, how it lays out the market tree, and which
// texts it shows. The component only wires these to the page.

export const SEARCH_LIMIT = 400;
export const FAVORITES_LIMIT = 5000;
export const CHARGE_LIMIT = 300;
export const SEARCH_DEBOUNCE_MS = 180;
export const FAVORITES_PREFIX = 'eve.fit.favorites.';

const zh = new Intl.Collator('zh-CN');

// The display name of a fitting record: the Chinese name when it has one, else the English one.
export function displayName(record) {
  const cn = typeof record?.name_cn === 'string' ? record.name_cn.trim() : '';
  return cn || record?.name_en || '';
}

// The kind the back end searches: a few modes name themselves, every other place holds modules.
const OWN_KINDS = new Set(['charge', 'drone', 'implant', 'booster', 'subsystem', 'fighter']);
export function commandKind(mode) {
  return OWN_KINDS.has(mode) ? mode : 'module';
}

// What the current ship can carry, from the last calculation and the ship's record. The 1.6 leaves room for
// fitting skills and modules that raise CPU and grid, so the list does not hide what a tuned fit could hold.
export function browserFilter({ stats, ship, mode, rack } = {}) {
  const filter = {};
  const fitting = stats?.fitting;
  if (fitting) {
    if (fitting.cpuOut > 0) filter.maxCpu = Math.round(fitting.cpuOut * 1.6);
    if (fitting.powerOut > 0) filter.maxPowergrid = Math.round(fitting.powerOut * 1.6);
    if (rack === 'rig' && fitting.rigSize > 0) filter.rigSize = fitting.rigSize;
    if (mode === 'module' && !(fitting.turretHardpoints > 0)) filter.hideTurret = true;
  }
  if (ship) {
    filter.shipGroupId = ship.group_id;
    filter.shipTypeId = ship.type_id;
  }
  return filter;
}

const orNull = (v) => (v === undefined ? null : v);
const rounded = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);

// The keys a change of place or ship is judged by; equal keys keep the browser where the user left it.
export function placeKey(mode, rack, filter = {}) {
  const f = filter ?? {};
  return JSON.stringify([
    mode,
    orNull(rack),
    rounded(f.maxCpu),
    rounded(f.maxPowergrid),
    orNull(f.rigSize),
    !!f.hideTurret,
    orNull(f.shipGroupId),
    orNull(f.shipTypeId),
  ]);
}

function filterArgs(filter = {}) {
  const f = filter ?? {};
  return {
    maxPowergrid: orNull(f.maxPowergrid),
    maxCpu: orNull(f.maxCpu),
    rigSize: orNull(f.rigSize),
    hideTurret: orNull(f.hideTurret),
    shipGroup: orNull(f.shipGroupId),
    shipType: orNull(f.shipTypeId),
  };
}

export function treeArgs(mode, rack, filter) {
  const f = filterArgs(filter);
  return {
    kind: commandKind(mode),
    slot: orNull(rack),
    maxPowergrid: f.maxPowergrid,
    maxCpu: f.maxCpu,
    rigSize: f.rigSize,
    hideTurret: f.hideTurret,
    shipGroup: f.shipGroup,
    shipType: f.shipType,
  };
}

export function searchArgs({ query, mode, rack, limit, filter, marketGroups = null }) {
  const f = filterArgs(filter);
  return {
    query,
    kind: commandKind(mode),
    slot: orNull(rack),
    limit,
    maxPowergrid: f.maxPowergrid,
    maxCpu: f.maxCpu,
    rigSize: f.rigSize,
    groupId: null,
    hideTurret: f.hideTurret,
    marketGroups,
    shipGroup: f.shipGroup,
    shipType: f.shipType,
  };
}

export function chargeArgs(chargeGroups, chargeSize) {
  return { groups: Array.isArray(chargeGroups) ? chargeGroups : [], limit: CHARGE_LIMIT, chargeSize: orNull(chargeSize) };
}

// ---- market tree

// Children per parent id, a null or 0 parent standing for the root (0); the totals count a node's own matches
// plus everything below it, computed once per list.
export function buildTree(nodes) {
  const children = new Map();
  const byId = new Map();
  for (const node of Array.isArray(nodes) ? nodes : []) {
    byId.set(node.id, node);
    const parent = node.parent_id ? node.parent_id : 0;
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(node);
  }
  const totals = new Map();
  // Guarded against a parent loop in damaged data: a node already on the path counts 0 the second time.
  const visiting = new Set();
  const total = (id) => {
    if (totals.has(id)) return totals.get(id);
    if (visiting.has(id)) return 0;
    visiting.add(id);
    let sum = Number(byId.get(id)?.count) || 0;
    for (const child of children.get(id) ?? []) sum += total(child.id);
    visiting.delete(id);
    totals.set(id, sum);
    return sum;
  };
  for (const id of byId.keys()) total(id);
  return { children, totals, byId };
}

// The categories shown at one level: children with something to fit below them, in Chinese order.
export function levelCategories(tree, parentId = 0) {
  return (tree.children.get(parentId ?? 0) ?? [])
    .filter((node) => (tree.totals.get(node.id) ?? 0) > 0)
    .map((node) => ({ id: node.id, name: node.name ?? '', total: tree.totals.get(node.id) }))
    .sort((a, b) => zh.compare(a.name, b.name));
}

// A group and every group below it, depth-first.
export function subtreeIds(tree, rootId) {
  const out = [];
  const seen = new Set();
  const stack = [rootId];
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(id);
    const kids = tree.children.get(id) ?? [];
    for (let i = kids.length - 1; i >= 0; i -= 1) stack.push(kids[i].id);
  }
  return out;
}

// The back end matches a type's market group framed by commas, so the list carries one at both ends.
export function marketGroupsText(ids) {
  return `,${ids.join(',')},`;
}

// ---- favourites

export function favoritesKey(mode) {
  return FAVORITES_PREFIX + mode;
}

export function readFavorites(storage, mode) {
  try {
    const raw = storage.getItem(favoritesKey(mode));
    if (raw == null) return [];
    const list = JSON.parse(raw);
    return Array.isArray(list) ? list.filter((v) => typeof v === 'number' && Number.isFinite(v)) : [];
  } catch {
    return [];
  }
}

export function writeFavorites(storage, mode, list) {
  try {
    storage.setItem(favoritesKey(mode), JSON.stringify(list));
  } catch {
    // A full or refused storage only costs the favourites of this session.
  }
}

// Newest first: a type being added goes to the front, a type already there is removed.
export function toggleFavorite(list, typeId) {
  return list.includes(typeId) ? list.filter((id) => id !== typeId) : [typeId, ...list];
}

// The favourites the current ship can carry, in the favourites' own order.
export function keepFavorites(records, favorites) {
  const byId = new Map(records.map((r) => [r.type_id, r]));
  return favorites.filter((id) => byId.has(id)).map((id) => byId.get(id));
}

// The charge list arrives whole; a typed text narrows it here.
export function filterChargesByText(records, text) {
  const needle = (text ?? '').trim().toLowerCase();
  if (!needle) return records;
  return records.filter(
    (r) => displayName(r).toLowerCase().includes(needle) || (r.name_en ?? '').toLowerCase().includes(needle),
  );
}

// ---- rows and texts

export function badgeOf(record) {
  if (record.tech_level === 3) return 'T3';
  if (record.tech_level === 2) return 'T2';
  if (record.meta_level >= 6) return '势力';
  if (record.meta_level === 4) return '活动';
  return null;
}

const SLOT_TAGS = { high: '高', medium: '中', low: '低', rig: '改', subsystem: '子' };
export function slotTag(slot) {
  return SLOT_TAGS[slot] ?? null;
}

const oneDecimal = new Intl.NumberFormat('en-US', { maximumFractionDigits: 1 });
export function resourceTags(record) {
  const tags = [];
  if (record.cpu > 0) tags.push(`CPU ${oneDecimal.format(record.cpu)}`);
  if (record.powergrid > 0) tags.push(`PG ${oneDecimal.format(record.powergrid)}`);
  return tags;
}

export const TEXTS = {
  placeholder: '搜索…',
  defaultTitle: '物品库',
  favorites: '★ 常用',
  crumbAll: '全部',
  crumbFavorites: '常用',
  noCategories: '这个分类下没有能装的装备',
  loading: '读取中…',
  tooMany: '结果较多，只显示前 400 条，请用分类或搜索缩小范围',
  unsupported: '国服新物品·暂不可算',
  unsupportedTip: '国服新物品：计算引擎暂无该类型数据，暂不可装配',
  starOn: '★',
  starOff: '☆',
  starOnTip: '取消常用',
  starOffTip: '加入常用',
};

const EMPTY_BY_MODE = {
  charge: '该装备没有可用弹药',
  drone: '没有匹配的无人机',
  fighter: '没有匹配的舰载机',
  implant: '没有匹配的脑插',
  booster: '没有匹配的增效体',
  subsystem: '没有匹配的子系统',
  module: '这个分类下没有能装的装备',
};

export function emptyText(mode, favoritesOn, favoriteCount) {
  if (favoritesOn) {
    return favoriteCount > 0
      ? '当前舰船装不上收藏里的装备'
      : '还没有收藏。点装备右侧的 ☆ 就能加入常用，下次直接从这里拿';
  }
  return EMPTY_BY_MODE[mode] ?? EMPTY_BY_MODE.module;
}

// Numbered requests: only the newest may store its answer, so a slow early search never overwrites a later one.
export function requestGate() {
  let latest = 0;
  return {
    next: () => {
      latest += 1;
      return latest;
    },
    isCurrent: (ticket) => ticket === latest,
  };
}
