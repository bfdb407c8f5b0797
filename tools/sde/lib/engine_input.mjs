// The fitting engine's input: everything its static-data file holds, as rows in a build-time database
// beside the build output. The engine's writer (tools/zav_write) turns it, with the hand-written derived
// tables, into "sde.dat" and "names.dat". The database is never shipped, so "fitting.sqlite" stays small.

import { readFileSync } from 'node:fs';
import path from 'node:path';
import { readEntries, headerKey, readWhole } from './yaml_chunks.mjs';
import { Builder } from './write_dbs.mjs';

// The eight client languages, in the order their names are written.
export const LANGUAGES = ['en', 'zh', 'ru', 'ko', 'ja', 'de', 'fr', 'es'];
export const SKILL_CATEGORY = 16;
export const CHARACTER_TYPE_ID = 1373;
export const TACTICAL_MODE_GROUP = 1306;

const num = (v, fallback = 0) => {
    if (typeof v !== 'string' || v.trim() === '') return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
};
const bool = (v) => (v === 'true' ? 1 : 0);
const fsd = (dir, file) => path.join(dir, 'fsd', file);

function names(field) {
    const out = {};
    if (typeof field === 'string') out.en = field;
    else if (field) for (const lang of LANGUAGES) if (typeof field[lang] === 'string') out[lang] = field[lang];
    return out;
}

const TYPE_FIELDS = new Set(['groupID', 'name', 'published', 'factionID', 'marketGroupID', 'metaGroupID', 'raceID',
    'capacity', 'mass', 'radius', 'volume']);

// Every type of the export (or those `want(id, groupId)` accepts), any category, published or not.
export function loadEngineTypes(dir, want) {
    const types = new Map();
    readEntries(fsd(dir, 'types.yaml'), {
        keepFields: TYPE_FIELDS,
        onEntry: (key, t) => {
            const id = Number(key);
            const groupId = num(t.groupID);
            if (want && !want(id, groupId, t)) return;
            const n = names(t.name);
            types.set(id, {
                names: n,
                name: n.en ?? n.zh ?? `typeID ${id}`,
                groupId,
                published: bool(t.published),
                factionId: num(t.factionID), marketGroupId: num(t.marketGroupID), metaGroupId: num(t.metaGroupID),
                raceId: num(t.raceID), capacity: num(t.capacity), mass: num(t.mass), radius: num(t.radius),
                volume: num(t.volume),
            });
        },
    });
    return types;
}

export function loadEngineDogma(dir, only) {
    const dogma = new Map();
    readEntries(fsd(dir, 'typeDogma.yaml'), {
        want: only ? (header) => only.has(headerKey(header)) : () => true,
        onEntry: (key, d) => {
            dogma.set(Number(key), {
                attrs: (d.dogmaAttributes ?? []).map((a) => [num(a.attributeID), num(a.value)]),
                effects: (d.dogmaEffects ?? []).map((e) => [num(e.effectID), bool(e.isDefault)]),
            });
        },
    });
    return dogma;
}

const ATTRIBUTE_FIELDS = new Set(['attributeID', 'name', 'displayNameID', 'defaultValue', 'highIsGood', 'stackable',
    'published', 'unitID', 'minAttributeID', 'maxAttributeID', 'categoryID', 'iconID']);
const EFFECT_FIELDS = new Set(['effectID', 'effectName', 'displayNameID', 'effectCategory', 'published',
    'electronicChance', 'isAssistance', 'isOffensive', 'isWarpSafe', 'propulsionChance', 'rangeChance',
    'disallowAutoRepeat', 'dischargeAttributeID', 'durationAttributeID', 'falloffAttributeID',
    'fittingUsageChanceAttributeID', 'rangeAttributeID', 'resistanceAttributeID', 'trackingSpeedAttributeID',
    'modifierInfo', 'iconID']);

const DOMAINS = { itemID: 0, shipID: 1, charID: 2, otherID: 3, structureID: 4, target: 5, targetID: 6 };
const FUNCS = {
    ItemModifier: 0, LocationGroupModifier: 1, LocationModifier: 2, LocationRequiredSkillModifier: 3,
    OwnerRequiredSkillModifier: 4, EffectStopper: 5,
};

export function loadEngineAttributes(dir) {
    const rows = [];
    readEntries(fsd(dir, 'dogmaAttributes.yaml'), {
        keepFields: ATTRIBUTE_FIELDS,
        onEntry: (key, a) => rows.push([Number(key), a.name ?? '', names(a.displayNameID).en ?? '', num(a.defaultValue),
            bool(a.highIsGood), bool(a.stackable), bool(a.published), num(a.unitID), num(a.minAttributeID),
            num(a.maxAttributeID), num(a.categoryID), num(a.iconID)]),
    });
    return rows;
}

export function loadEngineEffects(dir) {
    const effects = [];
    const modifiers = [];
    readEntries(fsd(dir, 'dogmaEffects.yaml'), {
        keepFields: EFFECT_FIELDS,
        onEntry: (key, e) => {
            const id = Number(key);
            effects.push([id, e.effectName ?? '', names(e.displayNameID).en ?? '', num(e.effectCategory), bool(e.published),
                bool(e.electronicChance), bool(e.isAssistance), bool(e.isOffensive), bool(e.isWarpSafe),
                bool(e.propulsionChance), bool(e.rangeChance), bool(e.disallowAutoRepeat), num(e.dischargeAttributeID),
                num(e.durationAttributeID), num(e.falloffAttributeID), num(e.fittingUsageChanceAttributeID),
                num(e.rangeAttributeID), num(e.resistanceAttributeID), num(e.trackingSpeedAttributeID), num(e.iconID)]);
            (e.modifierInfo ?? []).forEach((m, position) => {
                const domain = DOMAINS[m.domain];
                const func = FUNCS[m.func];
                if (domain === undefined || func === undefined) throw new Error(`effect ${id}: unknown modifier ${m.domain}/${m.func}`);
                modifiers.push([id, position, domain, func, num(m.operation, -2), num(m.modifiedAttributeID),
                    num(m.modifyingAttributeID), num(m.groupID), num(m.skillTypeID)]);
            });
        },
    });
    return { effects, modifiers };
}

export const ENGINE_SCHEMA = readFileSync(new URL('./engine-input-schema.sql', import.meta.url), 'utf8');

/**
 * Writes the engine input. `subset`: null for the whole export, else the listed type ids; a subset always
 * carries every skill, the character and the tactical modes of its hulls, so a calculation on it equals the
 * full one for the listed types.
 */
export function writeEngineInput(file, dir, { subset, groups, categories, marketGroups, metaGroups, buildNumber, releaseDate }) {
    const categoryOf = (groupId) => groups.get(groupId)?.categoryId ?? 0;
    const types = loadEngineTypes(dir, subset
        ? (id, groupId) => subset.has(id) || id === CHARACTER_TYPE_ID || categoryOf(groupId) === SKILL_CATEGORY
            || groupId === TACTICAL_MODE_GROUP
        : null);
    if (subset) {
        // Modes only for the hulls of the subset.
        const hullNames = [...types.values()].filter((t) => t.groupId !== TACTICAL_MODE_GROUP).map((t) => `${t.name} `);
        for (const [id, t] of types) {
            if (t.groupId === TACTICAL_MODE_GROUP && !subset.has(id) && !hullNames.some((h) => t.name.startsWith(h))) types.delete(id);
        }
    }
    const dogma = loadEngineDogma(dir, subset ? new Set(types.keys()) : null);
    const attributes = loadEngineAttributes(dir);
    const { effects, modifiers } = loadEngineEffects(dir);
    const attributeCategories = readWhole(fsd(dir, 'dogmaAttributeCategories.yaml')) ?? {};

    const b = new Builder(file, ENGINE_SCHEMA);
    b.insert('meta', ['key', 'value'], [['build_number', String(buildNumber)], ['release_date', releaseDate]]);
    b.insert('types', ['type_id', 'name', 'group_id', 'category_id', 'published', 'faction_id', 'market_group_id',
        'meta_group_id', 'race_id', 'capacity', 'mass', 'radius', 'volume'],
    [...types].map(([id, t]) => [id, t.name, t.groupId, categoryOf(t.groupId), t.published, t.factionId,
        t.marketGroupId, t.metaGroupId, t.raceId, t.capacity, t.mass, t.radius, t.volume]));
    const nameRows = [];
    for (const [id, t] of types) for (const [lang, name] of Object.entries(t.names)) nameRows.push([id, lang, name]);
    b.insert('type_names', ['type_id', 'lang', 'name'], nameRows, 2);
    const attrRows = [];
    const effectRows = [];
    for (const [id, d] of dogma) {
        if (!types.has(id)) continue;
        const seenA = new Set();
        for (const [a, v] of d.attrs) if (!seenA.has(a)) { seenA.add(a); attrRows.push([id, a, v]); }
        const seenE = new Set();
        for (const [e, isDefault] of d.effects) if (!seenE.has(e)) { seenE.add(e); effectRows.push([id, e, isDefault]); }
    }
    b.insert('type_attributes', ['type_id', 'attribute_id', 'value'], attrRows, 2);
    b.insert('type_effects', ['type_id', 'effect_id', 'is_default'], effectRows, 2);
    b.insert('groups', ['group_id', 'name', 'category_id', 'published'],
        [...groups].map(([id, g]) => [id, g.name ?? '', g.categoryId, g.published ? 1 : 0]));
    b.insert('categories', ['category_id', 'name', 'published'],
        [...categories].map(([id, c]) => [id, c.name ?? '', c.published ? 1 : 0]));
    b.insert('attributes', ['attribute_id', 'name', 'display_name', 'default_value', 'high_is_good', 'stackable',
        'published', 'unit_id', 'min_attribute_id', 'max_attribute_id', 'category_id', 'icon_id'], attributes);
    b.insert('effects', ['effect_id', 'name', 'display_name', 'effect_category', 'published', 'electronic_chance',
        'is_assistance', 'is_offensive', 'is_warp_safe', 'propulsion_chance', 'range_chance', 'disallow_auto_repeat',
        'discharge_attribute_id', 'duration_attribute_id', 'falloff_attribute_id', 'fitting_usage_chance_attribute_id',
        'range_attribute_id', 'resistance_attribute_id', 'tracking_speed_attribute_id', 'icon_id'], effects);
    b.insert('effect_modifiers', ['effect_id', 'position', 'domain', 'func', 'operation', 'modified_attribute_id',
        'modifying_attribute_id', 'group_id', 'skill_id'], modifiers, 2);
    b.insert('market_groups', ['market_group_id', 'name', 'parent_group_id'],
        [...marketGroups].map(([id, g]) => [id, g.name ?? '', g.parentId ?? 0]));
    b.insert('meta_groups', ['meta_group_id', 'name'], [...metaGroups].map(([id, g]) => [id, g.name ?? '']));
    b.insert('attribute_categories', ['category_id', 'name'],
        Object.entries(attributeCategories).map(([id, c]) => [Number(id), c?.name ?? '']));
    return b.finish('');
}
