// The routes the frame knows and the side navigation over them.

export const ROUTES = [
  { path: '/home', name: 'home', title: '首页', load: () => import('../views/home/HomeView.vue') },
  { path: '/query', name: 'query', title: '查询', load: () => import('../views/query/QueryView.vue') },
  { path: '/fit', name: 'fit', title: '舰船模拟', fullBleed: true, load: () => import('../views/fit/FitView.vue') },
  { path: '/appraisal', name: 'appraisal', title: '估价与精炼', load: () => import('../views/appraisal/AppraisalView.vue') },
  { path: '/manufacturing', name: 'manufacturing', title: '制造业', load: () => import('../views/manufacturing/ManufacturingView.vue') },
  { path: '/planetary', name: 'planetary', title: '行星工业', load: () => import('../views/planetary/PlanetaryView.vue') },
  { path: '/trading', name: 'trading', title: '贸易业', load: () => import('../views/trading/TradingView.vue') },
  { path: '/warehouse', name: 'warehouse', title: '仓库', load: () => import('../views/warehouse/WarehouseView.vue') },
  { path: '/lp', name: 'lp', title: '忠诚点价值', load: () => import('../views/lp/LpView.vue') },
  { path: '/eve-settings', name: 'eve-settings', title: '角色配置管理', load: () => import('../views/eve-settings/EveSettingsView.vue') },
  { path: '/multibox', name: 'multibox', title: '多开预览', fullBleed: true, load: () => import('../views/multibox/MultiboxView.vue') },
];

export const ROUTE_PATHS = ROUTES.map((r) => r.path);

export const NAV_HOME = { path: '/home', label: '首页', icon: 'home' };

export const NAV_GROUPS = [
  {
    id: 'tools',
    label: '工具',
    items: [
      { path: '/multibox', label: '多开预览', icon: 'multibox' },
      { path: '/query', label: '查询', icon: 'query' },
    ],
  },
  {
    id: 'full',
    label: '深度分析',
    items: [
      { path: '/trading', label: '贸易业', icon: 'trading' },
      { path: '/appraisal', label: '估价与精炼', icon: 'appraisal' },
      { path: '/fit', label: '舰船模拟', icon: 'fit' },
      { path: '/manufacturing', label: '制造业', icon: 'manufacturing' },
      { path: '/planetary', label: '行星工业', icon: 'planetary' },
      { path: '/warehouse', label: '仓库', icon: 'warehouse' },
      { path: '/lp', label: '忠诚点价值', icon: 'lp' },
      { path: '/eve-settings', label: '角色配置管理', icon: 'sync' },
    ],
  },
];

// "orvelle.navGroups" holds group id → true for the closed groups; anything unreadable opens them all.
export function readClosedGroups(text) {
  try {
    const value = JSON.parse(text ?? '{}');
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

export function toggledGroups(closed, id) {
  const next = { ...closed };
  if (next[id]) delete next[id];
  else next[id] = true;
  return next;
}
