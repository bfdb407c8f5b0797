// What a subset must hold besides the listed types so that every recipe walk
// that starts from them finds its data: the blueprints and reaction formulas
// that make them, the blueprints that are invented into those, every material
// of those blueprints, the planet schematics that make them with all their
// inputs, and reprocessing outputs — recursively.

import fs from 'node:fs';
import { ACTIVITY } from './read_export.mjs';

// Ids of a list file: one per line, "#" starts a comment, blank lines ignored.
export function readIdList(file) {
    const ids = new Set();
    fs.readFileSync(file, 'utf8').split('\n').forEach((raw, i) => {
        const line = raw.replace(/#.*/, '').trim();
        if (line === '') return;
        if (!/^\d+$/.test(line)) throw new Error(`${file}:${i + 1}: not an id: "${line}"`);
        ids.add(Number(line));
    });
    return ids;
}

/**
 * Expands a set of type ids over the recipe data. `blueprints`, `schematics`
 * and `typeMaterials` are the maps of read_export.mjs. Returns { types,
 * blueprints, schematics }: the type ids (blueprints included), the blueprint
 * ids and the schematic ids to write.
 */
export function recipeClosure(start, { blueprints, schematics, typeMaterials }) {
    // product → blueprints that make it; a tech-two blueprint → the blueprints invented into it
    const makers = new Map();
    const addMaker = (product, bp) => {
        if (!makers.has(product)) makers.set(product, []);
        makers.get(product).push(bp);
    };
    for (const [bpId, bp] of blueprints) {
        for (const activityId of [ACTIVITY.MANUFACTURING, ACTIVITY.REACTION, ACTIVITY.INVENTION]) {
            for (const p of bp.activities.get(activityId)?.products ?? []) addMaker(p.typeId, bpId);
        }
    }
    const schematicsByOutput = new Map();
    for (const [id, s] of schematics) {
        for (const t of s.types) {
            if (t.isInput) continue;
            if (!schematicsByOutput.has(t.typeId)) schematicsByOutput.set(t.typeId, []);
            schematicsByOutput.get(t.typeId).push(id);
        }
    }

    const types = new Set();
    const usedSchematics = new Set();
    const queue = [];
    const add = (id) => {
        if (types.has(id)) return;
        types.add(id);
        queue.push(id);
    };
    for (const id of start) add(id);
    while (queue.length > 0) {
        const id = queue.pop();
        for (const bp of makers.get(id) ?? []) add(bp);
        for (const act of blueprints.get(id)?.activities.values() ?? []) {
            for (const m of act.materials) add(m.typeId);
        }
        for (const sid of schematicsByOutput.get(id) ?? []) {
            usedSchematics.add(sid);
            for (const t of schematics.get(sid).types) add(t.typeId);
        }
        for (const m of typeMaterials.get(id) ?? []) add(m.typeId);
    }
    const usedBlueprints = new Set([...types].filter((id) => blueprints.has(id)));
    return { types, blueprints: usedBlueprints, schematics: usedSchematics };
}

// A market group and all its parents, so a tree built from the rows has no holes.
export function withAncestors(ids, marketGroups) {
    const out = new Set();
    for (let id of ids) {
        while (id !== null && id !== undefined && !out.has(id) && marketGroups.has(id)) {
            out.add(id);
            id = marketGroups.get(id).parentId;
        }
    }
    return out;
}
