// Runs the generator on a handmade export in the package's layout (test/mini-sde)
// and reads back what it wrote.

import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import Database from 'better-sqlite3';

const here = path.dirname(fileURLToPath(import.meta.url));
const generator = path.join(here, '..', 'generate.mjs');
const miniExport = path.join(here, 'mini-sde');
const OUTPUT_FILES = ['sde.sqlite', 'map_tq.sqlite', 'map_dawn.sqlite', 'fitting.sqlite', 'sde.version', 'fitting.version'];

const scratch = [];
after(() => {
    for (const dir of scratch) fs.rmSync(dir, { recursive: true, force: true });
});

function tempDir(prefix) {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
    scratch.push(dir);
    return dir;
}

function generate(extraArgs = []) {
    const out = tempDir('orvelle-sde-');
    scratch.push(`${out}-engine.sqlite`);
    execFileSync(process.execPath, [generator, '--sde-dir', miniExport, '--out', out, ...extraArgs], { stdio: 'pipe' });
    return out;
}

function query(dir, file, sql) {
    const db = new Database(path.join(dir, file), { readonly: true });
    try {
        return db.prepare(sql).raw().all();
    } finally {
        db.close();
    }
}

function listFile(ids) {
    const file = path.join(tempDir('orvelle-ids-'), 'ids.txt');
    fs.writeFileSync(file, `# test list\n${ids.join('\n')}\n\n`);
    return file;
}

const full = generate();

// [what, database, query, expected rows]
const FULL_CASES = [
    ['a type with a Chinese name', 'sde.sqlite',
        'SELECT type_id, group_id, name, name_cn, volume, portion_size, market_group_id, published FROM types WHERE type_id = 34',
        [[34, 18, 'Tritanium', '三钛合金', 0.01, 1, 1857, 1]]],
    ['a type without a Chinese name keeps NULL', 'sde.sqlite',
        'SELECT name, name_cn FROM types WHERE type_id = 35', [['Pyerite', null]]],
    ['a type without volume weighs 0', 'sde.sqlite',
        'SELECT volume, market_group_id FROM types WHERE type_id = 691', [[0, null]]],
    ['an unpublished type is written, flagged', 'sde.sqlite',
        'SELECT name, published FROM types WHERE type_id = 99001', [['Test Frigate', 0]]],
    ['every type of the export is written', 'sde.sqlite', 'SELECT COUNT(*) FROM types', [[25]]],
    ['meta group and parent of a tech-two type', 'sde.sqlite',
        'SELECT type_id, meta_group_id, parent_type_id FROM meta_types ORDER BY type_id',
        [[587, 1, null], [2046, 1, null], [2048, 2, 2046]]],
    ['blueprint activities with their times', 'sde.sqlite',
        'SELECT blueprint_type_id, activity_id, time FROM blueprint_activities ORDER BY 1, 2',
        [[691, 1, 6000], [691, 5, 4800], [2047, 1, 600], [2047, 8, 63900], [2049, 1, 1200], [46166, 11, 10800]]],
    ['manufacturing materials of a blueprint', 'sde.sqlite',
        'SELECT material_type_id, quantity FROM blueprint_materials WHERE blueprint_type_id = 691 AND activity_id = 1 ORDER BY quantity DESC',
        [[34, 20000], [35, 5000]]],
    ['products of manufacturing, invention and reaction', 'sde.sqlite',
        'SELECT blueprint_type_id, activity_id, product_type_id, quantity FROM blueprint_products ORDER BY 1, 2',
        [[691, 1, 587, 1], [2047, 1, 2046, 1], [2047, 8, 2049, 10], [2049, 1, 2048, 1], [46166, 11, 16654, 200]]],
    ['invention probability', 'sde.sqlite',
        'SELECT type_id, activity_id, product_type_id, quantity, probability FROM industry_probabilities',
        [[2047, 8, 2049, 10, 0.34]]],
    ['manufacturable items are the manufacturing products only', 'sde.sqlite',
        'SELECT type_id FROM manufacturable_items ORDER BY type_id', [[587], [2046], [2048]]],
    ['reprocessing materials', 'sde.sqlite',
        'SELECT type_id, material_type_id, quantity FROM type_materials ORDER BY 2', [[587, 34, 9000], [587, 35, 2250]]],
    ['planet schematic', 'sde.sqlite',
        'SELECT schematic_id, name, name_cn, cycle_time FROM planet_schematics', [[131, 'Bacteria', '细菌', 1800]]],
    ['planet schematic inputs and outputs', 'sde.sqlite',
        'SELECT schematic_id, type_id, quantity, is_input FROM planet_schematic_types ORDER BY is_input DESC',
        [[131, 2073, 3000, 1], [131, 2393, 20, 0]]],
    ['raw resources of each planet type, from its extractors; a control unit draws nothing', 'sde.sqlite',
        'SELECT planet_type_id, planet_type, type_id FROM planet_resources ORDER BY 1, 3',
        [[2014, 'Oceanic', 2073], [2016, 'Barren', 2073]]],
    ['ship groups for the ship list', 'sde.sqlite',
        'SELECT t.type_id, g.name FROM types t JOIN groups g ON g.group_id = t.group_id WHERE g.category_id = 6 ORDER BY 1',
        [[587, 'Frigate'], [99001, 'Frigate']]],
    ['market-group roots get parent 0', 'sde.sqlite',
        'SELECT market_group_id, parent_group_id FROM market_groups ORDER BY 1',
        [[4, 0], [9, 0], [61, 4], [64, 61], [615, 9], [1857, 0]]],
    ['data version', 'sde.sqlite', "SELECT value FROM meta WHERE key = 'data_version'", [['2026-12-16.2']]],
    ['industry rigs keep their own bonuses and security factors; a missing factor is the default 1', 'sde.sqlite',
        'SELECT * FROM industry_rigs ORDER BY type_id',
        [[37161, 'manufacturing', 0, -24, 0, 1, 1.9, 2.1], [46485, 'reaction', 0, -24, 0, 1, 1, 1.1]]],
    ['decryptors keep their four invention figures; a figure left out is the neutral one', 'sde.sqlite',
        'SELECT d.*, t.name_cn FROM decryptors d JOIN types t USING (type_id) ORDER BY type_id',
        [[34202, 1.8, -1, 4, 4, '获取装置解码器'], [34205, 1.1, 3, 6, 0, '处理装置解码器']]],

    ['systems keep known and wormhole space, drop abyssal space', 'map_tq.sqlite',
        'SELECT id, name_en, name_zh, constellation_id, region_id, security FROM systems ORDER BY id',
        [[30000142, 'Jita', null, 20000020, 10000002, 0.945913116665],
            [30000144, 'Perimeter', null, 20000020, 10000002, 0.9527],
            [30003270, '6E-578', null, 20000478, 10000041, -0.0508845471295025],
            [31000001, 'J100001', null, 21000001, 11000001, -0.99]]],
    ['a gate pair gives a jump each way; a gate into a dropped region none', 'map_tq.sqlite',
        'SELECT from_id, to_id FROM jumps',
        [[30000142, 30000144], [30000144, 30000142], [30000144, 30003270], [30003270, 30000144]]],
    ['regions and constellations', 'map_tq.sqlite',
        "SELECT 'r', id, name_en, name_zh, NULL FROM regions UNION ALL SELECT 'c', id, name_en, name_zh, region_id FROM constellations",
        [['r', 10000002, 'The Forge', null, null], ['r', 10000041, 'Syndicate', null, null], ['r', 11000001, 'A-R00001', null, null],
            ['c', 20000020, 'Kimotoro', null, 10000002], ['c', 20000478, 'Z-6NQ6', null, 10000041], ['c', 21000001, 'A-C00311', null, 11000001]]],
    ['stations of kept systems', 'map_tq.sqlite', 'SELECT id, system_id, name FROM stations',
        [[60003760, 30000142, 'Jita IV - Moon 4 - Caldari Navy Assembly Plant']]],

    ['fittable published types, supported when they have dogma data', 'fitting.sqlite',
        'SELECT id, name_cn, name_en, group_id, category_id, icon_id, market_group_id, supported FROM types ORDER BY id',
        [[587, '裂谷级', 'Rifter', 25, 6, null, 64, 1], [2046, '损伤控制 I', 'Damage Control I', 60, 7, null, 615, 0],
            [2048, '损伤控制 II', 'Damage Control II', 60, 7, 77, 615, 1]]],
    ['attributes and effects of a module', 'fitting.sqlite',
        "SELECT 'a', attr_id, value FROM type_attrs WHERE type_id = 2048 UNION ALL SELECT 'e', effect_id, is_default FROM type_effects WHERE type_id = 2048",
        [['a', 30, 1], ['a', 50, 30], ['e', 11, 0], ['e', 16, 0]]],
    ['group names shown in Chinese where the export has them', 'fitting.sqlite',
        'SELECT id, name, name_en, category_id FROM groups ORDER BY id', [[25, '护卫舰', 'Frigate', 6], [60, '损伤控制', 'Damage Control', 7]]],
    ['market tree of the fittable types, roots under 0', 'fitting.sqlite',
        'SELECT id, parent_id, name FROM market_groups ORDER BY id',
        [[4, 0, '舰船'], [9, 0, '舰船装备'], [61, 4, '护卫舰'], [64, 61, '米玛塔尔'], [615, 9, 'Damage Controls']]],
    ['skills', 'fitting.sqlite', 'SELECT id, name_cn, name_en FROM skills', [[3380, '工业学', 'Industry']]],
    ['effects', 'fitting.sqlite', 'SELECT id, name FROM effects ORDER BY id', [[11, 'loPower'], [12, 'hiPower'], [16, 'online']]],
];

test('writes the rows the export describes', () => {
    for (const [what, file, sql, expected] of FULL_CASES) {
        assert.deepEqual(query(full, file, sql), expected, what);
    }
});

test('writes the version markers without a line break and a Dawn map equal to the global one', () => {
    assert.equal(fs.readFileSync(path.join(full, 'sde.version'), 'utf8'), '2026-12-16.2');
    assert.equal(fs.readFileSync(path.join(full, 'fitting.version'), 'utf8'), '2026-10-30.5');
    assert.ok(fs.readFileSync(path.join(full, 'map_dawn.sqlite')).equals(fs.readFileSync(path.join(full, 'map_tq.sqlite'))));
});

test('writes the engine input beside the folder: every type, names in every language, attributes and effects', () => {
    const engine = path.basename(`${full}-engine.sqlite`);
    const dir = path.dirname(full);
    const typeCount = query(dir, engine, 'SELECT count(*) FROM types')[0][0];
    assert.ok(typeCount >= query(full, 'sde.sqlite', 'SELECT count(*) FROM types')[0][0]);
    assert.deepEqual(query(dir, engine, "SELECT name FROM attributes WHERE attribute_id = 37"), [['maxVelocity']]);
    assert.deepEqual(query(dir, engine, "SELECT name FROM type_names WHERE type_id = 34 AND lang IN ('en', 'zh') ORDER BY lang"),
        [['Tritanium'], ['三钛合金']]);
    assert.deepEqual(query(dir, engine, "SELECT value FROM meta WHERE key = 'build_number'"), [['2606180']]);
});

test('the same input gives the same bytes', () => {
    const again = generate();
    for (const file of OUTPUT_FILES) {
        assert.ok(fs.readFileSync(path.join(full, file)).equals(fs.readFileSync(path.join(again, file))), file);
    }
});

test('a subset holds the recipe tree of the listed types and the jumps among the listed systems', () => {
    const out = generate(['--types', listFile([2048]), '--systems', listFile([30000142, 30000144])]);
    const cases = [
        // the product, its blueprint, the blueprint invented into it and that one's product,
        // every material down to the reaction that makes one of them
        ['sde.sqlite', 'SELECT type_id FROM types ORDER BY type_id',
            [[34], [2046], [2047], [2048], [2049], [16634], [16654], [20410], [46166]]],
        ['sde.sqlite', 'SELECT DISTINCT blueprint_type_id FROM blueprint_activities ORDER BY 1', [[2047], [2049], [46166]]],
        ['sde.sqlite', 'SELECT COUNT(*) FROM planet_schematics', [[0]]],
        // the planet types' resources are written whole whatever the list
        ['sde.sqlite', 'SELECT COUNT(*) FROM planet_resources', [[2]]],
        ['sde.sqlite', 'SELECT group_id FROM groups ORDER BY 1', [[18], [60], [297], [333], [427], [428], [1888]]],
        ['sde.sqlite', 'SELECT market_group_id, parent_group_id FROM market_groups ORDER BY 1', [[9, 0], [615, 9], [1857, 0]]],
        ['fitting.sqlite', 'SELECT id, supported FROM types ORDER BY id', [[2046, 0], [2048, 1]]],
        ['fitting.sqlite', 'SELECT id FROM effects ORDER BY id', [[11], [16]]],
        ['map_tq.sqlite', 'SELECT id FROM systems ORDER BY id', [[30000142], [30000144]]],
        ['map_tq.sqlite', 'SELECT from_id, to_id FROM jumps', [[30000142, 30000144], [30000144, 30000142]]],
        ['map_tq.sqlite', 'SELECT id FROM regions', [[10000002]]],
    ];
    for (const [file, sql, expected] of cases) {
        assert.deepEqual(query(out, file, sql), expected, `${file}: ${sql}`);
    }
});

test('refuses a list with an id the export lacks', () => {
    assert.throws(
        () => generate(['--types', listFile([2048, 123456])]),
        (e) => /123456/.test(e.stderr.toString()));
});
