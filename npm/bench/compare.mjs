// What importing the package and a compare through it cost, beside the cost
// of spawning the native hwid program for one: node bench/compare.mjs
// [--calls N] [--spawns N] [--imports N] [--hwid PATH]. Prints figures;
// passes or fails nothing.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { performance } from 'node:perf_hooks';
import { parseArgs } from 'node:util';

import { machine, sameMachineNewDisk } from '../test/fixtures.js';

const { values } = parseArgs({
    options: {
        calls: { type: 'string', default: '100000' },
        spawns: { type: 'string', default: '50' },
        imports: { type: 'string', default: '20' },
        hwid: { type: 'string', default: '' },
        'child-import': { type: 'string' },
    },
});

// In a process of its own, once the module loader has run: how long one
// import takes, of the package or of an empty module for comparison.
if (values['child-import']) {
    await import('data:text/javascript,export default 0');
    const start = performance.now();
    await import(values['child-import']);
    console.log(performance.now() - start);
    process.exit(0);
}

const calls = Number(values.calls);
const spawns = Number(values.spawns);
const imports = Number(values.imports);
if (!(calls > 0) || !(spawns > 0) || !(imports > 0)) {
    console.error('usage: node bench/compare.mjs [--calls N] [--spawns N] [--imports N] [--hwid PATH]');
    process.exit(2);
}

function median(samples) {
    const sorted = [...samples].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)];
}

function importTime(specifier) {
    const run = spawnSync(process.execPath, [fileURLToPath(import.meta.url), '--child-import', specifier],
        { encoding: 'utf8' });
    if (run.status !== 0) {
        console.error(run.stderr);
        process.exit(1);
    }
    return Number(run.stdout);
}
// By name (Node's resolution of a package included), the entry by its path,
// and an empty module file by its path: the package's own cost is the
// difference of the last two.
const folder = mkdtempSync(join(tmpdir(), 'quorvel-hwid-bench-'));
const empty = join(folder, 'empty.mjs');
writeFileSync(empty, 'export const nothing = 0;\n');
const entry = fileURLToPath(new URL('../index.js', import.meta.url));
const importing = { name: [], entry: [], empty: [] };
for (let i = 0; i < imports; ++i) {
    importing.name.push(importTime('quorvel-hwid'));
    importing.entry.push(importTime(entry));
    importing.empty.push(importTime(empty));
}
rmSync(folder, { recursive: true, force: true });

// Importing does no work; the first call compiles and instantiates the
// module.
const { compare } = await import('quorvel-hwid');
const firstStart = performance.now();
compare(machine, sameMachineNewDisk);
const first = performance.now() - firstStart;

// Rounds of a thousand calls (or fewer), so that the median is of many.
const round = Math.min(1000, calls);
const perCall = [];
let matches = 0;
for (let done = 0; done < calls; done += round) {
    const start = performance.now();
    for (let i = 0; i < round; ++i) {
        matches += compare(machine, sameMachineNewDisk, { minMatching: 5 }).match ? 1 : 0;
    }
    perCall.push(((performance.now() - start) * 1000) / round);
}
console.log(`import: by name ${median(importing.name).toFixed(2)} ms, index.js by path ` +
    `${median(importing.entry).toFixed(2)} ms, an empty module by path ${median(importing.empty).toFixed(2)} ms ` +
    `(medians of ${imports} processes)`);
console.log(`first call (module compiled and instantiated): ${first.toFixed(1)} ms`);
console.log(`package compare (with its JSON object): ${median(perCall).toFixed(1)} µs per call, ` +
    `median of ${perCall.length} rounds of ${round} (${matches} matches)`);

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
    console.log(`native hwid compare --json, spawned: ${median(times).toFixed(2)} ms per run, median of ${spawns}`);
} else {
    console.log(`native hwid: not measured (${values.hwid || 'no --hwid'} not found)`);
}
