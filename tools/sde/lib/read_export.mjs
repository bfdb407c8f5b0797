// Turns the files of the export into plain records keyed by id. Names come in
// eight languages; we keep English and Chinese ("zh", the translation the
// game ships for its Chinese clients).

import fs from 'node:fs';
import path from 'node:path';
import { readEntries, headerKey, readTopLevelFields, readWhole } from './yaml_chunks.mjs';

// The export's names of blueprint activities and the ids the game (and our
// industry code) uses for them.
export const ACTIVITY_IDS = {
    manufacturing: 1,
    research_time: 3,
    research_material: 4,
    copying: 5,
    invention: 8,
    reaction: 11,
};

export const ACTIVITY = { MANUFACTURING: 1, INVENTION: 8, REACTION: 11 };

// Scalars arrive as text (see parseYaml); these give the field its type.
function asNumber(v, fallback = null) {
    if (typeof v !== 'string' || v.trim() === '') return fallback;
    const n = Number(v);
    return Number.isFinite(n) ? n : fallback;
}
function asInt(v, fallback = null) {
    const n = asNumber(v);
    return Number.isSafeInteger(n) ? n : fallback;
}
const asBool = (v) => v === 'true';
const asText = (v) => (typeof v === 'string' ? v : null);

function localized(names) {
    if (names === null || names === undefined) return { en: null, zh: null };
    if (typeof names === 'string') return { en: names, zh: null };
    const en = asText(names.en);
    const zh = asText(names.zh);
    // A blank translation is no translation: readers fall back on other names.
    return { en, zh: zh !== null && zh.trim() !== '' ? zh : null };
}

function fsd(dir, file) { return path.join(dir, 'fsd', file); }
function bsd(dir, file) { return path.join(dir, 'bsd', file); }

export function byId(obj, convert) {
    const out = new Map();
    for (const [key, value] of Object.entries(obj ?? {})) {
        const id = Number(key);
        if (!Number.isInteger(id)) throw new Error(`non-numeric id ${key}`);
        out.set(id, convert(value, id));
    }
    return out;
}

// blueprint type id → { activities: Map(activityId → { time, materials, products }) }
export function loadBlueprints(dir) {
    return byId(readWhole(fsd(dir, 'blueprints.yaml')), (bp) => {
        const activities = new Map();
        for (const [name, act] of Object.entries(bp.activities ?? {})) {
            const activityId = ACTIVITY_IDS[name];
            if (activityId === undefined) throw new Error(`unknown blueprint activity "${name}"`);
            activities.set(activityId, {
                time: asInt(act.time, 0),
                materials: (act.materials ?? []).map((m) => ({ typeId: asInt(m.typeID), quantity: asInt(m.quantity, 0) })),
                products: (act.products ?? []).map((p) => ({
                    typeId: asInt(p.typeID),
                    quantity: asInt(p.quantity, 1),
                    probability: asNumber(p.probability),
                })),
            });
        }
        return { activities };
    });
}

// schematic id → { name, nameCn, cycleTime, types: [{ typeId, quantity, isInput }] }
export function loadSchematics(dir) {
    return byId(readWhole(fsd(dir, 'planetSchematics.yaml')), (s) => {
        const { en, zh } = localized(s.nameID);
        return {
            name: en ?? '',
            nameCn: zh,
            cycleTime: asInt(s.cycleTime, 0),
            types: Object.entries(s.types ?? {}).map(([typeId, t]) => ({
                typeId: Number(typeId),
                quantity: asInt(t.quantity, 0),
                isInput: asBool(t.isInput),
            })),
        };
    });
}

// type id → [{ typeId, quantity }] (what reprocessing one portion yields)
export function loadTypeMaterials(dir) {
    return byId(readWhole(fsd(dir, 'typeMaterials.yaml')), (t) =>
        (t.materials ?? []).map((m) => ({ typeId: asInt(m.materialTypeID), quantity: asInt(m.quantity, 0) })));
}

const TYPE_FIELDS = new Set([
    'groupID', 'name', 'volume', 'portionSize', 'marketGroupID', 'published',
    'metaGroupID', 'variationParentTypeID', 'iconID',
]);

// type id → type record; with `only` (a Set of ids) the other types are skipped unparsed.
export function loadTypes(dir, only) {
    const types = new Map();
    readEntries(fsd(dir, 'types.yaml'), {
        want: only ? (header) => only.has(headerKey(header)) : () => true,
        keepFields: TYPE_FIELDS,
        onEntry: (key, t) => {
            const id = Number(key);
            const { en, zh } = localized(t.name);
            types.set(id, {
                groupId: asInt(t.groupID, 0),
                // A handful of internal types have no English name; the column
                // must not be NULL, so fall back on any name we have.
                name: en ?? zh ?? `typeID ${id}`,
                nameCn: zh,
                // Types without a volume (skills, blueprints of old) are weightless for hauling.
                volume: asNumber(t.volume, 0),
                portionSize: asInt(t.portionSize, 1),
                marketGroupId: asInt(t.marketGroupID),
                published: asBool(t.published),
                metaGroupId: asInt(t.metaGroupID),
                parentTypeId: asInt(t.variationParentTypeID),
                iconId: asInt(t.iconID),
            });
        },
    });
    return types;
}

const NAMED_FIELDS = new Set(['name', 'nameID', 'categoryID', 'published', 'parentGroupID', 'iconID', 'hasTypes']);

export function loadGroups(dir) {
    return byId(readWhole(fsd(dir, 'groups.yaml')), (g) => {
        const { en, zh } = localized(g.name);
        return { categoryId: asInt(g.categoryID, 0), name: en, nameCn: zh, published: asBool(g.published) };
    });
}

export function loadCategories(dir) {
    return byId(readWhole(fsd(dir, 'categories.yaml')), (c) => {
        const { en, zh } = localized(c.name);
        return { name: en, nameCn: zh, published: asBool(c.published) };
    });
}

export function loadMarketGroups(dir) {
    const groups = new Map();
    readEntries(fsd(dir, 'marketGroups.yaml'), {
        keepFields: NAMED_FIELDS,
        onEntry: (key, g) => {
            const { en, zh } = localized(g.nameID);
            groups.set(Number(key), {
                parentId: asInt(g.parentGroupID),
                name: en,
                nameCn: zh,
                iconId: asInt(g.iconID),
                hasTypes: asBool(g.hasTypes),
            });
        },
    });
    return groups;
}

export function loadMetaGroups(dir) {
    const groups = new Map();
    readEntries(fsd(dir, 'metaGroups.yaml'), {
        keepFields: NAMED_FIELDS,
        onEntry: (key, g) => {
            const { en, zh } = localized(g.nameID);
            groups.set(Number(key), { name: en, nameCn: zh });
        },
    });
    return groups;
}

// type id → { attrs: [{ attrId, value }], effects: [{ effectId, isDefault }] } for the given types.
export function loadTypeDogma(dir, only) {
    const dogma = new Map();
    readEntries(fsd(dir, 'typeDogma.yaml'), {
        want: (header) => only.has(headerKey(header)),
        onEntry: (key, d) => {
            dogma.set(Number(key), {
                attrs: (d.dogmaAttributes ?? []).map((a) => ({ attrId: asInt(a.attributeID), value: asNumber(a.value, 0) })),
                effects: (d.dogmaEffects ?? []).map((e) => ({ effectId: asInt(e.effectID), isDefault: asBool(e.isDefault) })),
            });
        },
    });
    return dogma;
}

const EFFECT_FIELDS = new Set(['effectName', 'effectCategory']);

export function loadEffects(dir) {
    const effects = new Map();
    readEntries(fsd(dir, 'dogmaEffects.yaml'), {
        keepFields: EFFECT_FIELDS,
        onEntry: (key, e) => {
            effects.set(Number(key), { name: asText(e.effectName), category: asInt(e.effectCategory) });
        },
    });
    return effects;
}

// Region ids by kind of space: 10xxxxxx known space, 11xxxxxx wormhole space,
// 12xxxxxx abyssal pockets, 14xxxxxx the void regions of events. Abyssal pockets
// and the void are instanced, have no gates, stations or market and can't be
// travelled to, so a route or system search must never offer them: we keep
// the regions below 12000000.
export const FIRST_UNREACHABLE_REGION_ID = 12000000;

function sortedDirs(dir) {
    return fs.readdirSync(dir, { withFileTypes: true })
        .filter((e) => e.isDirectory())
        .map((e) => e.name)
        .sort();
}

/**
 * The map: regions, constellations, solar systems and directed jumps. Region
 * and constellation of a system come from the folders it sits in; stargates
 * name the gate they lead to, so jumps are resolved through a gate → system
 * index over every system read. With `onlySystems` the systems outside the set
 * are left out, with their jumps, constellations and regions.
 */
export function loadUniverse(dir, onlySystems) {
    const regions = new Map();
    const constellations = new Map();
    const systems = new Map();
    const gateSystem = new Map();
    const gates = [];  // [systemId, destinationGateId]
    const universe = path.join(dir, 'universe');
    for (const space of sortedDirs(universe)) {
        for (const regionDir of sortedDirs(path.join(universe, space))) {
            const regionPath = path.join(universe, space, regionDir);
            const region = readWhole(path.join(regionPath, 'region.yaml'));
            const regionId = asInt(region.regionID);
            if (regionId === null || regionId >= FIRST_UNREACHABLE_REGION_ID) continue;
            for (const constDir of sortedDirs(regionPath)) {
                const constPath = path.join(regionPath, constDir);
                const constellation = readWhole(path.join(constPath, 'constellation.yaml'));
                const constellationId = asInt(constellation.constellationID);
                if (constellationId === null) throw new Error(`${constDir}: constellation without id`);
                for (const systemDir of sortedDirs(constPath)) {
                    const buf = fs.readFileSync(path.join(constPath, systemDir, 'solarsystem.yaml'));
                    const s = readTopLevelFields(buf, ['solarSystemID', 'security', 'stargates']);
                    const systemId = asInt(s.solarSystemID);
                    if (systemId === null) throw new Error(`${systemDir}: solar system without id`);
                    if (onlySystems && !onlySystems.has(systemId)) continue;
                    systems.set(systemId, {
                        constellationId,
                        regionId,
                        security: asNumber(s.security, 0),
                    });
                    constellations.set(constellationId, { regionId });
                    regions.set(regionId, {});
                    for (const [gateId, gate] of Object.entries(s.stargates ?? {})) {
                        gateSystem.set(Number(gateId), systemId);
                        const destination = asInt(gate?.destination);
                        if (destination !== null) gates.push([systemId, destination]);
                    }
                }
            }
        }
    }
    const jumps = new Set();
    for (const [from, destination] of gates) {
        const to = gateSystem.get(destination);
        // A gate leading into a system we left out (or a region we dropped).
        if (to === undefined || to === from) continue;
        jumps.add(`${from}:${to}`);
    }
    const jumpList = [...jumps].map((k) => k.split(':').map(Number));
    return { regions, constellations, systems, jumps: jumpList };
}

// Names of the given items (regions, constellations, systems) from the item-name list.
export function loadItemNames(dir, ids) {
    const names = new Map();
    const header = /^- itemID: (\d+)$/;
    readEntries(bsd(dir, 'invNames.yaml'), {
        list: true,
        // Entries are written "- itemID: …" first; anything else is parsed to be safe.
        want: (line) => {
            const m = header.exec(line);
            return m === null || ids.has(Number(m[1]));
        },
        onEntry: (_, item) => {
            const id = asInt(item.itemID);
            if (ids.has(id) && typeof item.itemName === 'string') names.set(id, item.itemName);
        },
    });
    return names;
}

export function loadStations(dir, systems) {
    const stations = new Map();
    for (const st of readWhole(bsd(dir, 'staStations.yaml')) ?? []) {
        const systemId = asInt(st.solarSystemID);
        if (!systems.has(systemId)) continue;
        stations.set(asInt(st.stationID), {
            systemId,
            name: asText(st.stationName),
            typeId: asInt(st.stationTypeID),
            corporationId: asInt(st.corporationID),
        });
    }
    return stations;
}

// Planets are the types of this group, named "Planet (Barren)" and so on; the extractors of planetary
// industry are the types of the other, each drawing one raw resource (dogma attribute 709) and only on
// one type of planet (attribute 1632).
const PLANET_GROUP = 7;
const EXTRACTOR_GROUP = 1026;
const HARVESTED_TYPE_ATTRIBUTE = 709;
const PLANET_RESTRICTION_ATTRIBUTE = 1632;

/**
 * Which raw resources each type of planet yields: [{ planetTypeId, planetType, typeId }], planetType
 * being the word inside "Planet (…)". Read from the extractors, so a planet no extractor works on (a
 * shattered one) yields nothing.
 */
export function loadPlanetResources(dir) {
    const planetIds = new Set();
    const extractors = new Set();
    // Group first, with nothing else kept: a full pass over types.yaml that parses names is four times slower.
    readEntries(fsd(dir, 'types.yaml'), {
        keepFields: new Set(['groupID']),
        onEntry: (key, t) => {
            const group = asInt(t.groupID);
            if (group === PLANET_GROUP) planetIds.add(Number(key));
            else if (group === EXTRACTOR_GROUP) extractors.add(Number(key));
        },
    });
    const planets = new Map();
    readEntries(fsd(dir, 'types.yaml'), {
        want: (header) => planetIds.has(headerKey(header)),
        keepFields: new Set(['name']),
        onEntry: (key, t) => {
            const match = /^Planet \((.+)\)$/.exec(localized(t.name).en ?? '');
            if (match) planets.set(Number(key), match[1]);
        },
    });
    const rows = new Map();
    readEntries(fsd(dir, 'typeDogma.yaml'), {
        want: (header) => extractors.has(headerKey(header)),
        onEntry: (_, d) => {
            const attrs = new Map((d.dogmaAttributes ?? []).map((a) => [asInt(a.attributeID), asNumber(a.value)]));
            const typeId = attrs.get(HARVESTED_TYPE_ATTRIBUTE);
            const planetTypeId = attrs.get(PLANET_RESTRICTION_ATTRIBUTE);
            if (!Number.isSafeInteger(typeId) || typeId <= 0 || !planets.has(planetTypeId)) return;
            rows.set(`${planetTypeId}:${typeId}`, { planetTypeId, planetType: planets.get(planetTypeId), typeId });
        },
    });
    return [...rows.values()];
}
