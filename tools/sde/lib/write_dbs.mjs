// The four shipped databases. Same input must give the same bytes (the files
// are compared and cached by content), so rows go in sorted, nothing carries a
// time, and every file is rebuilt by VACUUM with a fixed page size.

import fs from 'node:fs';
import Database from 'better-sqlite3';

const PAGE_SIZE = 4096;
// Bumped whenever a table or column changes, so a reader can tell old files apart.
const SCHEMA_VERSION = 4;

export const SDE_SCHEMA = `
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE categories (
    category_id INTEGER PRIMARY KEY,
    name TEXT,
    name_cn TEXT,
    published INTEGER NOT NULL
);
CREATE TABLE groups (
    group_id INTEGER PRIMARY KEY,
    category_id INTEGER NOT NULL,
    name TEXT,
    name_cn TEXT,
    published INTEGER NOT NULL
);
CREATE TABLE market_groups (
    market_group_id INTEGER PRIMARY KEY,
    parent_group_id INTEGER NOT NULL,  -- 0 for a root
    name TEXT,
    name_cn TEXT,
    icon_id INTEGER,
    has_types INTEGER NOT NULL
);
CREATE TABLE meta_groups (
    meta_group_id INTEGER PRIMARY KEY,
    name TEXT,
    name_cn TEXT
);
CREATE TABLE types (
    type_id INTEGER PRIMARY KEY,
    group_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    name_cn TEXT,
    volume REAL NOT NULL DEFAULT 0,
    portion_size INTEGER NOT NULL DEFAULT 1,
    market_group_id INTEGER,
    published INTEGER NOT NULL DEFAULT 1,
    icon_id INTEGER
);
CREATE TABLE meta_types (
    type_id INTEGER PRIMARY KEY,
    meta_group_id INTEGER,
    parent_type_id INTEGER
);
CREATE TABLE blueprint_activities (
    blueprint_type_id INTEGER NOT NULL,
    activity_id INTEGER NOT NULL,
    time INTEGER NOT NULL,
    PRIMARY KEY (blueprint_type_id, activity_id)
) WITHOUT ROWID;
CREATE TABLE blueprint_materials (
    blueprint_type_id INTEGER NOT NULL,
    activity_id INTEGER NOT NULL,
    material_type_id INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    PRIMARY KEY (blueprint_type_id, activity_id, material_type_id)
) WITHOUT ROWID;
CREATE TABLE blueprint_products (
    blueprint_type_id INTEGER NOT NULL,
    activity_id INTEGER NOT NULL,
    product_type_id INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    PRIMARY KEY (blueprint_type_id, activity_id, product_type_id)
) WITHOUT ROWID;
CREATE TABLE industry_probabilities (
    type_id INTEGER NOT NULL,          -- the blueprint the job runs on
    activity_id INTEGER NOT NULL,
    product_type_id INTEGER NOT NULL,  -- the blueprint it may yield
    quantity INTEGER NOT NULL,
    probability REAL NOT NULL,
    PRIMARY KEY (type_id, activity_id, product_type_id)
) WITHOUT ROWID;
CREATE TABLE manufacturable_items (type_id INTEGER PRIMARY KEY);
CREATE TABLE type_materials (
    type_id INTEGER NOT NULL,
    material_type_id INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    PRIMARY KEY (type_id, material_type_id)
) WITHOUT ROWID;
CREATE TABLE planet_schematics (
    schematic_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    name_cn TEXT,
    cycle_time INTEGER NOT NULL
);
CREATE TABLE planet_schematic_types (
    schematic_id INTEGER NOT NULL,
    type_id INTEGER NOT NULL,
    quantity INTEGER NOT NULL,
    is_input INTEGER NOT NULL,
    PRIMARY KEY (schematic_id, type_id)
) WITHOUT ROWID;
CREATE TABLE industry_rigs (
    type_id INTEGER PRIMARY KEY,
    activity TEXT NOT NULL,           -- "manufacturing" (engineering rigs) or "reaction" (reactor rigs)
    material_bonus REAL NOT NULL,     -- percent as the data writes it: -2.4 takes 2.4 % off
    time_bonus REAL NOT NULL,
    cost_bonus REAL NOT NULL,
    high_sec_modifier REAL NOT NULL,  -- what the bonuses are multiplied by in each security band
    low_sec_modifier REAL NOT NULL,
    null_sec_modifier REAL NOT NULL   -- null security and wormhole space
);
CREATE TABLE decryptors (
    type_id INTEGER PRIMARY KEY,
    probability_multiplier REAL NOT NULL,  -- the invention chance is multiplied by it
    me_modifier REAL NOT NULL,             -- added to the invented copy's ME 2
    te_modifier REAL NOT NULL,             -- added to its TE 4
    run_modifier REAL NOT NULL             -- added to the runs the invention gives a copy
);
CREATE TABLE planet_resources (
    planet_type_id INTEGER NOT NULL,
    planet_type TEXT NOT NULL,    -- "Barren", "Oceanic" …: the word in the planet type's name "Planet (…)"
    type_id INTEGER NOT NULL,     -- a raw resource (P0) extractors draw from that type of planet
    PRIMARY KEY (planet_type_id, type_id)
) WITHOUT ROWID;
`;

// Created after the rows are in: cheaper than keeping them up to date row by row.
// The expression indexes serve the name lookup's blank-insensitive comparisons
// when they are written exactly as indexed:
//   replace(name, ' ', '') = ?2 COLLATE NOCASE
//   replace(COALESCE(name_cn, ''), ' ', '') = ?2
export const SDE_INDEXES = `
CREATE INDEX idx_groups_category ON groups (category_id);
CREATE INDEX idx_types_group ON types (group_id);
CREATE INDEX idx_types_name ON types (name);
CREATE INDEX idx_types_name_nocase ON types (name COLLATE NOCASE);
CREATE INDEX idx_types_name_cn ON types (name_cn);
CREATE INDEX idx_types_name_compact ON types (replace(name, ' ', '') COLLATE NOCASE);
CREATE INDEX idx_types_name_cn_compact ON types (replace(COALESCE(name_cn, ''), ' ', ''));
CREATE INDEX idx_blueprint_materials_material ON blueprint_materials (material_type_id);
CREATE INDEX idx_blueprint_products_product ON blueprint_products (product_type_id, activity_id);
CREATE INDEX idx_industry_probabilities_product ON industry_probabilities (product_type_id, activity_id);
CREATE INDEX idx_planet_schematic_types_type ON planet_schematic_types (type_id, is_input);
`;

export const MAP_SCHEMA = `
CREATE TABLE regions (
    id INTEGER PRIMARY KEY,
    name_en TEXT NOT NULL,
    name_zh TEXT
);
CREATE TABLE constellations (
    id INTEGER PRIMARY KEY,
    name_en TEXT NOT NULL,
    name_zh TEXT,
    region_id INTEGER NOT NULL
);
CREATE TABLE systems (
    id INTEGER PRIMARY KEY,
    name_en TEXT NOT NULL,
    name_zh TEXT,
    constellation_id INTEGER NOT NULL,
    region_id INTEGER NOT NULL,
    security REAL NOT NULL
);
CREATE TABLE jumps (
    from_id INTEGER NOT NULL,
    to_id INTEGER NOT NULL,
    PRIMARY KEY (from_id, to_id)
) WITHOUT ROWID;
CREATE TABLE stations (
    id INTEGER PRIMARY KEY,
    system_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    type_id INTEGER,
    corporation_id INTEGER
);
`;

export const MAP_INDEXES = `
CREATE INDEX idx_constellations_region ON constellations (region_id);
CREATE INDEX idx_systems_name_en ON systems (name_en COLLATE NOCASE);
CREATE INDEX idx_systems_name_zh ON systems (name_zh);
CREATE INDEX idx_systems_region ON systems (region_id);
CREATE INDEX idx_stations_system ON stations (system_id);
`;

export const FITTING_SCHEMA = `
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE groups (
    id INTEGER PRIMARY KEY,
    name TEXT,       -- Chinese where the export has it, else English: the fitting view shows it as is
    name_en TEXT,
    category_id INTEGER NOT NULL
);
CREATE TABLE market_groups (
    id INTEGER PRIMARY KEY,
    parent_id INTEGER NOT NULL,  -- 0 for a root
    name TEXT,                   -- Chinese where the export has it, else English
    name_en TEXT,
    icon_id INTEGER
);
CREATE TABLE types (
    id INTEGER PRIMARY KEY,
    name_cn TEXT,
    name_en TEXT NOT NULL,
    group_id INTEGER NOT NULL,
    category_id INTEGER NOT NULL,
    icon_id INTEGER,
    market_group_id INTEGER,
    meta_group_id INTEGER,
    supported INTEGER NOT NULL DEFAULT 1  -- 0: the export has no dogma data for it
);
CREATE TABLE type_attrs (
    type_id INTEGER NOT NULL,
    attr_id INTEGER NOT NULL,
    value REAL NOT NULL,
    PRIMARY KEY (type_id, attr_id)
) WITHOUT ROWID;
CREATE TABLE type_effects (
    type_id INTEGER NOT NULL,
    effect_id INTEGER NOT NULL,
    is_default INTEGER NOT NULL,
    PRIMARY KEY (type_id, effect_id)
) WITHOUT ROWID;
CREATE TABLE effects (
    id INTEGER PRIMARY KEY,
    name TEXT,
    category INTEGER
);
CREATE TABLE skills (
    id INTEGER PRIMARY KEY,
    name_cn TEXT,
    name_en TEXT NOT NULL,
    group_id INTEGER NOT NULL
);
`;

export const FITTING_INDEXES = `
CREATE INDEX idx_types_category ON types (category_id, group_id);
CREATE INDEX idx_types_market_group ON types (market_group_id);
CREATE INDEX idx_type_effects_effect ON type_effects (effect_id);
`;

const bool = (b) => (b ? 1 : 0);
const byKeys = (a, b, n) => {
    for (let i = 0; i < n; i++) {
        if (a[i] !== b[i]) return a[i] < b[i] ? -1 : 1;
    }
    return 0;
};
const sortedIds = (ids) => [...ids].sort((a, b) => a - b);

export class Builder {
    constructor(file, schema) {
        this.file = file;
        this.tmp = `${file}.tmp`;
        fs.rmSync(this.tmp, { force: true });
        this.db = new Database(this.tmp);
        this.db.pragma(`page_size = ${PAGE_SIZE}`);
        this.db.pragma('journal_mode = OFF');
        this.db.pragma('synchronous = OFF');
        this.db.pragma(`user_version = ${SCHEMA_VERSION}`);
        this.db.exec(schema);
        this.counts = {};
    }

    // rows: arrays in column order; sorted here on `sortKeyCount` leading columns.
    insert(table, columns, rows, sortKeyCount = 1) {
        rows.sort((a, b) => byKeys(a, b, sortKeyCount));
        const stmt = this.db.prepare(
            `INSERT INTO ${table} (${columns.join(', ')}) VALUES (${columns.map(() => '?').join(', ')})`);
        this.db.transaction(() => {
            for (const row of rows) stmt.run(row);
        })();
        this.counts[table] = rows.length;
    }

    finish(indexes) {
        this.db.exec(indexes);
        this.db.exec('VACUUM');
        this.db.pragma('journal_mode = DELETE');
        this.db.close();
        fs.renameSync(this.tmp, this.file);
        return this.counts;
    }
}

/**
 * sde.sqlite. `d` holds the maps of read_export.mjs, already cut to what is
 * written, and `version` the data version stored in `meta`.
 */
export function writeSde(file, d, version) {
    const b = new Builder(file, SDE_SCHEMA);
    b.insert('meta', ['key', 'value'], [['data_version', version]]);
    b.insert('categories', ['category_id', 'name', 'name_cn', 'published'],
        [...d.categories].map(([id, c]) => [id, c.name, c.nameCn, bool(c.published)]));
    b.insert('groups', ['group_id', 'category_id', 'name', 'name_cn', 'published'],
        [...d.groups].map(([id, g]) => [id, g.categoryId, g.name, g.nameCn, bool(g.published)]));
    b.insert('market_groups', ['market_group_id', 'parent_group_id', 'name', 'name_cn', 'icon_id', 'has_types'],
        [...d.marketGroups].map(([id, g]) => [id, g.parentId ?? 0, g.name, g.nameCn, g.iconId, bool(g.hasTypes)]));
    b.insert('meta_groups', ['meta_group_id', 'name', 'name_cn'],
        [...d.metaGroups].map(([id, g]) => [id, g.name, g.nameCn]));
    b.insert('types', ['type_id', 'group_id', 'name', 'name_cn', 'volume', 'portion_size', 'market_group_id', 'published', 'icon_id'],
        [...d.types].map(([id, t]) => [id, t.groupId, t.name, t.nameCn, t.volume, t.portionSize, t.marketGroupId, bool(t.published), t.iconId]));
    b.insert('meta_types', ['type_id', 'meta_group_id', 'parent_type_id'],
        [...d.types].filter(([, t]) => t.metaGroupId !== null || t.parentTypeId !== null)
            .map(([id, t]) => [id, t.metaGroupId, t.parentTypeId]));

    const activities = [];
    const materials = [];
    const products = [];
    const probabilities = [];
    const manufacturable = new Set();
    for (const [bpId, bp] of d.blueprints) {
        for (const [activityId, act] of bp.activities) {
            activities.push([bpId, activityId, act.time]);
            for (const m of mergeByType(act.materials, `blueprint ${bpId} activity ${activityId}`)) {
                materials.push([bpId, activityId, m.typeId, m.quantity]);
            }
            for (const p of act.products) {
                products.push([bpId, activityId, p.typeId, p.quantity]);
                if (p.probability !== null) probabilities.push([bpId, activityId, p.typeId, p.quantity, p.probability]);
                if (activityId === 1 && d.types.has(p.typeId)) manufacturable.add(p.typeId);
            }
        }
    }
    b.insert('blueprint_activities', ['blueprint_type_id', 'activity_id', 'time'], activities, 2);
    b.insert('blueprint_materials', ['blueprint_type_id', 'activity_id', 'material_type_id', 'quantity'], materials, 3);
    b.insert('blueprint_products', ['blueprint_type_id', 'activity_id', 'product_type_id', 'quantity'], products, 3);
    b.insert('industry_probabilities', ['type_id', 'activity_id', 'product_type_id', 'quantity', 'probability'], probabilities, 3);
    b.insert('manufacturable_items', ['type_id'], [...manufacturable].map((id) => [id]));

    const typeMaterials = [];
    for (const [typeId, list] of d.typeMaterials) {
        for (const m of mergeByType(list, `reprocessing of ${typeId}`)) typeMaterials.push([typeId, m.typeId, m.quantity]);
    }
    b.insert('type_materials', ['type_id', 'material_type_id', 'quantity'], typeMaterials, 2);

    b.insert('planet_schematics', ['schematic_id', 'name', 'name_cn', 'cycle_time'],
        [...d.schematics].map(([id, s]) => [id, s.name, s.nameCn, s.cycleTime]));
    b.insert('planet_schematic_types', ['schematic_id', 'type_id', 'quantity', 'is_input'],
        [...d.schematics].flatMap(([id, s]) => s.types.map((t) => [id, t.typeId, t.quantity, bool(t.isInput)])), 2);
    b.insert('industry_rigs', ['type_id', 'activity', 'material_bonus', 'time_bonus', 'cost_bonus',
        'high_sec_modifier', 'low_sec_modifier', 'null_sec_modifier'], d.industryRigs ?? []);
    b.insert('decryptors', ['type_id', 'probability_multiplier', 'me_modifier', 'te_modifier', 'run_modifier'],
        d.decryptors ?? []);
    b.insert('planet_resources', ['planet_type_id', 'planet_type', 'type_id'],
        d.planetResources.map((r) => [r.planetTypeId, r.planetType, r.typeId]), 3);
    return b.finish(SDE_INDEXES);
}

// The export lists each material once per activity; should it ever repeat one,
// the quantities add up rather than one silently replacing the other.
function mergeByType(list, what) {
    const out = new Map();
    for (const m of list) {
        if (!Number.isInteger(m.typeId)) throw new Error(`${what}: material without type id`);
        const prev = out.get(m.typeId);
        out.set(m.typeId, { typeId: m.typeId, quantity: (prev?.quantity ?? 0) + m.quantity });
    }
    return out.values();
}

export function writeMap(file, m) {
    const b = new Builder(file, MAP_SCHEMA);
    const name = (id) => m.names.get(id) ?? String(id);
    b.insert('regions', ['id', 'name_en', 'name_zh'],
        sortedIds(m.regions.keys()).map((id) => [id, name(id), null]));
    b.insert('constellations', ['id', 'name_en', 'name_zh', 'region_id'],
        [...m.constellations].map(([id, c]) => [id, name(id), null, c.regionId]));
    b.insert('systems', ['id', 'name_en', 'name_zh', 'constellation_id', 'region_id', 'security'],
        [...m.systems].map(([id, s]) => [id, name(id), null, s.constellationId, s.regionId, s.security]));
    b.insert('jumps', ['from_id', 'to_id'], m.jumps.map(([from, to]) => [from, to]), 2);
    b.insert('stations', ['id', 'system_id', 'name', 'type_id', 'corporation_id'],
        [...m.stations].map(([id, s]) => [id, s.systemId, s.name ?? name(id), s.typeId, s.corporationId]));
    return b.finish(MAP_INDEXES);
}

export function writeFitting(file, f, version) {
    const b = new Builder(file, FITTING_SCHEMA);
    const shown = (g) => g.nameCn ?? g.name;
    b.insert('meta', ['key', 'value'], [['data_version', version]]);
    b.insert('groups', ['id', 'name', 'name_en', 'category_id'],
        [...f.groups].map(([id, g]) => [id, shown(g), g.name, g.categoryId]));
    b.insert('market_groups', ['id', 'parent_id', 'name', 'name_en', 'icon_id'],
        [...f.marketGroups].map(([id, g]) => [id, g.parentId ?? 0, shown(g), g.name, g.iconId]));
    b.insert('types', ['id', 'name_cn', 'name_en', 'group_id', 'category_id', 'icon_id', 'market_group_id', 'meta_group_id', 'supported'],
        [...f.types].map(([id, t]) => [id, t.nameCn, t.name, t.groupId, t.categoryId, t.iconId, t.marketGroupId, t.metaGroupId, bool(f.dogma.has(id))]));
    const attrs = [];
    const effects = [];
    for (const [typeId, dg] of f.dogma) {
        const seenAttrs = new Set();
        for (const a of dg.attrs) {
            if (seenAttrs.has(a.attrId)) continue;  // first value wins, as the game reads it
            seenAttrs.add(a.attrId);
            attrs.push([typeId, a.attrId, a.value]);
        }
        const seenEffects = new Set();
        for (const e of dg.effects) {
            if (seenEffects.has(e.effectId)) continue;
            seenEffects.add(e.effectId);
            effects.push([typeId, e.effectId, bool(e.isDefault)]);
        }
    }
    b.insert('type_attrs', ['type_id', 'attr_id', 'value'], attrs, 2);
    b.insert('type_effects', ['type_id', 'effect_id', 'is_default'], effects, 2);
    b.insert('effects', ['id', 'name', 'category'], [...f.effects].map(([id, e]) => [id, e.name, e.category]));
    b.insert('skills', ['id', 'name_cn', 'name_en', 'group_id'],
        [...f.skills].map(([id, t]) => [id, t.nameCn, t.name, t.groupId]));
    return b.finish(FITTING_INDEXES);
}
