import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createPinia, setActivePinia } from 'pinia';

vi.mock('../api/commands.js', () => ({ getInventoryImportState: vi.fn() }));

const api = await import('../api/commands.js');
const { startPageSync } = await import('./pageSync.js');
const { useInventoryStore } = await import('../stores/inventory.js');
const bridge = await import('../bridge.js');

const MOVED = '服务器已在其他页面或窗口切换为「宁静」：本页按「晨曦」发出的操作没有执行';

function fakeServer(followed = false) {
  return { currentId: 'serenity', followBackend: vi.fn(async () => followed) };
}

function setVisibility(state) {
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
  document.dispatchEvent(new Event('visibilitychange'));
}

let stop = null;

beforeEach(() => {
  setActivePinia(createPinia());
  localStorage.clear();
  vi.resetAllMocks();
  document.documentElement.removeAttribute('data-theme');
});

afterEach(() => {
  stop?.();
  stop = null;
  vi.unstubAllGlobals();
});

describe('page sync', () => {
  it('asks for the server when shown again, then for the stock when the server stayed', async () => {
    const server = fakeServer(false);
    const inventory = { checkStock: vi.fn(async () => false) };
    stop = startPageSync({ server, inventory });

    setVisibility('hidden');
    expect(server.followBackend).not.toHaveBeenCalled();
    setVisibility('visible');
    window.dispatchEvent(new Event('focus')); // together with the visibility: one look
    await vi.waitFor(() => expect(inventory.checkStock).toHaveBeenCalledWith('serenity'));
    expect(server.followBackend).toHaveBeenCalledTimes(1);
    expect(inventory.checkStock).toHaveBeenCalledTimes(1);
  });

  it('leaves the stock to the reload when it took a new server', async () => {
    const server = fakeServer(true);
    const inventory = { checkStock: vi.fn() };
    stop = startPageSync({ server, inventory });
    window.dispatchEvent(new Event('focus'));
    await vi.waitFor(() => expect(server.followBackend).toHaveBeenCalled());
    await Promise.resolve();
    expect(inventory.checkStock).not.toHaveBeenCalled();
  });

  it('takes the theme and the server that a page of the same origin stored', () => {
    const server = fakeServer();
    stop = startPageSync({ server, inventory: { checkStock: vi.fn() } });

    localStorage.setItem('orvelle.theme', 'daylight');
    window.dispatchEvent(new StorageEvent('storage', { key: 'orvelle.theme', newValue: 'daylight' }));
    expect(document.documentElement.getAttribute('data-theme')).toBe('daylight');
    localStorage.setItem('orvelle.theme', 'deep-space');
    window.dispatchEvent(new StorageEvent('storage', { key: 'orvelle.theme', newValue: 'deep-space' }));
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);

    window.dispatchEvent(new StorageEvent('storage', { key: 'orvelle.lastRoute', newValue: '/lp' }));
    expect(server.followBackend).not.toHaveBeenCalled();
    window.dispatchEvent(new StorageEvent('storage', { key: 'orvelle.server', newValue: 'tranquility' }));
    expect(server.followBackend).toHaveBeenCalledTimes(1);
  });

  it('takes the server when the back end refused a command for the old one, until stopped', async () => {
    const server = fakeServer();
    stop = startPageSync({ server, inventory: { checkStock: vi.fn() } });
    vi.stubGlobal('fetch', vi.fn(async () => new Response(JSON.stringify(MOVED), { status: 400 })));
    await expect(bridge.invoke('import_inventory', { text: '三钛合金\t777' })).rejects.toBe(MOVED);
    expect(server.followBackend).toHaveBeenCalledTimes(1);

    stop();
    stop = null;
    await expect(bridge.invoke('cache_stats')).rejects.toBe(MOVED);
    window.dispatchEvent(new Event('focus'));
    expect(server.followBackend).toHaveBeenCalledTimes(1);
  });
});

describe('stock seen by the page', () => {
  it.each([
    ['first look records the stock', null, 'serenity', 'a', false],
    ['unchanged stock', { server: 'serenity', fingerprint: 'a' }, 'serenity', 'a', false],
    ['stock changed elsewhere', { server: 'serenity', fingerprint: 'a' }, 'serenity', 'b', true],
    ['another server: a new record, the switch reloads anyway', { server: 'dawn', fingerprint: 'a' }, 'serenity', 'b', false],
  ])('%s', async (_name, known, server, fingerprint, reloads) => {
    const inventory = useInventoryStore();
    inventory.stock = known;
    api.getInventoryImportState.mockResolvedValue({ can_undo: false, stock_fingerprint: fingerprint });
    expect(await inventory.checkStock(server)).toBe(reloads);
    expect(inventory.inventoryRevision).toBe(reloads ? 1 : 0);
    expect(inventory.stock).toEqual({ server, fingerprint });
  });

  it('forgets the stock after a change of its own, and keeps it when a look fails', async () => {
    const inventory = useInventoryStore();
    inventory.noteStock('serenity', 'a');
    api.getInventoryImportState.mockRejectedValue(MOVED);
    expect(await inventory.checkStock('serenity')).toBe(false);
    expect(inventory.stock).toEqual({ server: 'serenity', fingerprint: 'a' });
    inventory.bumpInventory();
    expect(inventory.stock).toBeNull();
    api.getInventoryImportState.mockResolvedValue({ stock_fingerprint: 'b' });
    expect(await inventory.checkStock('serenity')).toBe(false);
    expect(inventory.inventoryRevision).toBe(1);
  });
});
