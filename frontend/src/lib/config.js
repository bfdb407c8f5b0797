// Settings the page needs from the program: the image server, the product's site, the Serenity
// killboard page, the update endpoint, the program's version and whether it has the fitting engine's data. The program hands them over as
// window.__ORVELLE_CONFIG__ (a small script it serves beside the page); a page opened without it
// falls back to the public defaults.
import { ref } from 'vue';

const DEFAULTS = {
  version: '0.36.7',
  imageBase: 'https://images.evetech.net',
  siteBase: '',
  serenityKbBase: 'https://kb.ceve-market.org',
  updateConfigured: false,
  // Whether the program has the fitting engine's data files to serve.
  engineData: true,
};

function trimSlash(text) {
  return String(text ?? '').replace(/\/+$/, '');
}

export function readConfig(source = typeof window !== 'undefined' ? window.__ORVELLE_CONFIG__ : undefined) {
  const given = source && typeof source === 'object' ? source : {};
  const pick = (key) => (typeof given[key] === typeof DEFAULTS[key] ? given[key] : DEFAULTS[key]);
  return {
    version: pick('version') || DEFAULTS.version,
    imageBase: trimSlash(pick('imageBase')) || DEFAULTS.imageBase,
    siteBase: trimSlash(pick('siteBase')),
    serenityKbBase: trimSlash(pick('serenityKbBase')) || DEFAULTS.serenityKbBase,
    updateConfigured: pick('updateConfigured'),
    engineData: pick('engineData'),
  };
}

export const config = readConfig();

// The version the page was built with, replaced once by the one the program reports.
export const appVersion = ref(DEFAULTS.version);
if (config.version) appVersion.value = config.version;

export function officialSiteUrl() {
  return config.siteBase ? `${config.siteBase}/` : '';
}

export function serenityKbUrl() {
  return `${config.serenityKbBase}/`;
}
