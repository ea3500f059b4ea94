// What the package costs, each figure beside what it is measured against:
// compare per call beside a plain JavaScript loop doing the same work;
// importing the package by name beside importing an empty package by name,
// in fresh processes, one after the other; the first call in a fresh process
// without ready() and after it; and spawning the native hwid program for one
// comparison. node bench/compare.mjs [--calls N] [--spawns N] [--imports N]
// [--hwid PATH]. Prints figures; passes or fails nothing.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { facts } from '../facts.js';
import { machine, sameMachineNewDisk } from '../test/fixtures.js';

const { values } = parseArgs({
    options: {
        calls: { type: 'string', default: '100000' },
        spawns: { type: 'string', default: '50' },
        imports: { type: 'string', default: '20' },
        hwid: { type: 'string', default: '' },
    },
});

function median(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

const calls = Number(values.calls);
const spawns = Number(values.spawns);
const imports = Number(values.imports);
if (!(calls > 0) || !(spawns > 0) || !(imports > 0)) {
    console.error('usage: node bench/compare.mjs [--calls N] [--spawns N] [--imports N] [--hwid PATH]');
    process.exit(2);
}

// A project with the package and an empty package in its node_modules, so
// that both are found by name the same way: each a folder of its own, as npm
// installs a package (a link there would cost the import its resolution).
const project = mkdtempSync(join(tmpdir(), 'quorvel-hwid-bench-'));
const modules = join(project, 'node_modules');
mkdirSync(join(modules, 'empty-package'), { recursive: true });
writeFileSync(join(modules, 'empty-package', 'package.json'),
    JSON.stringify({ name: 'empty-package', type: 'module', exports: { '.': { import: './index.js' } } }));
writeFileSync(join(modules, 'empty-package', 'index.js'), 'export const nothing = 0;\n');
cpSync(dirname(dirname(fileURLToPath(import.meta.url))), join(modules, 'quorvel-hwid'),
    { recursive: true, filter: (path) => !path.split(sep).includes('node_modules') });
// In a process of its own, from the project, once the module loader has run:
// how long one import by name takes, or the first call, with or without
// ready() before it.
const child = join(project, 'child.mjs');
writeFileSync(child, `import { performance } from 'node:perf_hooks';
const [what, name] = process.argv.slice(2);
const [stored, reported] = ${JSON.stringify([machine, sameMachineNewDisk])};
await import('data:text/javascript,export default 0');
let start = performance.now();
const api = await import(name);
const imported = performance.now() - start;
let readied = 0;
if (what === 'after-ready') {
    start = performance.now();
    await api.ready();
    readied = performance.now() - start;
}
start = performance.now();
if (what !== 'import') {
    api.compare(stored, reported, { minMatching: 5 });
}
console.log(JSON.stringify({ imported, readied, first: performance.now() - start }));
`);

function inChild(what, name) {
    const run = spawnSync(process.execPath, [child, what, name], { encoding: 'utf8', cwd: project });
    if (run.status !== 0) {
        console.error(run.stderr);
        process.exit(1);
    }
    return JSON.parse(run.stdout);
}

// Alternating, so that the machine's load falls on both alike.
const importing = { hwid: [], empty: [] };
const first = { cold: [], ready: [], readied: [] };
for (let i = 0; i < imports; ++i) {
    importing.hwid.push(inChild('import', 'quorvel-hwid').imported);
    importing.empty.push(inChild('import', 'empty-package').imported);
    first.cold.push(inChild('cold', 'quorvel-hwid').first);
    const after = inChild('after-ready', 'quorvel-hwid');
    first.ready.push(after.first);
    first.readied.push(after.readied);
}
rmSync(project, { recursive: true, force: true });

// The same rules in plain JavaScript: reading both identifiers, classifying
// each stored field against the placeholders' fields (made once), deciding,
// and building the same object. It must give the package's answer.
function fnvField(text) {
    let digest = 0xcbf29ce484222325n;
    for (const byte of new TextEncoder().encode(text)) {
        digest = ((digest ^ BigInt(byte)) * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return digest.toString().padEnd(facts.fieldWidth, '0');
}
const placeholderFields = new Map(facts.placeholders.map((text) => [fnvField(text), text]));
const emptyField = fnvField('');
const processorRow = facts.components.findIndex((c) => c.key === 'processor');
function fields(id) {
    if (id.length !== facts.hwidLength || !id.startsWith(facts.tag)) {
        return null;
    }
    const out = [];
    for (let row = 0; row < facts.componentCount; ++row) {
        const start = facts.tag.length + row * (facts.fieldWidth + 1);
        const field = id.slice(start, start + facts.fieldWidth);
        if (!/^[0-9]+$/.test(field) || (row > 0 && id[start - 1] !== facts.separator)) {
            return null;
        }
        out.push(field);
    }
    return out;
}
function plainCompare(stored, reported, { minMatching = facts.minMatching.default, countPlaceholders = false } = {}) {
    const s = fields(stored);
    const r = fields(reported);
    let counted = 0;
    let matching = 0;
    let otherCounted = false;
    let otherAgrees = false;
    const components = facts.components.map(({ key, name }, row) => {
        const placeholder = placeholderFields.get(s[row]);
        const status = s[row] === emptyField ? 'not-reported' : placeholder !== undefined ? 'placeholder'
            : 'distinguishing';
        const same = s[row] === r[row];
        const isCounted = countPlaceholders || status === 'distinguishing';
        if (isCounted) {
            ++counted;
            matching += same ? 1 : 0;
            if (row !== processorRow) {
                otherCounted = true;
                otherAgrees = otherAgrees || same;
            }
        }
        const component = { key, name, stored: s[row], reported: r[row], same, status };
        if (status === 'placeholder') {
            component.placeholder = placeholder;
        }
        component.counted = isCounted;
        return component;
    });
    const identical = stored === reported;
    const required = countPlaceholders ? minMatching : Math.min(minMatching, counted);
    const cannotTellApart = !countPlaceholders && !otherCounted;
    const match = countPlaceholders ? matching >= required
        : identical || (!cannotTellApart && otherAgrees && matching >= required);
    return { schema: facts.schema, components, counted, matching, minMatching, required, countPlaceholders, identical,
        cannotTellApart, match };
}

// Rounds of a thousand calls (or fewer), so that the median is of many.
const { compare } = await import('quorvel-hwid');
assert.deepEqual(plainCompare(machine, sameMachineNewDisk, { minMatching: 5 }),
    compare(machine, sameMachineNewDisk, { minMatching: 5 }));
const round = Math.min(1000, calls);
function perCall(work) {
    const rounds = [];
    let matches = 0;
    for (let done = 0; done < calls; done += round) {
        const start = performance.now();
        for (let i = 0; i < round; ++i) {
            matches += work(machine, sameMachineNewDisk, { minMatching: 5 }).match ? 1 : 0;
        }
        rounds.push(((performance.now() - start) * 1000) / round);
    }
    return { us: median(rounds), rounds: rounds.length, matches };
}
// Alternating too.
const timed = { package: [], plain: [] };
for (let i = 0; i < 3; ++i) {
    timed.package.push(perCall(compare).us);
    timed.plain.push(perCall(plainCompare).us);
}

const ms = (samples) => `${median(samples).toFixed(2)} ms`;
console.log(`compare, with its object: the package ${median(timed.package).toFixed(2)} µs per call, ` +
    `plain JavaScript doing the same ${median(timed.plain).toFixed(2)} µs (medians of ${Math.ceil(calls / round)} ` +
    `rounds of ${round} calls, three times each)`);
console.log(`import by name, in a fresh process: quorvel-hwid ${ms(importing.hwid)}, an empty package ` +
    `${ms(importing.empty)}: ${(median(importing.hwid) - median(importing.empty)).toFixed(2)} ms of its own ` +
    `(medians of ${imports} processes each)`);
console.log(`first call in a fresh process: without ready() ${ms(first.cold)} (the module decoded, compiled and ` +
    `instantiated); after ready() ${ms(first.ready)} (ready() itself ${ms(first.readied)}, asynchronous)`);

if (values.hwid && existsSync(values.hwid)) {
    const times = [];
    for (let i = 0; i < spawns; ++i) {
        const start = performance.now();
        const run = spawnSync(values.hwid, ['compare', machine, sameMachineNewDisk, '--min-matching', '5', '--json']);
        times.push(performance.now() - start);
        if (run.status !== 0) {
            console.error(`${values.hwid} exited ${run.status}: ${run.stderr}`);
            process.exit(1);
        }
    }
    console.log(`native hwid compare --json, spawned: ${ms(times)} per run, median of ${spawns}`);
} else {
    console.log(`native hwid: not measured (${values.hwid || 'no --hwid'} not found)`);
}
