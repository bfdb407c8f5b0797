// Rules of the ship picker: ship classes by group, the class tabs, filtering and grouping of the ship list, and
// the one-time load of that list.
import { displayName } from './itemBrowser.js';

const CLASS_GROUPS = {
  frigate: [
    [25, '护卫舰'], [324, '突击护卫舰'], [831, '拦截舰'], [830, '隐形特勤舰'], [834, '隐形轰炸舰'], [893, '电子攻击舰'],
    [1527, '后勤护卫舰'], [1283, '远征护卫舰'], [237, '轻型护卫舰'], [31, '穿梭机'], [29, '太空舱'], [1022, '原型探索舰'],
  ],
  destroyer: [[420, '驱逐舰'], [541, '拦截者'], [1534, '指挥驱逐舰'], [1305, '战术驱逐舰']],
  cruiser: [
    [26, '巡洋舰'], [358, '重型突击巡洋舰'], [832, '后勤巡洋舰'], [894, '重型拦截巡洋舰'], [833, '力场侦察舰'],
    [906, '战斗侦察舰'], [963, '战略巡洋舰'], [1972, '旗舰巡洋舰'],
  ],
  battlecruiser: [[419, '战列巡洋舰'], [1201, '攻击战列巡洋舰'], [540, '指挥舰']],
  battleship: [[27, '战列舰'], [900, '掠夺舰'], [898, '黑隐特勤舰']],
  industrial: [
    [28, '工业舰'], [380, '深空运输舰'], [1202, '潜入运输舰'], [513, '货舰'], [902, '跳跃货舰'], [941, '工业指挥舰'],
    [883, '旗舰工业舰'],
  ],
  mining: [[463, '采矿驳船'], [543, '采掘者']],
  capital: [[485, '无畏舰'], [4594, '长枪无畏舰'], [547, '航空母舰'], [659, '超级航母'], [30, '泰坦'], [1538, '后勤旗舰']],
  other: [[2001, '民用舰船']],
};

// group id → { key, label }
export const SHIP_CLASS_BY_GROUP = new Map(
  Object.entries(CLASS_GROUPS).flatMap(([key, rows]) => rows.map(([group, label]) => [group, { key, label }])),
);

export const CLASS_TABS = [
  { key: 'all', label: '全部' },
  { key: 'frigate', label: '护卫' },
  { key: 'destroyer', label: '驱逐' },
  { key: 'cruiser', label: '巡洋' },
  { key: 'battlecruiser', label: '战巡' },
  { key: 'battleship', label: '战列' },
  { key: 'industrial', label: '工业' },
  { key: 'mining', label: '采矿' },
  { key: 'capital', label: '旗舰' },
];

export const PICKER_TEXTS = {
  eyebrow: '舰船',
  title: '选择舰船',
  placeholder: '搜索舰船名称…',
  note: ' 国服 / 曙光独有型号已补入本地数据，可直接装配并实时计算；数据缺失的旧型号才会标「无数据」。 ',
  loading: '正在读取舰船数据…',
  noMatch: '没有匹配的舰船',
  close: '关闭',
  unsupported: '无数据',
  unsupportedTip: '国服独有型号，装配引擎暂无数据',
};

// A ship's class; a group outside the table is "other", labelled with its own group name.
export function shipClassOf(record) {
  const known = SHIP_CLASS_BY_GROUP.get(record?.group_id);
  if (known) return known;
  const own = typeof record?.group_name === 'string' ? record.group_name.trim() : '';
  return { key: 'other', label: own || '其他舰船' };
}

export function filterShips(ships, tab, text) {
  const needle = (text ?? '').trim().toLowerCase();
  return ships.filter((ship) => {
    if (tab && tab !== 'all' && shipClassOf(ship).key !== tab) return false;
    if (!needle) return true;
    return displayName(ship).toLowerCase().includes(needle) || (ship.name_en ?? '').toLowerCase().includes(needle);
  });
}

const zh = new Intl.Collator('zh-CN');
const tabRank = (key) => {
  const i = CLASS_TABS.findIndex((t) => t.key === key);
  return i < 0 ? 99 : i;
};

// Groups by class label, in tab order and then Chinese order of the label; ships keep the list's order.
export function groupShips(ships) {
  const groups = new Map();
  for (const ship of ships) {
    const cls = shipClassOf(ship);
    if (!groups.has(cls.label)) groups.set(cls.label, { key: cls.key, label: cls.label, ships: [] });
    groups.get(cls.label).ships.push(ship);
  }
  return [...groups.values()].sort((a, b) => tabRank(a.key) - tabRank(b.key) || zh.compare(a.label, b.label));
}

// The ship list is asked for once; a failed load is forgotten so that the next opening tries again.
export function shipListLoader(fetchShips) {
  let list = null;
  let pending = null;
  return {
    loaded: () => list,
    load() {
      if (list) return Promise.resolve(list);
      if (!pending) {
        pending = Promise.resolve()
          .then(fetchShips)
          .then((ships) => {
            list = Array.isArray(ships) ? ships : [];
            return list;
          })
          .finally(() => {
            pending = null;
          });
      }
      return pending;
    },
  };
}
