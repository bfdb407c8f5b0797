import { describe, expect, it } from 'vitest';
import {
  MASTER_KEY,
  applyDone,
  backupDone,
  characterIds,
  clampSelection,
  confirmApply,
  confirmRestore,
  copyDone,
  derive,
  formatSize,
  formatTime,
  nameLookupNote,
  parseTargetId,
  profileOptions,
  readMasters,
  restoreDone,
  shownName,
  totalProfiles,
  writeMasters,
} from './eveSettingsLogic.js';

const file = (kind, id, extra = {}) => ({ kind, id, file: `core_${kind}_${id}.dat`, path: `/p/core_${kind}_${id}.dat`, bytes: 10, ...extra });
const scan = {
  exists: true,
  instances: [
    {
      name: 'c_tq',
      profiles: [
        { name: 'Default', dir: '/r/c_tq/settings_Default', files: [file('char', 3), file('char', 9), file('user', 5)] },
        { name: 'Alt', dir: '/r/c_tq/settings_Alt', files: [file('char', 9)] },
      ],
    },
    { name: 'sisi', profiles: [{ name: '', dir: '/r/sisi/settings_', files: [] }] },
  ],
};

function memoryStorage(initial = {}) {
  const data = { ...initial };
  return { getItem: (k) => (k in data ? data[k] : null), setItem: (k, v) => (data[k] = String(v)), data };
}

describe('formats', () => {
  it.each([
    [0, '—'], [undefined, '—'], [null, '—'], [1, '1 B'], [1023, '1,023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'],
    [1048575, '1,024.0 KB'], [1048576, '1.00 MB'], [5 * 1048576 + 10000, '5.01 MB'],
  ])('size %s is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));

  it('shows times as the local date and time on a 24-hour clock, none for 0', () => {
    expect(formatTime(0)).toBe('—');
    expect(formatTime(undefined)).toBe('—');
    const t = new Date(2026, 2, 14, 13, 30, 5).getTime() / 1000;
    expect(formatTime(t)).toBe('2026-03-14 13:30:05');
  });

  it('names user files by account, char files by resolved name or id', () => {
    expect(shownName(file('user', 5), { 5: 'x' })).toBe('账号 5');
    expect(shownName(file('char', 9), { 9: '主号' })).toBe('主号');
    expect(shownName(file('char', 3), {})).toBe('角色 3');
  });
});

describe('derived values', () => {
  it('finds the master, its file and the other characters of the profile', () => {
    const d = derive(scan, 0, 0, { '/r/c_tq/settings_Default': 9 });
    expect(d.profile.name).toBe('Default');
    expect(d.masterId).toBe(9);
    expect(d.masterFile.id).toBe(9);
    expect(d.targets).toEqual([3]);
    expect(d.others).toBe(1);
  });

  it('shows no master for other profiles, nor when its file is gone', () => {
    const masters = { '/r/c_tq/settings_Default': 42 };
    expect(derive(scan, 0, 1, masters).masterId).toBe(0);
    const gone = derive(scan, 0, 0, masters);
    expect(gone.masterId).toBe(42);
    expect(gone.masterFile).toBeNull();
    expect(gone.others).toBe(2);
  });

  it('counts zero others when the master is the only character', () => {
    const d = derive(scan, 0, 1, { '/r/c_tq/settings_Alt': 9 });
    expect(d.others).toBe(0);
  });

  it('falls back to the first instance and profile after a smaller rescan', () => {
    expect(clampSelection(scan, 5, 3)).toEqual({ instanceIndex: 0, profileIndex: 0 });
    expect(clampSelection(scan, 1, 3)).toEqual({ instanceIndex: 1, profileIndex: 0 });
    expect(clampSelection(scan, 0, 1)).toEqual({ instanceIndex: 0, profileIndex: 1 });
    expect(clampSelection({ instances: [] }, 2, 2)).toEqual({ instanceIndex: 0, profileIndex: 0 });
    expect(derive({ instances: [] }, 0, 0, {}).profile).toBeNull();
  });

  it('lists every profile for the copy dialog and every character id once', () => {
    expect(profileOptions(scan).map((o) => [o.key, o.label])).toEqual([
      ['c_tq|Default', 'c_tq / Default'],
      ['c_tq|Alt', 'c_tq / Alt'],
      ['sisi|', 'sisi / '],
    ]);
    expect(characterIds(scan)).toEqual([3, 9]);
    expect(totalProfiles(scan)).toBe(3);
  });
});

describe('copy target id', () => {
  it.each([
    [' 42 ', 42], ['4.5', 4.5], ['0', null], ['-1', null], ['abc', null], ['', null], ['   ', null], [undefined, null],
  ])('%j reads as %j', (text, id) => expect(parseTargetId(text)).toBe(id));
});

describe('master map storage', () => {
  it('reads a missing or unreadable entry as empty and writes JSON under its own key', () => {
    expect(readMasters(memoryStorage())).toEqual({});
    expect(readMasters(memoryStorage({ [MASTER_KEY]: '{oops' }))).toEqual({});
    expect(readMasters(memoryStorage({ [MASTER_KEY]: '[1]' }))).toEqual({});
    const storage = memoryStorage();
    writeMasters({ '/d': 7 }, storage);
    expect(storage.data['eve-settings-master']).toBe('{"/d":7}');
    expect(readMasters(storage)).toEqual({ '/d': 7 });
    expect(() => writeMasters({}, { setItem: () => { throw new Error('full'); } })).not.toThrow();
  });
});

describe('messages', () => {
  it('words each outcome', () => {
    expect(backupDone({ files: 3, bytes: 2048 })).toBe('已备份：3 个文件 · 2.0 KB');
    expect(restoreDone({ restored: 2, safety_backup: {}, errors: [] })).toBe('已还原 2 个文件（已自动备份还原前状态）');
    expect(restoreDone({ restored: 1, safety_backup: null, errors: ['core_char_1.dat：CRC 校验失败'] })).toBe(
      '已还原 1 个文件 · 1 个失败',
    );
    expect(applyDone({ applied: 2, skipped: 1, safety_backup: {}, errors: ['x'] })).toBe(
      '已应用到 2 个角色 · 覆盖前已自动备份 · 跳过 1 个 · 1 个失败',
    );
    expect(applyDone({ applied: 0, skipped: 0, safety_backup: null, errors: [] })).toBe('已应用到 0 个角色');
    expect(copyDone('c_tq / Alt', 42, { safety_backup: null })).toBe('已复制到 c_tq / Alt 的角色 42');
    expect(copyDone('c_tq / Alt', 42, { safety_backup: {} })).toBe('已复制到 c_tq / Alt 的角色 42（目标原文件已自动备份）');
    expect(confirmRestore({ profile: 'Default' })).toBe(
      '确定用这个备份还原「Default」吗？\n\n还原前会自动备份当前状态，出问题可以再还原回来。',
    );
    expect(confirmApply('主号', 3).split('\n')).toEqual([
      '把「主号」的设置应用到本配置下其余 3 个角色？', '', '· 会覆盖这些角色的界面布局、概览、快捷键',
      '· 覆盖前会自动备份整个配置', '', '继续吗？',
    ]);
  });
});

describe('name lookup note', () => {
  // The ids stay shown; the page says the lookup failed instead of leaving a bare "角色 2117000201".
  it.each([
    ['every name came', [1, 2], { 1: 'A', 2: 'B' }, '', ''],
    ['no characters to name', [], {}, '', ''],
    ['the game API refused every one', [2117000201, 2117000202], {}, '',
      '角色名查询失败：全部 2 个角色的名字未能从当前服务器的游戏 API 取得（接口未应答或查无此角色），暂以角色 ID 显示'],
    ['one of two missing', [1, 2], { 1: 'A' }, '',
      '角色名查询失败：1 个角色的名字未能从当前服务器的游戏 API 取得（接口未应答或查无此角色），暂以角色 ID 显示'],
    ['the command itself failed', [1], {}, '无法连接服务器', '角色名查询失败，暂以角色 ID 显示：无法连接服务器'],
  ])('%s', (_, ids, names, failure, note) => {
    expect(nameLookupNote(ids, names, failure)).toBe(note);
  });
});
