// Where "closing to the background" puts the program on this desktop, and how the close dialog and the
// settings say it. Without a tray host the desktop shell minimises instead of hiding, so the window can
// always come back; a browser on the serve address has no window of ours at all.
import { inDesktopWindow, windowControl } from '../bridge.js';

export const HIDE_TEXTS = {
  tray: {
    question: '你要彻底关闭程序，还是把它最小化到右下角托盘继续运行？',
    title: '最小化到托盘',
    detail: '后台继续运行，点右下角托盘图标就能恢复',
    hint: '选「最小化到托盘」后，程序仍在后台运行，点右下角托盘图标即可恢复。',
  },
  taskbar: {
    question: '你要彻底关闭程序，还是把它最小化到任务栏继续运行？',
    title: '最小化到任务栏',
    detail: '窗口将最小化到任务栏，点任务栏图标即可恢复',
    hint: '当前桌面没有显示托盘图标：选「最小化到托盘」后，窗口将最小化到任务栏，点任务栏图标即可恢复。',
  },
  browser: {
    question: '你要彻底关闭程序，还是让它在后台继续运行？',
    title: '继续运行',
    detail: '浏览器模式没有程序窗口可收起：程序照常运行，本页面保持打开',
    hint: '浏览器模式没有程序窗口和托盘图标：关闭本页面不会退出程序，它在后台照常运行，在启动它的终端按 Ctrl+C 即可退出。这里的选择只对桌面窗口生效。',
  },
};

// 'browser' behind the serve address, known at once; null in the desktop window until the shell answers.
export function knownHideDestination() {
  return inDesktopWindow() ? null : 'browser';
}

// 'tray' where a tray host shows our icon, 'taskbar' where hiding minimises the window, 'browser' in a browser.
// A shell that cannot say is taken to minimise: that promise never leaves the window out of reach.
export async function hideDestination() {
  const known = knownHideDestination();
  if (known) return known;
  try {
    return (await windowControl('hidesTo')) === 'tray' ? 'tray' : 'taskbar';
  } catch {
    return 'taskbar';
  }
}
