// Links leave the program through the back end, which only opens the hosts it allows. Outside the
// program (a plain browser on the serve address) or when the back end refuses, a new tab does the job.
import { openExternalUrlCommand, openOfficialSiteCommand } from '../api/commands.js';
import { officialSiteUrl } from './config.js';

function insideShell() {
  return typeof window !== 'undefined' && !!window.__ORVELLE__;
}

function openTab(url) {
  if (!url) return false;
  try {
    window.open(url, '_blank', 'noopener,noreferrer');
    return true;
  } catch {
    return false;
  }
}

// Without a site address (the default build) there is nothing to open: the 官网 buttons are left out.
export const officialSiteSet = officialSiteUrl() !== '';

export async function openOfficialSite() {
  if (insideShell()) {
    try {
      await openOfficialSiteCommand();
      return true;
    } catch (err) {
      console.warn('[link] 打开官网失败：', err);
    }
  }
  return openTab(officialSiteUrl());
}

export async function openExternalUrl(url) {
  if (insideShell()) {
    try {
      await openExternalUrlCommand(url);
      return true;
    } catch (err) {
      console.warn('[link] 打开链接失败：', err);
    }
  }
  return openTab(url);
}
