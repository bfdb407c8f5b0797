// Where a type's picture comes from: the public image server, and when it fails a drawn glyph of the type's
// category. The program carries no type pictures of its own, so asking it first would only add a 404 per icon.

export function iconCandidates(typeId, kind, size, imageBase) {
  const id = Number(typeId);
  if (!Number.isInteger(id) || id <= 0) return [];
  const server = (path) => `${imageBase}/types/${id}/${path}`;
  if (kind === 'bp') return [server(`bp?size=${size <= 64 ? 64 : 128}`)];
  if (kind === 'render') return [server('render?size=256')];
  return [server(`icon?size=${size <= 32 ? 32 : size <= 64 ? 64 : 128}`)];
}

const QUIET = 'rgba(130, 184, 201, 0.55)';

const GLYPHS = {
  6: ['M12 2.5 L21 20.5 L12 16.5 L3 20.5 Z', 'rgba(103, 215, 232, 0.78)'],
  7: ['M4 5h16v14H4z M8 9h8 M8 13h5', 'rgba(140, 178, 198, 0.72)'],
  8: ['M12 2.5 L16.5 10.5 L16.5 21 L7.5 21 L7.5 10.5 Z', 'rgba(226, 176, 96, 0.72)'],
  9: ['M6 3h9l4 4v14H6z M15 3v4h4 M9 12h7 M9 16h7', 'rgba(120, 190, 235, 0.72)'],
  18: ['M6 6h4.5v4.5H6z M13.5 6H18v4.5h-4.5z M6 13.5h4.5V18H6z M13.5 13.5H18V18h-4.5z', 'rgba(120, 214, 160, 0.72)'],
  20: ['M9 2.5h6v3.5h3.5v12H5.5v-12H9z M9 12h6 M9 15h6', 'rgba(214, 196, 120, 0.72)'],
  87: ['M12 3 L13.8 11.5 L21.5 15.5 L14.5 14 L12 21.5 L9.5 14 L2.5 15.5 L10.2 11.5 Z', 'rgba(226, 176, 96, 0.72)'],
  4: ['M4 8l8-4 8 4-8 4z M4 12l8 4 8-4 M4 16l8 4 8-4', QUIET],
  5: ['M4 7h16v12H4z M4 7l2-3h12l2 3 M9 7v12', QUIET],
  16: ['M12 3l7 4v10l-7 4-7-4V7z M12 8v8', QUIET],
  32: ['M5 5h14v14H5z M9 9h6v6H9z', QUIET],
};
const DEFAULT_GLYPH = ['M12 2.5 L21.5 12 L12 21.5 L2.5 12 Z', QUIET];

export function glyphFor(category) {
  const [path, color] = GLYPHS[category] ?? DEFAULT_GLYPH;
  return { path, color };
}
