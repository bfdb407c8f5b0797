// Views that change the item stock raise this counter; views that show stock reload when it changes.
import { defineStore } from 'pinia';
import { getInventoryImportState } from '../api/commands.js';

export const useInventoryStore = defineStore('inventory', {
  state: () => ({
    inventoryRevision: 0,
    // The stock as this page last saw it: {server, fingerprint}, null when not known.
    stock: null,
    checking: false,
  }),
  actions: {
    bumpInventory() {
      this.inventoryRevision += 1;
      // Our own change: the next look records the new stock without reloading for it again.
      this.stock = null;
    },

    noteStock(server, fingerprint) {
      if (server && fingerprint) this.stock = { server, fingerprint };
    },

    // Another page or window may have changed the stock: when it did, the views showing stock reload.
    // Returns whether it changed.
    async checkStock(server) {
      if (!server || this.checking) return false;
      this.checking = true;
      try {
        const fingerprint = (await getInventoryImportState())?.stock_fingerprint;
        if (!fingerprint) return false;
        const known = this.stock;
        this.stock = { server, fingerprint };
        if (!known || known.server !== server || known.fingerprint === fingerprint) return false;
        this.inventoryRevision += 1;
        return true;
      } catch {
        // A refused or failed look changes nothing; the next one tries again.
        return false;
      } finally {
        this.checking = false;
      }
    },
  },
});
