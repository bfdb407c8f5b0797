// A profile holding what a player keeps (a warehouse, a person with planets, a facility, a manual price,
// projects, a watch and a purchase list, a fitted ship and saved fits up to the limit), and everything stored,
// read by where it is stored: through the commands and from the page's local storage.
import assert from 'node:assert/strict';
import { ipcCommand } from './harness.mjs';
import { characterRecord, planetRecord } from './planetary_records.mjs';

const REGION = 10000002;

async function command(orvelle, name, args = {}) {
  const r = await ipcCommand(orvelle, name, args);
  assert.ok(r.ok, `${name}: ${JSON.stringify(r.value)}`);
  return r.value;
}

// What a player keeps, as each store holds it, for `server`; the page is reloaded after it by the caller.
export async function seedProfile(orvelle, page, server) {
  const run = (name, args) => command(orvelle, name, args);
  await run('import_inventory', { text: 'Tritanium\t5000\nPyerite\t3000\nRifter\t2\nRifter Blueprint\t1\t10\t20\t-1', mode: 'sync' });
  const owner = await run('upsert_character', { character: characterRecord('甲号', 4) });
  await run('upsert_planet', { planet: planetRecord(owner, '甲号 - 行星1', 'Barren', 2867) });
  await run('upsert_planet', { planet: planetRecord(owner, '甲号 - 行星2', 'Gas', 3645) });
  await run('upsert_facility', { facility: { id: 0, name: '主仓', kind: 'station', capacity_m3: 0, bonus_json: '{}', updated_at: 0 } });
  await run('save_manual_prices', { items: [[34, 5.5]] });
  const module = (typeId) => ({ type_id: typeId, charge_type_id: null, state: 'active' });
  const fitted = { id: 'fit-main', name: '主力装配', shipId: 587, racks: { high: [module(486), module(486)], low: [module(2048)] } };
  const saved = Array.from({ length: 60 }, (_, i) => ({ ...fitted, id: `fit-saved-${i}`, name: `旧配置${i}` }));
  await page.evaluate(
    (stores) => {
      for (const [key, value] of Object.entries(stores)) localStorage.setItem(key, JSON.stringify(value));
    },
    {
      [`orvelle.fit.docs`]: { [server]: fitted },
      [`orvelle.fit.saved`]: saved,
      [`orvelle.manufacturing.multi.projects.${server}`]: [{ type_id: 587, name: 'Rifter', target_quantity: 3 }],
      [`orvelle.trading.watchlist.${server}`]: [{ type_id: 34, name: 'Tritanium', name_cn: '三钛合金' }, { type_id: 587, name: 'Rifter', name_cn: '裂谷级' }],
      [`orvelle.trading.buy.${server}`]: [{ type_id: 35, name: 'Pyerite', name_cn: '类晶体胶矿', qty: 100, price: 12 }],
    },
  );
}

// Everything stored, by where it is stored, for the program's current server.
export async function storedState(orvelle, page) {
  const read = async (name, args) => (await ipcCommand(orvelle, name, args)).value;
  const items = await read('get_item_inventory', { regionId: REGION, withPrice: false });
  const blueprints = await read('get_blueprint_inventory', { regionId: REGION, withPrice: false });
  const local = await page.evaluate(() => {
    const out = {};
    for (let i = 0; i < localStorage.length; i += 1) {
      const key = localStorage.key(i);
      if (!key.startsWith('orvelle.')) continue;
      try {
        out[key] = JSON.parse(localStorage.getItem(key));
      } catch {
        out[key] = localStorage.getItem(key);
      }
    }
    return out;
  });
  return {
    items: items?.items ?? items,
    blueprints: blueprints?.items ?? blueprints?.blueprints ?? blueprints,
    characters: await read('list_characters'),
    facilities: await read('list_facilities'),
    planets: await read('list_planets'),
    manualPrices: await read('get_manual_prices'),
    local,
  };
}
