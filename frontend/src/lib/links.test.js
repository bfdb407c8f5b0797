import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../api/commands.js', () => ({
  openOfficialSiteCommand: vi.fn(),
  openExternalUrlCommand: vi.fn(),
}));

const api = await import('../api/commands.js');
const { readConfig } = await import('./config.js');
const { copyText } = await import('./clipboard.js');

async function freshLinks(siteBase) {
  vi.resetModules();
  window.__ORVELLE_CONFIG__ = { siteBase };
  return import('./links.js');
}

let opened;
beforeEach(() => {
  vi.clearAllMocks();
  opened = vi.spyOn(window, 'open').mockImplementation(() => null);
  delete window.__ORVELLE__;
});
afterEach(() => {
  vi.restoreAllMocks();
  delete window.__ORVELLE_CONFIG__;
  delete window.__ORVELLE__;
});

describe('link openers', () => {
  const url = 'https://zkillboard.com/kill/1/';
  it.each([
    ['inside the program: through the back end', true, null, 1, 0],
    ['inside the program, refused: a new tab', true, '不允许打开该站点：x', 1, 1],
    ['in a plain browser: a new tab only', false, null, 0, 1],
  ])('%s', async (_name, shell, refusal, commands, tabs) => {
    if (shell) window.__ORVELLE__ = { base: '', key: 'k' };
    if (refusal) api.openExternalUrlCommand.mockRejectedValueOnce(refusal);
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { openExternalUrl } = await freshLinks('');
    expect(await openExternalUrl(url)).toBe(true);
    expect(api.openExternalUrlCommand).toHaveBeenCalledTimes(commands);
    if (commands) expect(api.openExternalUrlCommand).toHaveBeenCalledWith(url);
    expect(opened).toHaveBeenCalledTimes(tabs);
    if (tabs) expect(opened).toHaveBeenCalledWith(url, '_blank', 'noopener,noreferrer');
  });

  it.each([
    ['with a configured site', 'https://orvelle.example/', true, 'https://orvelle.example/'],
    ['without one nothing opens', '', false, null],
  ])('the official site in a plain browser, %s', async (_name, siteBase, result, tab) => {
    const { openOfficialSite } = await freshLinks(siteBase);
    expect(await openOfficialSite()).toBe(result);
    expect(api.openOfficialSiteCommand).not.toHaveBeenCalled();
    if (tab) expect(opened).toHaveBeenCalledWith(tab, '_blank', 'noopener,noreferrer');
    else expect(opened).not.toHaveBeenCalled();
  });
});

describe('the official site', () => {
  it.each([
    ['an address given: the 官网 buttons show', 'https://orvelle.example/', true],
    ['no address (the default): they are left out', '', false],
    ['no page settings at all: left out', undefined, false],
  ])('%s', async (_name, siteBase, shown) => {
    const { officialSiteSet } = await freshLinks(siteBase);
    expect(officialSiteSet).toBe(shown);
  });
});

describe('page settings', () => {
  it.each([
    ['nothing given: the public defaults', undefined, { imageBase: 'https://images.evetech.net', siteBase: '', serenityKbBase: 'https://kb.ceve-market.org', updateConfigured: false, version: '0.36.7' }],
    ['given values, trailing slashes dropped', { imageBase: 'http://127.0.0.1:9/img/', siteBase: 'https://o.example/', serenityKbBase: 'http://127.0.0.1:8', updateConfigured: true, version: '0.37.1' },
      { imageBase: 'http://127.0.0.1:9/img', siteBase: 'https://o.example', serenityKbBase: 'http://127.0.0.1:8', updateConfigured: true, version: '0.37.1' }],
    ['values of the wrong type are passed over', { imageBase: 5, updateConfigured: 'yes' }, { imageBase: 'https://images.evetech.net', updateConfigured: false }],
    // A program without the fitting engine's data says so: the page then asks for none of it unasked.
    ['no engine data', { engineData: false }, { engineData: false }],
    ['engine data by default', {}, { engineData: true }],
  ])('%s', (_name, given, expected) => {
    expect(readConfig(given)).toMatchObject(expected);
  });
});

describe('copyText', () => {
  afterEach(() => {
    delete document.execCommand;
  });

  it('uses the clipboard when it is there', async () => {
    const writeText = vi.fn(async () => {});
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText });
    expect(await copyText('吉他 4-4')).toBe(true);
    expect(writeText).toHaveBeenCalledWith('吉他 4-4');
  });

  it.each([
    ['falls back to the copy command when the clipboard refuses', true, true],
    ['reports a copy command that fails', false, false],
  ])('%s', async (_name, commandWorks, result) => {
    vi.spyOn(navigator, 'clipboard', 'get').mockReturnValue({ writeText: vi.fn(async () => Promise.reject(new Error('denied'))) });
    let copied = null;
    document.execCommand = vi.fn(() => {
      copied = document.querySelector('textarea')?.value ?? null;
      return commandWorks;
    });
    expect(await copyText('三钛合金 x100')).toBe(result);
    expect(copied).toBe('三钛合金 x100');
    expect(document.querySelector('textarea')).toBeNull();
  });
});
