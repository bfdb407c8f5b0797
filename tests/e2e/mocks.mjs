// Node stand-ins for every outside host the program reaches, so a journey never leaves 127.0.0.1: the
// game API and its Chinese mirror, zKillboard, Zandrel, the image server and, on a server of its own, the
// Serenity killboard (so a journey can tell which host saw its cookie). Later journeys add routes with
// `route()`. Times are relative to now, as the dashboard only counts the last hour.
import { createServer } from 'node:http';

// A 1×1 transparent PNG for every image request.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg==',
  'base64',
);

export const nowSec = () => Math.floor(Date.now() / 1000);
export const rfc3339 = (sec) => new Date(sec * 1000).toISOString().replace(/\.\d{3}Z$/, 'Z');

function listen(handler) {
  const requests = [];
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      requests.push({ method: req.method, path: url.pathname, search: url.search, headers: req.headers, body });
      handler(req, res, url, body);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () =>
      resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() }),
    );
  });
}

function json(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json; charset=utf-8' });
  res.end(typeof value === 'string' ? value : JSON.stringify(value));
}

// The world of one journey: `routes` are tried first (method + path regex → handler), then the defaults.
export async function startWorld({ names = {}, players = { serenity: 23456, infinity: 7890, tranquility: 31000 } } = {}) {
  const routes = [];
  const world = await listen((req, res, url, body) => {
    for (const r of routes) {
      if (r.method === req.method && r.pattern.test(url.pathname)) return r.handler(req, res, url, body);
    }
    if (url.pathname === '/latest/status/' && players[url.searchParams.get('datasource')] !== undefined) {
      return json(res, 200, { players: players[url.searchParams.get('datasource')], server_version: '1', start_time: '2024-12-13T11:00:00Z' });
    }
    if (url.pathname === '/latest/universe/names/' && req.method === 'POST') {
      let ids = [];
      try {
        ids = JSON.parse(body);
      } catch {
        // answered as an empty list
      }
      return json(res, 200, ids.filter((id) => names[id]).map((id) => ({ id, name: names[id], category: 'character' })));
    }
    if (/^\/(types|render|icons)\//.test(url.pathname) || url.pathname.includes('/types/')) {
      res.writeHead(200, { 'Content-Type': 'image/png' });
      return res.end(PNG);
    }
    if (url.pathname.startsWith('/latest/')) return json(res, 404, { error: 'not found' });
    return json(res, 200, []);
  });
  return { ...world, route: (method, pattern, handler) => routes.push({ method, pattern, handler }), json };
}

export async function startKillboard(handler) {
  return listen((req, res, url) => handler(req, res, url));
}

// The OVL_*_BASE_URL variables that point the program at the mocks.
export function worldEnv(world, killboard) {
  return {
    OVL_ESI_BASE_URL: world.base,
    OVL_ESI_CN_BASE_URL: world.base,
    OVL_ZKILLBOARD_BASE_URL: world.base,
    OVL_ZANDREL_KB_BASE_URL: world.base,
    OVL_CEVE_MARKET_BASE_URL: world.base,
    OVL_CEVE_MARKET_KB_BASE_URL: killboard.base,
    OVL_IMAGE_BASE_URL: world.base,
    OVL_IMAGE_CN_BASE_URL: world.base,
    OVL_IMAGE_DAWN_BASE_URL: world.base,
    OVL_SYNC_BASE_URL: world.base,
    OVL_UPDATE_BASE_URL: world.base,
  };
}

export { json };

// ---- the market: order pages, status and names for the warehouse journey ----

// Prices the market mock answers: the best buy at the type id, the best sell one above it (as the back end's
// own MarketMock does), so a journey can compute the values it expects.
export const mockBuy = (typeId) => typeId;
export const mockSell = (typeId) => typeId + 1;

// The game API as far as prices, status and Chinese names go: order pages of one page per type on
// "/latest/markets/{region}/orders/", the server status, and an empty answer for names.
export function startEsiMock({ players = 31000 } = {}) {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const json = (status, value) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    if (/^\/(cn\/)?latest\/status\/$/.test(url.pathname)) {
      return json(200, { players, server_version: '2891234', start_time: '2024-12-13T11:00:00Z' });
    }
    const orders = /^\/(cn\/)?latest\/markets\/\d+\/orders\/$/.exec(url.pathname);
    if (orders) {
      const typeId = Number(url.searchParams.get('type_id'));
      res.setHeader('X-Pages', '1');
      return json(200, [
        { order_id: 1, type_id: typeId, price: mockBuy(typeId), volume_remain: 10, is_buy_order: true, location_id: 60003760, duration: 90 },
        { order_id: 2, type_id: typeId, price: mockSell(typeId), volume_remain: 20, is_buy_order: false, location_id: 60003760, duration: 90 },
      ]);
    }
    if (/^\/(cn\/)?latest\/universe\/names\/$/.test(url.pathname)) return json(200, []);
    return json(404, { error: 'not found' });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      resolve({ base: `http://127.0.0.1:${server.address().port}`, requests, close: () => server.close() });
    });
  });
}

// ---- the market views: order pages, quicklook order books and loyalty-point stores on the world mock ----

// Prices of the market views' journeys: a buy of 100 × the type id, a sell 20 % above it, so that after the
// default fees every priced type is a flip.
export const flipBuy = (typeId) => typeId * 100;
export const flipSell = (typeId) => typeId * 120;

const xmlEscape = (text) => String(text).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// A quicklook reply as the service writes it: the item id, the type name in <itemname> (left out when
// `typeName` is null), then the sell orders and the buy orders.
export function quicklookXml(typeId, typeName, orders) {
  const order = (o) =>
    `<order id="${o.id}"><region>${o.region ?? 10000002}</region><station>${o.station}</station>` +
    `<station_name>${xmlEscape(o.stationName)}</station_name><security>${o.security}</security><range>32767</range>` +
    `<price>${o.price}</price><vol_remain>${o.volume}</vol_remain><min_volume>1</min_volume>` +
    `<expries>${o.expires ?? '2030-01-01 00:00:00'}</expries><reported_time>${o.reported ?? '2029-12-01 00:00:00'}</reported_time></order>\n`;
  return (
    `<?xml version="1.0" encoding="UTF-8"?><evec_api version="2.0" method="quicklook"><quicklook><item>${typeId}</item>` +
    (typeName === null ? '' : `<itemname>${xmlEscape(typeName)}</itemname>`) +
    `<sell_orders>\n${orders.filter((o) => !o.buy).map(order).join('')}</sell_orders>` +
    `<buy_orders>\n${orders.filter((o) => o.buy).map(order).join('')}</buy_orders></quicklook></evec_api>`
  );
}

// Adds to a world (startWorld) the game API's order pages (`prices(typeId, regionId)` → {buy, sell, buyVolume,
// sellVolume}, null for a type nobody trades, or {status} for a failing answer; each answer `delayMs` late),
// with `marketstat` the Chinese servers' statistics from the same prices, the quicklook path of all three servers (`books(typeId)` → XML text, or null for 404), the loyalty-point
// store (`offers` per corporation id) and the corporation paths.
export function addMarketRoutes(world, { prices = (id) => ({ buy: flipBuy(id), sell: flipSell(id), buyVolume: 500, sellVolume: 800 }), delayMs = 0, books = () => null, offers = {}, corporations = {}, marketstat = false } = {}) {
  world.route('GET', /^\/latest\/markets\/\d+\/orders\/$/, (req, res, url) => {
    const typeId = Number(url.searchParams.get('type_id'));
    const p = prices(typeId, Number(url.pathname.split('/')[3]));
    const answer = () => {
      if (p?.status) return json(res, p.status, { error: 'unavailable' });
      res.setHeader('X-Pages', '1');
      if (!p) return json(res, 200, []);
      const order = (n, buy, price, volume) => ({ order_id: typeId * 10 + n, type_id: typeId, price, volume_remain: volume, is_buy_order: buy, location_id: 60003760, duration: 90 });
      // A side given as null has no order on it.
      const orders = [p.buy == null ? null : order(1, true, p.buy, p.buyVolume), p.sell == null ? null : order(2, false, p.sell, p.sellVolume)];
      return json(res, 200, orders.filter(Boolean));
    };
    if (delayMs > 0) setTimeout(answer, delayMs);
    else answer();
  });
  // The Chinese servers' market statistics, from the same prices (when asked for): a side without orders has
  // volume 0.
  if (marketstat) world.route('GET', /^\/(api|infapi)\/marketstat$/, (req, res, url) => {
    let xml = '<?xml version="1.0" encoding="utf-8"?><evec_api version="2.0" method="marketstat_xml"><marketstat>';
    for (const id of url.searchParams.getAll('typeid').map(Number)) {
      const p = prices(id, Number(url.searchParams.get('usesystem') ?? url.searchParams.get('regionlimit') ?? 0));
      if (p?.status) return json(res, p.status, { error: 'unavailable' });
      const buy = p?.buy ?? null;
      const sell = p?.sell ?? null;
      xml += `<type id="${id}"><buy><volume>${buy === null ? 0 : p.buyVolume}</volume><avg>1</avg><max>${buy ?? 0}</max><min>0</min></buy>` +
        `<sell><volume>${sell === null ? 0 : p.sellVolume}</volume><max>0</max><min>${sell ?? 0}</min></sell></type>`;
    }
    res.writeHead(200, { 'Content-Type': 'application/xml; charset=utf-8' });
    return res.end(`${xml}</marketstat></evec_api>`);
  });
  world.route('GET', /^\/(api|infapi|tqapi)\/quicklook$/, (req, res, url) => {
    const xml = books(Number(url.searchParams.get('typeid')));
    if (xml === null) return json(res, 404, {});
    res.writeHead(200, { 'Content-Type': 'application/xml; charset=utf-8' });
    return res.end(xml);
  });
  world.route('GET', /^\/latest\/loyalty\/stores\/\d+\/offers\/$/, (req, res, url) => {
    const id = url.pathname.split('/')[4];
    return offers[id] ? json(res, 200, offers[id]) : json(res, 404, { error: 'not found' });
  });
  world.route('GET', /^\/latest\/corporations\/\d+\/icons\/$/, (req, res, url) => {
    const id = url.pathname.split('/')[3];
    return json(res, 200, corporations[id] ? { px64x64: `${world.base}/icons/corporations/${id}.png` } : {});
  });
  world.route('GET', /^\/latest\/corporations\/\d+\/$/, (req, res, url) => {
    const id = url.pathname.split('/')[3];
    return corporations[id] ? json(res, 200, corporations[id]) : json(res, 404, { error: 'not found' });
  });
}

// ---- the sync service: one stored copy per service, behind a bearer token ----

// Checks the bearer header, keeps what is POSTed and hands it back on GET, as the sync journey needs.
export async function startSyncService({ token }) {
  const state = { payload: '', deviceId: '', updatedAt: 0 };
  const service = await listen((req, res, url, body) => {
    if (url.pathname !== '/api/sync') return json(res, 404, { ok: false, error: 'not found' });
    if (req.headers.authorization !== `Bearer ${token}`) return json(res, 401, { ok: false, error: '登录已失效，请重新登录' });
    if (req.method === 'GET') {
      return json(res, 200, { ok: true, payload: state.payload, updated_at: state.updatedAt, device_id: state.deviceId });
    }
    let parsed = null;
    try {
      parsed = JSON.parse(body);
    } catch {
      // answered below
    }
    if (typeof parsed?.payload !== 'string') return json(res, 400, { ok: false, error: '请求格式错误' });
    state.payload = parsed.payload;
    state.deviceId = parsed.device_id;
    state.updatedAt = nowSec();
    return json(res, 200, { ok: true, updated_at: state.updatedAt, bytes: Buffer.byteLength(state.payload) });
  });
  return { ...service, state };
}
