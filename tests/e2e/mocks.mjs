// Stand-ins for the outside services the journeys need, on 127.0.0.1 with a port from the OS.
import { createServer } from 'node:http';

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
