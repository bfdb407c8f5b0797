// Warms what the user is likely to open next on the current server: its home dashboard and the prices of
// the trading lists. One run at a time, started 1.2 s after the last request so that quick switches coalesce.
import { defineStore } from 'pinia';
import { getHomeDashboard, preloadServerPrices } from '../api/commands.js';
import { readKbCookie } from '../lib/kbCookie.js';
import { readPersisted } from '../lib/persisted.js';
import { withLastData } from '../views/home/homeLogic.js';

export const PRELOAD_DELAY_MS = 1200;
export const HOME_FRESH_MS = 300_000;
export const DEFAULT_REGION = 10000002;

// Watch list first, then the buy list; each id once.
export function tradingTypeIds(watchlist, buylist) {
  const out = [];
  const seen = new Set();
  for (const list of [watchlist, buylist]) {
    if (!Array.isArray(list)) continue;
    for (const row of list) {
      const id = Number(row?.type_id);
      if (Number.isInteger(id) && id > 0 && !seen.has(id)) {
        seen.add(id);
        out.push(id);
      }
    }
  }
  return out;
}

export function tradingRegion(stored) {
  const region = Number(stored);
  return Number.isInteger(region) && region > 0 ? region : DEFAULT_REGION;
}

let timer = null;

export const usePreloadStore = defineStore('preload', {
  state: () => ({ homeCache: {}, running: false, last: null, lastAt: 0 }),

  actions: {
    homeFor(serverId) {
      return this.homeCache[serverId] ?? null;
    },
    setHome(serverId, data) {
      this.homeCache = { ...this.homeCache, [serverId]: { data, at: Date.now() } };
    },
    homeIsFresh(serverId) {
      const entry = this.homeCache[serverId];
      return !!entry && Date.now() - entry.at < HOME_FRESH_MS;
    },

    schedule(serverId, { skipHome = false } = {}) {
      if (timer) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        this.run(serverId, { skipHome });
      }, PRELOAD_DELAY_MS);
    },

    async run(serverId, { skipHome = false } = {}) {
      if (this.running || !serverId) return;
      this.running = true;
      try {
        if (!skipHome && !this.homeIsFresh(serverId)) {
          getHomeDashboard(serverId, readKbCookie())
            .then((data) => this.setHome(serverId, withLastData(data, this.homeFor(serverId)?.data)))
            .catch(() => {});
        }
        const ids = tradingTypeIds(
          readPersisted(`trading.watchlist.${serverId}`, []),
          readPersisted(`trading.buy.${serverId}`, []),
        );
        if (ids.length > 0) {
          this.last = await preloadServerPrices(serverId, tradingRegion(readPersisted('trading.region', null)), ids);
          this.lastAt = Date.now();
        }
      } catch {
        // a warm-up that fails costs nothing but the warm-up
      } finally {
        this.running = false;
      }
    },
  },
});
