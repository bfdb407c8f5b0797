// The WebAssembly build of the engine in node: the same data files load as natively, and the boundary
// rules that only JavaScript has (Map, iterables, undefined) hold with the same texts.
// Run by ctest: node --test tests/engine/wasm_engine.test.mjs with ZAV_WASM_DIR, ZAV_WASM_TEST_DIR,
// ZAV_FIXTURE_DATAS and ZAV_RULES_DATAS set.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';

const wasmDir = process.env.ZAV_WASM_DIR;
const testDir = process.env.ZAV_WASM_TEST_DIR;
const datas = process.env.ZAV_FIXTURE_DATAS;
const rulesDatas = process.env.ZAV_RULES_DATAS;

async function instantiate(dir, stem) {
    const { default: create } = await import(path.resolve(dir, `${stem}.mjs`));
    return create({ wasmBinary: fs.readFileSync(path.join(dir, `${stem}.wasm`)) });
}

const rejection = (fn) => {
    try {
        fn();
    } catch (e) {
        return e instanceof Error ? e.message : String(e);
    }
    return null;
};

test('the page module loads the static data and the names once, in order', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    const sde = new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat')));
    const names = new Uint8Array(fs.readFileSync(path.join(datas, 'names.dat')));
    const notLoaded = 'SDE is not loaded; call load_sde() first';
    assert.equal(rejection(() => engine.load_names(names)), notLoaded);
    assert.equal(rejection(() => engine.calculate({ ship: { type_id: 587 }, items: [] }, {})), notLoaded);
    assert.equal(rejection(() => engine.beacon(587)), notLoaded);
    assert.equal(rejection(() => engine.load_sde(sde.subarray(0, sde.length - 1))), 'not a valid SDE file');
    const build = engine.load_sde(sde);
    assert.equal(typeof build, 'number');
    assert.ok(build > 0);
    assert.equal(rejection(() => engine.load_sde(sde)), 'SDE is already loaded');
    assert.equal(engine.load_names(names), build);
    assert.equal(rejection(() => engine.load_names(names)), 'names are already loaded');
});

test('a data file written into the module piece by piece loads as the whole file does', async () => {
    const whole = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    const pieces = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    const sde = new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat')));
    const names = new Uint8Array(fs.readFileSync(path.join(datas, 'names.dat')));
    const receive = (bytes) => {
        pieces.receive_file(bytes.length);
        for (let at = 0; at < bytes.length; at += 65536) pieces.received_view().set(bytes.subarray(at, at + 65536), at);
    };
    // A block with a byte missing is refused like a cut file.
    pieces.receive_file(sde.length - 1);
    pieces.received_view().set(sde.subarray(0, sde.length - 1));
    assert.equal(rejection(() => pieces.load_received_sde()), 'not a valid SDE file');
    assert.equal(rejection(() => pieces.receive_file(-1)), 'file size out of range');
    receive(sde);
    const build = pieces.load_received_sde();
    assert.equal(build, whole.load_sde(sde));
    receive(names);
    assert.equal(pieces.load_received_names(), whole.load_names(names));
    const fit = { ship: { type_id: 587 }, items: [] };
    assert.deepEqual(pieces.calculate(fit, {}), whole.calculate(fit, {}));
});

test('fits cross the boundary as Maps, iterables and undefined', async () => {
    const engine = await instantiate(testDir, 'zav_dogma_engine_test');
    const base = { ship: { type_id: 587 }, items: [] };

    // Skills as a Map with number keys and as an object with decimal keys read alike; written as a Map.
    const fromMap = engine.read_write_fit({ ...base, character: { skills: new Map([[3300, 5]]) } });
    const fromObject = engine.read_write_fit({ ...base, character: { skills: { 3300: 5 } } });
    assert.ok(fromMap.character.skills instanceof Map);
    assert.deepEqual([...fromMap.character.skills], [[3300, 5]]);
    assert.deepEqual([...fromObject.character.skills], [[3300, 5]]);
    // A frozen object reads alike on every call, and another frozen object is read for itself: the page hands
    // the same frozen levels to each calculation until one changes.
    const frozen = Object.freeze({ 3300: 5 });
    for (let i = 0; i < 2; i++) assert.deepEqual([...engine.read_write_fit({ ...base, character: { skills: frozen } }).character.skills], [[3300, 5]]);
    assert.deepEqual([...engine.read_write_fit({ ...base, character: { skills: Object.freeze({ 3300: 4, 3301: 1 }) } }).character.skills], [[3300, 4], [3301, 1]]);
    // A Map with a text key reads it as an identifier.
    assert.deepEqual([...engine.read_write_fit({ ...base, character: { skills: new Map([['3301', 1]]) } }).character.skills], [[3301, 1]]);

    // Items from any iterable; undefined counts as absent.
    function* items() {
        yield { type_id: 2486, slot: { type: 'drone_bay', index: 3 }, state: 'active', quantity: undefined, charge: undefined };
    }
    const out = engine.read_write_fit({ ...base, name: undefined, items: items() });
    assert.equal(out.items.length, 1);
    assert.equal(out.items[0].quantity, 1);
    assert.deepEqual(out.items[0].slot, { type: 'drone_bay' });
    assert.equal(out.items[0].charge, undefined);
    assert.ok(!('name' in out));
    assert.ok(!('mutation' in out.items[0]));
    assert.ok(!('incoming' in out));

    const mutated = engine.read_write_fit({ ...base, items: new Set([{ type_id: 1, slot: { type: 'cargo' }, state: 'offline',
        mutation: { base: 2, attributes: new Map([[6, 1.25]]) } }]) });
    assert.ok(mutated.items[0].mutation.attributes instanceof Map);
    assert.deepEqual([...mutated.items[0].mutation.attributes], [[6, 1.25]]);

    const prefix = 'Failed to deserialize JsValue into type `zav_dogma_engine::fit::Fit`: ';
    const cases = [
        [{ ship: { type_id: 587 }, items: undefined }, 'missing field `items`'],
        [{ ...base, items: [{ type_id: 1, slot: { type: 'low', index: 256 }, state: 'online' }] }, '`index` is out of range'],
        [{ ...base, character: { skills: new Map([[3300, 256]]) } }, 'invalid value: integer `256`, expected u8'],
        [{ ...base, character: { skills: new Map([['x', 1]]) } }, 'expected an identifier, found x'],
        [{ ...base, character: null }, 'invalid type: null, expected struct Character'],
    ];
    for (const [fit, cause] of cases) assert.equal(rejection(() => engine.read_write_fit(fit)), prefix + cause);
    // A frozen object with a fault is refused each time it comes.
    const faulty = { ...base, character: { skills: Object.freeze({ x: 1 }) } };
    for (let i = 0; i < 2; i++) assert.equal(rejection(() => engine.read_write_fit(faulty)), prefix + 'expected an identifier, found x');
});

test('calculate answers a Calculation with Maps in ascending id', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat'))));
    const fit = {
        ship: { type_id: 587 },
        items: [
            { type_id: 486, slot: { type: 'high', index: 0 }, state: 'active', charge: { type_id: 185 } },
            { type_id: 185, slot: { type: 'cargo' }, state: 'offline', quantity: 100 },
        ],
        character: { skills: new Map([[3300, 5]]) },
    };
    const result = engine.calculate(fit, { validate: true });
    assert.deepEqual(Object.keys(result), ['ship', 'items', 'character', 'violations']);
    assert.ok(result.ship.attributes instanceof Map);
    const ids = [...result.ship.attributes.keys()];
    assert.deepEqual(ids, [...ids].sort((a, b) => a - b));
    assert.ok(ids.includes(-1) && ids.includes(37));
    const velocity = result.ship.attributes.get(37);
    assert.deepEqual(Object.keys(velocity), ['base', 'value']);
    assert.equal(result.ship.state, 'active');
    assert.equal(result.items.length, 2);
    assert.ok(result.items[0].charge.attributes.get(114) !== undefined || result.items[0].charge.attributes.size > 0);
    assert.equal(result.items[1].attributes.size, 0);
    assert.equal(result.items[1].state, 'offline');
    // The fit breaks no rule but the skills: only Gunnery is trained, and the hull needs its own.
    assert.ok(result.violations.length > 0);
    for (const v of result.violations) {
        assert.equal(v.rule.type, 'skill');
        assert.deepEqual(Object.keys(v.rule), ['type', 'type_id', 'required', 'level']);
        assert.ok(['ship', 'item', 'charge'].includes(v.target.type));
        assert.ok(v.rule.type_id !== 3300);
    }
    assert.ok(!('violations' in engine.calculate(fit, {})));
    assert.ok(!('violations' in engine.calculate(fit, undefined)));

    // Traced sources come through the same record.
    const traced = engine.calculate(fit, { sources: true });
    const withSources = [...traced.ship.attributes.values()].find((a) => a.sources);
    assert.ok(withSources.sources.length > 0);
    assert.ok(['pre_assign', 'pre_mul', 'pre_div', 'mod_add', 'mod_sub', 'post_mul', 'post_div', 'post_percent', 'post_assign']
        .includes(withSources.sources[0].operator));

    assert.equal(rejection(() => engine.calculate({ ship: { type_id: 587 } }, {})),
        'Failed to deserialize JsValue into type `zav_dogma_engine::fit::Fit`: missing field `items`');
    assert.deepEqual(engine.beacon(587), {});
});

test('the exchange formats answer from the module: DNA, ESI fittings, killmails and item-list links', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    assert.equal(rejection(() => engine.load_dna('587::')), 'SDE is not loaded; call load_sde() first');
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat'))));

    const dna = engine.load_dna('fitting:587:486;2:185;100:2486;3::');
    assert.equal(dna.name, undefined);
    assert.deepEqual(dna.ship, { type_id: 587 });
    assert.deepEqual(dna.items.map((i) => [i.type_id, i.slot.type, i.slot.index, i.quantity, i.state]), [
        [486, 'high', 0, 1, 'active'],
        [486, 'high', 1, 1, 'active'],
        [2486, 'drone_bay', undefined, 3, 'active'],
        [185, 'cargo', undefined, 100, 'offline'],
    ]);
    assert.equal(rejection(() => engine.load_dna('486;1::')), 'the DNA has no ship');

    // The ESI record out, and back in from any iterable of items.
    const esi = engine.save_esi_fitting({ name: 'Gun', ship: { type_id: 587 }, items: [
        { type_id: 486, slot: { type: 'high', index: 0 }, state: 'active', charge: { type_id: 185 } },
        { type_id: 2486, slot: { type: 'drone_bay' }, quantity: 2, state: 'active' },
    ] });
    assert.deepEqual(Object.keys(esi), ['name', 'description', 'ship_type_id', 'items']);
    assert.deepEqual(esi.items, [
        { flag: 'HiSlot0', quantity: 1, type_id: 486 },
        { flag: 'HiSlot0', quantity: 1, type_id: 185 },
        { flag: 'DroneBay', quantity: 2, type_id: 2486 },
    ]);
    const back = engine.load_esi_fitting({ ...esi, items: new Set(esi.items) });
    assert.equal(back.name, 'Gun');
    assert.deepEqual(back.items.map((i) => [i.type_id, i.slot.type, i.charge?.type_id, i.quantity]), [
        [486, 'high', 185, 1],
        [2486, 'drone_bay', undefined, 2],
    ]);
    assert.equal(rejection(() => engine.load_esi_fitting({ name: 'x', ship_type_id: 587 })),
        'Failed to deserialize JsValue into type `zav_format::esi::EsiFitting`: missing field `items`');

    const km = engine.load_killmail({ killmail_id: 5, victim: { ship_type_id: 587, items: [
        { flag: 87, item_type_id: 2486, quantity_destroyed: 2 },
        { flag: 87, item_type_id: 2486, quantity_dropped: 3 },
    ] } });
    assert.equal(km.name, 'Killmail 5');
    assert.deepEqual(km.items.map((i) => [i.type_id, i.slot.type, i.quantity, i.state]), [[2486, 'drone_bay', 5, 'active']]);

    const link = engine.load_link('v2', '587,Test\n27,486,1,,Active');
    assert.equal(link.name, 'Test');
    assert.deepEqual(link.items.map((i) => [i.type_id, i.slot.type, i.slot.index, i.state]), [[486, 'high', 0, 'active']]);
    assert.equal(rejection(() => engine.load_link('V1', '587')), 'unknown link version V1');
});

test('the own text and link answer from the module and agree', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat'))));
    const fit = { name: 'Gun', ship: { type_id: 587 }, items: [
        { type_id: 486, slot: { type: 'high', index: 1 }, state: 'overload', charge: { type_id: 185 } },
        { type_id: 2486, slot: { type: 'drone_bay' }, quantity: 2, state: 'offline' },
    ] };
    const text = engine.save_zav(fit);
    assert.match(text, /^%zav\/1\nRifter "Gun"\n/);
    const fromText = engine.load_zav(new TextEncoder().encode(text));
    const link = engine.save_zav_link(fit);
    assert.match(link, /^[A-Za-z0-9_-]+$/);
    const fromLink = engine.load_zav_link(link);
    assert.deepEqual(fromLink, fromText);
    assert.equal(fromText.name, 'Gun');
    assert.deepEqual(fromText.items.map((i) => [i.type_id, i.slot.type, i.slot.index, i.quantity, i.state, i.charge?.type_id]), [
        [486, 'high', 1, 1, 'overload', 185],
        [2486, 'drone_bay', undefined, 2, 'offline', undefined],
    ]);
    assert.equal(engine.save_zav(fromLink), text);
    assert.equal(rejection(() => engine.load_zav_link('CAE+')), "'+' is not base64url");
    assert.equal(rejection(() => engine.load_zav(new Uint8Array())), 'the document is empty');
});

test('EFT text is read, completed and written through the module, and failures arrive as Errors', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    const notLoaded = 'SDE is not loaded; call load_sde() first';
    assert.equal(rejection(() => engine.load_eft('[Rifter, x]')), notLoaded);
    assert.equal(rejection(() => engine.save_eft({ ship: { type_id: 587 }, items: [] })), notLoaded);
    assert.equal(rejection(() => engine.post_load({ ship: { type_id: 587 }, items: [] })), notLoaded);
    assert.equal(engine.set_panic_hook(), undefined);
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat'))));

    // Before the names only English resolves; after them the Chinese hull name does too.
    assert.equal(rejection(() => engine.load_eft('[裂谷级, 中文]\nDamage Control II')), 'unknown type 裂谷级');
    engine.load_names(new Uint8Array(fs.readFileSync(path.join(datas, 'names.dat'))));
    const fit = engine.load_eft('[裂谷级, 中文]\r\n[Empty Low slot]\r\nDamage Control II /offline\r\n');
    assert.equal(fit.name, '中文');
    assert.equal(fit.ship.type_id, 587);
    assert.equal(fit.items.length, 1);
    assert.equal(fit.items[0].type_id, 2048);
    assert.deepEqual({ ...fit.items[0].slot }, { type: 'low', index: 1 });
    assert.equal(fit.items[0].state, 'offline');
    // The game's own fit copy writes the suffix in capitals.
    const copied = engine.load_eft('[Rifter, 游戏复制]\r\n[Empty Low slot]\r\nDamage Control II /OFFLINE\r\n');
    assert.deepEqual(copied.items.map((i) => [i.type_id, i.state]), [[2048, 'offline']]);

    const done = engine.post_load(fit);
    assert.equal(done.items[0].type_id, 2048);
    const text = engine.save_eft(done);
    assert.ok(text.startsWith('[Rifter, 中文]\n[Empty Low slot]\nDamage Control II'), text);
    assert.deepEqual(engine.load_eft(text).items.map((i) => i.type_id), [2048]);

    const result = engine.calculate(done, { validate: true });
    assert.ok(Array.isArray(result.violations));

    for (const [call, message] of [
        [() => engine.load_eft(''), 'empty EFT'],
        [() => engine.load_eft('[Rifter]'), 'invalid EFT header'],
        [() => engine.load_eft('[Rifter, a]\nNo Such Module'), 'unknown type No Such Module'],
        [() => engine.save_eft({ ship: { type_id: 587 }, items: [{ type_id: 99999999, slot: { type: 'low', index: 0 }, state: 'active' }] }), 'unknown type id 99999999'],
        [() => engine.post_load({ ship: {} }), 'Failed to deserialize JsValue into type `zav_dogma_engine::fit::Fit`: missing field `type_id`'],
    ]) {
        let thrown;
        try {
            call();
        } catch (e) {
            thrown = e;
        }
        assert.ok(thrown instanceof Error, message);
        assert.equal(thrown.message, message);
    }
});

test('the page import answers the fit, the line of each item and the lines it left out', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(datas, 'sde.dat'))));
    engine.load_names(new Uint8Array(fs.readFileSync(path.join(datas, 'names.dat'))));
    // Six damage controls for four low slots, one allowed per ship: every copy after the first is refused by that
    // limit, slots left free; the skills as a Map or a plain object.
    const text = `[Rifter, 六损控]\n${'Damage Control II\n'.repeat(6)}No Such Module\n\nWarrior I x2\n`;
    for (const skills of [new Map([[3300, 5]]), { 3300: 5 }, undefined]) {
        const imported = engine.import_eft(text, skills);
        assert.equal(imported.fit.name, '六损控');
        assert.deepEqual(imported.fit.items.map((i) => [i.type_id, i.slot.type]), [[2048, 'low'], [2486, 'drone_bay']]);
        assert.deepEqual(imported.item_lines, [2, 10]);
        assert.deepEqual(imported.skipped.map((s) => ({ ...s })), [
            { line: 3, text: 'Damage Control II', reason: 'max_group', allowed: 1, charge_only: false },
            { line: 4, text: 'Damage Control II', reason: 'max_group', allowed: 1, charge_only: false },
            { line: 5, text: 'Damage Control II', reason: 'max_group', allowed: 1, charge_only: false },
            { line: 6, text: 'Damage Control II', reason: 'max_group', allowed: 1, charge_only: false },
            { line: 7, text: 'Damage Control II', reason: 'max_group', allowed: 1, charge_only: false },
            { line: 8, text: 'No Such Module', reason: 'unknown_type', charge_only: false },
        ]);
    }
    assert.equal(rejection(() => engine.import_eft('[Rifter]', {})), 'invalid EFT header');
    assert.equal(rejection(() => engine.import_eft('[Rifter, a]', { 3300: 300 })),
        'Failed to deserialize JsValue into type `zav_dogma_engine::fit::Character`: invalid value: integer `300`, expected u8');
});

test('the module computes the fits of the game rules as natively', async () => {
    const engine = await instantiate(wasmDir, 'zav_dogma_engine_bg');
    engine.load_sde(new Uint8Array(fs.readFileSync(path.join(rulesDatas, 'sde.dat'))));
    // Every skill of the rules' data at V.
    const skills = new Map([3300, 3318, 3327, 3329, 3392, 3393, 3394, 3413, 3416, 3417, 3418, 3419, 3423, 3426, 3449,
        3450, 3451, 3452, 3453, 3454, 21059].map((id) => [id, 5]));
    const mod = (type_id, type, index, state = 'active', charge) =>
        ({ type_id, slot: { type, index }, state, ...(charge ? { charge: { type_id: charge } } : {}) });
    // Rifter: Damage Control I, Gyrostabilizer I, the propulsion module, Stasis Webifier I, three 200mm AutoCannon I
    // with EMP S, a Small Projectile Burst Aerator I.
    const gank = (propulsion) => ({
        ship: { type_id: 587 },
        items: [mod(2046, 'low', 0), mod(520, 'low', 1), mod(propulsion, 'medium', 0), mod(526, 'medium', 1),
            mod(486, 'high', 0, 'active', 185), mod(486, 'high', 1, 'active', 185), mod(486, 'high', 2, 'active', 185),
            mod(31668, 'rig', 0)],
        character: { skills },
    });
    const alone = (...items) => ({ ship: { type_id: 587 }, items, character: { skills } });
    const ln4 = Math.fround(Math.log(4));
    const stable = (load) => 100 * ((1 + Math.sqrt(1 - load / (2.5 * 312.5 / 93.75))) / 2) ** 2;
    const cases = [
        // 456.25 m/s x (1 + 115 x 1.25 x 1,500,000 / (1,067,000 + 500,000) / 100) = 1,084.07 m/s
        ['afterburner on: speed', gank(439), 37, 456.25 * (1 + 143.75 * 1.5e6 / 1.567e6 / 100)],
        // ln 4 x 2.16 x 1,567,000 / 10^6 = 4.69 s
        ['afterburner on: align time', gank(439), -1, ln4 * 2.16 * 1.567],
        // 456.25 x (1 + 500 x 1.25 x 1,500,000 / 1,567,000 / 100) = 3,185.89 m/s
        ['microwarpdrive on: speed', gank(434), 37, 456.25 * (1 + 625 * 1.5e6 / 1.567e6 / 100)],
        // 35 m x (1 + 500 %) = 210 m
        ['microwarpdrive on: signature radius', gank(434), 552, 210],
        // 26 HP every 2 s
        ['shield booster: boost per second', alone(mod(399, 'medium', 0)), -47, 13],
        // 69 HP every 6 s x 0.75 (Repair Systems V)
        ['armour repairer: repair per second', alone(mod(523, 'low', 0)), -45, 69 / 4.5],
        // 45 GJ x 0.75 every 6 s = 5.625 GJ/s of a peak recharge of 8.3333 GJ/s: 61.63 %
        ['neutraliser: stable capacitor', alone(mod(533, 'high', 0)), -72, stable(45 * 0.75 / 6)],
        // A Small Capacitor Booster I with Cap Booster 100 puts 100 GJ in every 15 s: the neutraliser is outweighed
        ['capacitor booster: stable capacitor', alone(mod(533, 'high', 0), mod(3566, 'medium', 0, 'active', 3554)), -72, 100],
    ];
    for (const [name, fit, id, expected] of cases) {
        const got = engine.calculate(fit, {}).ship.attributes.get(id).value;
        assert.ok(Math.abs(got - expected) <= Math.abs(expected) * 5e-3, `${name}: ${got}, expected ${expected}`);
    }
    // A passive module or rig cannot run: online is the most the output offers.
    const r = engine.calculate(gank(439), {});
    assert.deepEqual([0, 1, 7].map((i) => [r.items[i].state, r.items[i].max_state]), Array(3).fill(['online', 'online']));
    assert.deepEqual([r.items[2].state, r.items[2].max_state], ['active', 'overload']);
});
