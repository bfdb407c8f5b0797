// The current game server, its profile, status and cache statistics, shared by the frame and every view.
// `revision` rises with every successful switch; views watch it and reload their data.
import { defineStore } from 'pinia';
import {
  cacheStats,
  getCurrentServer,
  getServerStatus,
  getServerStatuses,
  listServerProfiles,
  switchServer,
} from '../api/commands.js';
import { setShownServer } from '../bridge.js';
import { readRaw, writeRaw } from '../lib/persisted.js';
import { failedStatus, mergedStatus } from './statusMerge.js';

export const SERVER_IDS = ['serenity', 'dawn', 'tranquility'];

export const useServerStore = defineStore('server', {
  state: () => ({
    profiles: [],
    current: null,
    stats: null,
    statuses: {},
    statusChecking: false,
    lastStatusAt: 0,
    switching: false,
    bootstrapping: true,
    ready: false,
    needsSelection: false,
    lastError: '',
    revision: 0,
    // a refreshCurrentStatus call arrived while one was running
    statusWanted: false,
    booted: false,
    // Shown in the frame when this page took a server that another page or window switched to.
    notice: '',
    following: false,
  }),

  getters: {
    currentId: (s) => s.current?.id ?? '',
    currentStatus: (s) => (s.current?.id ? s.statuses[s.current.id] ?? null : null),
  },

  actions: {
    // Every command of this page names the server it shows from here on.
    setCurrent(profile) {
      this.current = profile;
      setShownServer(profile?.id ?? '');
    },

    mergeStatus(status) {
      if (!status || !status.id) return;
      this.statuses = { ...this.statuses, [status.id]: mergedStatus(this.statuses[status.id], status) };
    },

    async loadProfiles() {
      try {
        this.profiles = await listServerProfiles();
      } catch (err) {
        this.lastError = String(err);
      }
    },

    async refreshCurrent() {
      if (!this.current) return;
      try {
        const revision = this.revision;
        const profile = await getCurrentServer();
        if (this.revision !== revision || this.switching) return;
        if (profile?.id && profile.id !== this.currentId) {
          this.takeServer(profile);
          return;
        }
        this.setCurrent(profile);
        this.stats = await cacheStats();
      } catch (err) {
        console.warn('[server] 刷新当前服务器失败：', err);
      }
    },

    // The cache counts after a view stored prices; an answer for a server no longer current is dropped, and a
    // failure keeps the counts shown.
    async refreshStats() {
      const id = this.currentId;
      if (!id) return;
      try {
        const stats = await cacheStats();
        if (this.currentId === id) this.stats = stats;
      } catch (err) {
        console.warn('[server] 读取缓存统计失败：', err);
      }
    },

    async refreshCurrentStatus() {
      if (!this.currentId) return;
      if (this.statusChecking) {
        this.statusWanted = true;
        return;
      }
      this.statusChecking = true;
      const id = this.currentId;
      try {
        const status = await getServerStatus(id);
        if (this.currentId === id) {
          this.mergeStatus(status);
          this.lastStatusAt = Date.now();
        }
      } catch (err) {
        if (this.currentId === id) this.mergeStatus(failedStatus(id, err));
      } finally {
        this.statusChecking = false;
      }
      if (this.statusWanted) {
        this.statusWanted = false;
        await this.refreshCurrentStatus();
      }
    },

    async refreshAllStatuses() {
      if (this.statusChecking) return;
      this.statusChecking = true;
      try {
        const list = await getServerStatuses();
        for (const status of Array.isArray(list) ? list : []) this.mergeStatus(status);
        this.lastStatusAt = Date.now();
      } catch (err) {
        for (const id of SERVER_IDS) this.mergeStatus(failedStatus(id, err));
      } finally {
        this.statusChecking = false;
      }
      // A current-server refresh that arrived meanwhile still gets its turn.
      if (this.statusWanted) {
        this.statusWanted = false;
        await this.refreshCurrentStatus();
      }
    },

    async switchTo(id) {
      if (this.switching) return false;
      this.switching = true;
      this.lastError = '';
      try {
        const profile = await switchServer(id);
        // The back end is on that server from here on: the next start comes back to it, whatever fails below.
        writeRaw('server', id);
        this.setCurrent(profile);
        this.notice = '';
        this.stats = await cacheStats();
        this.statuses = {};
        // Not awaited: a slow status probe must not hold up the switch.
        this.refreshCurrentStatus();
        this.revision += 1;
        this.ready = true;
        this.needsSelection = false;
        return true;
      } catch (err) {
        this.lastError = String(err);
        return false;
      } finally {
        this.switching = false;
      }
    },

    async bootstrap() {
      if (this.booted) return;
      this.booted = true;
      this.bootstrapping = true;
      this.ready = false;
      this.needsSelection = false;
      await this.loadProfiles();
      const saved = (readRaw('server') ?? '').trim();
      if (saved && this.profiles.some((p) => p.id === saved)) {
        if (!(await this.switchTo(saved))) this.needsSelection = true;
      } else {
        this.needsSelection = true;
      }
      this.bootstrapping = false;
    },

    // Another page or window switched the program's server: this page takes it, tells so, and its views reload
    // (revision). Asked when the page is shown again and when the back end refused a command for the old one.
    async followBackend() {
      if (!this.ready || this.switching || this.following) return false;
      this.following = true;
      const revision = this.revision;
      try {
        const profile = await getCurrentServer();
        // A switch of this page's own that ended meanwhile is newer than the answer.
        if (this.revision !== revision || this.switching || !this.ready) return false;
        if (!profile?.id || profile.id === this.currentId) return false;
        this.takeServer(profile);
        return true;
      } catch (err) {
        console.warn('[server] 读取当前服务器失败：', err);
        return false;
      } finally {
        this.following = false;
      }
    },

    takeServer(profile) {
      const before = this.current?.label ?? '';
      writeRaw('server', profile.id);
      this.setCurrent(profile);
      this.stats = null;
      this.statuses = {};
      this.refreshStats();
      this.refreshCurrentStatus();
      this.revision += 1;
      this.notice = before
        ? `服务器已在其他页面或窗口切换为「${profile.label}」，本页已从「${before}」随之切换`
        : `服务器已在其他页面或窗口切换为「${profile.label}」，本页已随之切换`;
    },

    dismissNotice() {
      this.notice = '';
    },

    forgetSelection() {
      writeRaw('server', null);
      this.ready = false;
      this.needsSelection = true;
      this.setCurrent(null);
      this.notice = '';
      this.stats = null;
      this.statuses = {};
    },
  },
});
