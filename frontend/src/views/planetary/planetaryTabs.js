// The view's tabs in their order; a stored value that names none of the first five opens the recipe tab.
export const TABS = [
  { key: 'overview', title: '开发总览' },
  { key: 'warehouse', title: '防断料' },
  { key: 'characters', title: '各号详情' },
  { key: 'planner', title: '方案规划' },
  { key: 'layout', title: '布局预览' },
  { key: 'recipes', title: '配方利润' },
];

const NAMED = new Set(['overview', 'warehouse', 'characters', 'planner', 'layout']);

export function openTab(stored) {
  return NAMED.has(stored) ? stored : 'recipes';
}
