// Views that change the item stock raise this counter; views that show stock reload when it changes.
import { defineStore } from 'pinia';

export const useInventoryStore = defineStore('inventory', {
  state: () => ({ inventoryRevision: 0 }),
  actions: {
    bumpInventory() {
      this.inventoryRevision += 1;
    },
  },
});
