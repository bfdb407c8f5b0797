// Reading the export's big YAML files without building one object tree for the
// whole file: types.yaml alone is 136 MB. Every big file of the export is a
// block-style mapping (or list) whose entries start at column 0, so we cut it
// into entries by
// looking at the first byte of each line, skip the entries we don't want
// before any parsing, drop the second-level fields we never read (descriptions
// in eight languages make up most of the bytes), and hand only the rest to
// js-yaml.

import fs from 'node:fs';
import yaml from 'js-yaml';

// Every scalar is read as text and converted by the reader that knows the
// field. The export was written under YAML 1.1 rules, where a system named
// 6E-578 needs no quotes; read under YAML 1.2 it turns into the number 0.
export function parseYaml(text) {
    return yaml.load(text, { schema: yaml.FAILSAFE_SCHEMA });
}

const NL = 0x0a;
const SPACE = 0x20;
const DASH = 0x2d;
const CR = 0x0d;
const BLOCK_SIZE = 8 << 20;

// Calls onLine(buf, start, end) for every line of the file, end exclusive and
// without the line break. The buffer is reused, so a callee that keeps a line
// must copy it.
function forEachLine(path, onLine) {
    const fd = fs.openSync(path, 'r');
    try {
        let buf = Buffer.allocUnsafe(BLOCK_SIZE);
        let carry = 0;  // bytes of an unfinished line at the start of buf
        for (;;) {
            if (carry === buf.length) {  // a line longer than the buffer
                const bigger = Buffer.allocUnsafe(buf.length * 2);
                buf.copy(bigger, 0, 0, carry);
                buf = bigger;
            }
            const n = fs.readSync(fd, buf, carry, buf.length - carry, null);
            const filled = carry + n;
            let start = 0;
            for (;;) {
                const nl = buf.indexOf(NL, start);
                if (nl === -1 || nl >= filled) break;
                let end = nl;
                if (end > start && buf[end - 1] === CR) end--;
                onLine(buf, start, end);
                start = nl + 1;
            }
            if (n === 0) {
                if (start < filled) onLine(buf, start, filled);
                return;
            }
            carry = filled - start;
            buf.copy(buf, 0, start, filled);
        }
    } finally {
        fs.closeSync(fd);
    }
}

// Name of the field a line at indentation `indent` opens, or null when the line
// continues the field before it (deeper indentation, a list item written at
// the field's own indentation, an empty line inside a quoted scalar).
function fieldAt(buf, start, end, indent) {
    for (let i = 0; i < indent; i++) {
        if (start + i >= end || buf[start + i] !== SPACE) return null;
    }
    if (start + indent >= end || !startsKey(buf[start + indent])) return null;
    const colon = buf.indexOf(':', start + indent);
    if (colon === -1 || colon >= end) return null;
    if (colon + 1 < end && buf[colon + 1] !== SPACE) return null;
    return buf.toString('latin1', start + indent, colon);
}

// Whether a line whose first non-blank byte is `c` can open a plain mapping
// key. The emitter of the export sometimes puts the closing quote of a long
// quoted scalar alone at column 0, so a quote never opens a key.
function startsKey(c) {
    return c !== SPACE && c !== DASH && c !== 0x23 /* # */ && c !== 0x27 /* ' */ && c !== 0x22 /* " */;
}

function opensEntry(buf, start, end, list) {
    if (start >= end) return false;
    if (list) return buf[start] === DASH;
    return fieldAt(buf, start, end, 0) !== null;
}

/**
 * Parses the entries of a top-level mapping (or, with `list`, a top-level
 * sequence) one at a time.
 *
 * - `want(header)`: called with the entry's first line ("587:" or
 *   "- itemID: 30000142"); entries it refuses are skipped unparsed.
 * - `keepFields`: names of the second-level fields to keep; null keeps all.
 *   In list mode the field on the header line is always kept.
 * - `onEntry(key, value)`: key is the mapping key as text (list mode: null),
 *   value the parsed entry.
 */
export function readEntries(path, { list = false, want = () => true, keepFields = null, onEntry }) {
    let lines = null;       // kept lines of the current entry, or null when skipping
    let keepingField = true;

    const flush = () => {
        if (lines === null) return;
        const text = lines.join('\n');
        lines = null;
        const doc = parseYaml(text);
        if (list) {
            if (!Array.isArray(doc) || doc.length !== 1) throw new Error(`${path}: unexpected list entry near: ${text.slice(0, 80)}`);
            onEntry(null, doc[0]);
        } else {
            const keys = doc && typeof doc === 'object' ? Object.keys(doc) : [];
            if (keys.length !== 1) throw new Error(`${path}: unexpected entry near: ${text.slice(0, 80)}`);
            onEntry(keys[0], doc[keys[0]]);
        }
    };

    forEachLine(path, (buf, start, end) => {
        if (opensEntry(buf, start, end, list)) {
            flush();
            const header = buf.toString('utf8', start, end);
            if (header === '---' || header === '...') return;
            if (want(header)) {
                lines = [header];
                keepingField = true;
            }
            return;
        }
        if (lines === null) return;
        if (keepFields !== null) {
            const field = fieldAt(buf, start, end, 2);
            if (field !== null) keepingField = keepFields.has(field);
        }
        if (keepingField) lines.push(buf.toString('utf8', start, end));
    });
    flush();
}

// Integer key of a mapping entry's header line ("587:" → 587), NaN otherwise.
export function headerKey(header) {
    const colon = header.indexOf(':');
    return colon > 0 ? Number(header.slice(0, colon)) : NaN;
}

/**
 * Parses only the named top-level fields of a small-to-medium YAML file that
 * is already in memory (a solar system file is mostly planets and moons we
 * never read). Returns an object with the fields found.
 */
export function readTopLevelFields(buf, fields) {
    const out = {};
    for (const field of fields) {
        // A top-level key occurs once, at the start of a line; searching from
        // the end is quicker as the export writes the planets first.
        const needle = Buffer.from(`\n${field}:`);
        let at = buf.lastIndexOf(needle);
        if (at !== -1) at += 1;
        else if (buf.subarray(0, needle.length - 1).equals(needle.subarray(1))) at = 0;
        else continue;
        let end = at;
        for (;;) {
            const nl = buf.indexOf(NL, end);
            if (nl === -1) { end = buf.length; break; }
            end = nl + 1;
            if (end >= buf.length) break;
            const c = buf[end];
            if (c !== SPACE && c !== DASH && c !== NL && c !== CR) break;
        }
        Object.assign(out, parseYaml(buf.toString('utf8', at, end)));
    }
    return out;
}

export function readWhole(path) {
    return parseYaml(fs.readFileSync(path, 'utf8'));
}
