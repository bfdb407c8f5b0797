// node --test tools/embed/
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, mkdirSync, writeFileSync, readFileSync, statSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { brotliDecompressSync } from 'node:zlib';
import { randomBytes } from 'node:crypto';
import { generate, mediaTypeOf, writeIfChanged } from './embed.mjs';

function makeTree(files) {
  const root = mkdtempSync(join(tmpdir(), 'embed-'));
  for (const [path, content] of Object.entries(files)) {
    mkdirSync(dirname(join(root, path)), { recursive: true });
    writeFileSync(join(root, path), content);
  }
  return root;
}

// Reads the generated C++ back the way the compiler would: the table rows and the bytes of each array.
function parseGenerated(source) {
  const unescape = (lit) =>
    lit.replace(/\\([0-7]{3})/g, (_, oct) => String.fromCharCode(parseInt(oct, 8)));
  const arrays = new Map();
  for (const m of source.matchAll(/const unsigned char (file_\d+)\[\] =\s*((?:"[^"]*"\s*)+);/g)) {
    const hex = [...m[2].matchAll(/\\x([0-9a-f]{2})/g)].map((x) => x[1]).join('');
    arrays.set(m[1], Buffer.from(hex, 'hex'));
  }
  const rows = [];
  for (const m of source.matchAll(/\{("(?:[^"\\]|\\.)*"), ("(?:[^"\\]|\\.)*"), (file_\d+), (\d+)u, (\d+)u\},/g)) {
    rows.push({
      path: Buffer.from(unescape(m[1].slice(1, -1)), 'latin1').toString('utf8'),
      mediaType: unescape(m[2].slice(1, -1)),
      data: arrays.get(m[3]),
      size: Number(m[4]),
      originalSize: Number(m[5]),
    });
  }
  return rows;
}

const tree = {
  'index.html': '<!doctype html><title>Orvelle</title>',
  'assets/index-abc.js': 'console.log("舰船");\n'.repeat(500),
  'assets/Z.css': 'body{}',
  'empty.txt': '',
  'datas/sde.dat': randomBytes(70_000),
  'a"quote?.txt': 'q',
  // UTF-16 order puts the astral character first; UTF-8 byte order (what string_view compares) does not.
  '\u{1F600}.svg': '<svg/>',
  '\uFF5E.svg': '<svg/>',
};

test('every file survives the round trip through the generated table, in byte order', () => {
  const root = makeTree(tree);
  try {
    const rows = parseGenerated(generate(root).source);
    const expectedOrder = Object.keys(tree)
      .map((p) => Buffer.from(p, 'utf8'))
      .sort(Buffer.compare)
      .map((b) => b.toString('utf8'));
    assert.deepEqual(rows.map((r) => r.path), expectedOrder);
    for (const row of rows) {
      const original = Buffer.from(tree[row.path]);
      assert.equal(row.size, row.data.length, row.path);
      assert.equal(row.originalSize, original.length, row.path);
      assert.deepEqual(brotliDecompressSync(row.data), original, row.path);
      assert.equal(row.mediaType, mediaTypeOf(row.path), row.path);
    }
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('the output depends on the contents only', () => {
  const first = makeTree(tree);
  const second = makeTree(Object.fromEntries(Object.entries(tree).reverse()));
  try {
    const source = generate(first).source;
    assert.equal(generate(second).source, source);
    assert.ok(!source.includes(first), 'no absolute path in the output');
  } finally {
    rmSync(first, { recursive: true, force: true });
    rmSync(second, { recursive: true, force: true });
  }
});

test('an empty folder still gives a table that compiles to an empty span', () => {
  const root = makeTree({});
  try {
    const { source, files } = generate(root);
    assert.equal(files.length, 0);
    assert.match(source, /embedded_files\(\) \{\s*return \{\};/);
    assert.doesNotMatch(source, /table\[\]/);
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});

test('media types follow the extension, case-insensitively; anything else is octet-stream', () => {
  const cases = [
    ['index.html', 'text/html; charset=utf-8'],
    ['assets/a.js', 'text/javascript; charset=utf-8'],
    ['worker.mjs', 'text/javascript; charset=utf-8'],
    ['assets/A.CSS', 'text/css; charset=utf-8'],
    ['m.json', 'application/json'],
    ['logo.svg', 'image/svg+xml'],
    ['i.png', 'image/png'],
    ['p.jpg', 'image/jpeg'],
    ['p.webp', 'image/webp'],
    ['favicon.ico', 'image/x-icon'],
    ['f.woff', 'font/woff'],
    ['f.woff2', 'font/woff2'],
    ['f.ttf', 'font/ttf'],
    ['zav_dogma_engine_bg.wasm', 'application/wasm'],
    ['datas/names.dat', 'application/octet-stream'],
    ['LICENSE', 'application/octet-stream'],
    ['archive.js.gz', 'application/octet-stream'],
  ];
  for (const [path, type] of cases) assert.equal(mediaTypeOf(path), type, path);
});

test('an unchanged table is not rewritten, so the build does not recompile it', () => {
  const root = mkdtempSync(join(tmpdir(), 'embed-out-'));
  const out = join(root, 'nested', 'table.cpp');
  try {
    assert.equal(writeIfChanged(out, 'one'), true);
    const before = statSync(out).mtimeMs;
    assert.equal(writeIfChanged(out, 'one'), false);
    assert.equal(statSync(out).mtimeMs, before);
    assert.equal(writeIfChanged(out, 'two'), true);
    assert.equal(readFileSync(out, 'utf8'), 'two');
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
});
