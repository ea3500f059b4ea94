// The package's API: what it answers, and what it throws for bad input.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { describe, it } from 'node:test';

import * as hwid from 'quorvel-hwid';
import { createHwid } from '../core.js';
import { moduleBase64 } from '../module.js';
import { identifier, loadVectors, machine, otherWineMachine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const { check, compare, explain, HwidFormatError } = hwid;

// Small hand-made modules, as base64, for what the real one never does.
const name = (text) => [text.length, ...Buffer.from(text, 'ascii')];
const section = (id, content) => [id, content.length, ...content];
const wasmModule = (sections) =>
    Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, ...sections.flat()]).toString('base64');
const MiB = 'W'.repeat(1024 * 1024);

describe('quorvel-hwid', () => {
    it('exports check, compare, explain, ready, HwidFormatError, the licence base\'s four, generateHwid and generateHwidSync and nothing else', () => {
        assert.deepEqual(Object.keys(hwid).sort(), ['HwidFormatError', 'candidateParameters', 'check', 'compare',
            'decideClones', 'decideLookup', 'explain', 'generateHwid', 'generateHwidSync', 'ready', 'storedRows']);
    });

    it('answers with the tool\'s objects', () => {
        assert.deepEqual(check(machine), { schema: 1, valid: true });
        const result = compare(machine, sameMachineNewDisk, { minMatching: 5 });
        assert.equal(result.match, true);
        assert.deepEqual(result.components.map((c) => c.same), [true, false, true, true, true, true]);
        assert.equal(compare(machine, sameMachineNewDisk).match, false, 'the default asks for all six');
        assert.equal(explain(wineMachine).distinguishing, 2);
    });

    it('throws a TypeError for a value that is not a string, naming what it got', () => {
        const cases = [
            [() => check(null), /the identifier must be a string, not null/],
            [() => check(42), /not number/],
            [() => check(undefined), /not undefined/],
            [() => check(new String(machine)), /not object/],
            [() => explain(['WIN']), /not object/],
            [() => compare(null, machine), /the stored identifier must be a string, not null/],
            [() => compare(machine, 7), /the reported identifier must be a string, not number/],
            [() => compare(machine, machine, null), /the options must be an object/],
            [() => compare(machine, machine, { minMatching: '4' }), /minMatching must be a number, not string/],
            [() => compare(machine, machine, { minMatching: null }), /minMatching must be a number, not null/],
            [() => compare(machine, machine, { countPlaceholders: 1 }), /countPlaceholders must be a boolean/],
        ];
        for (const [call, message] of cases) {
            assert.throws(call, (error) => error instanceof TypeError && message.test(error.message) &&
                error.code === 'ERR_HWID_INVALID_TYPE', String(call));
        }
    });

    it('throws the tool\'s RangeError, naming the option, for a minMatching outside 1 to 6, whatever the identifiers', () => {
        for (const minMatching of [0, 7, -1, 4.5, NaN, Infinity, 1e21, -0.5]) {
            assert.throws(() => compare('bad', machine, { minMatching }), {
                name: 'RangeError',
                code: 'ERR_HWID_OUT_OF_RANGE',
                message: `minMatching must be a whole number from 1 to 6, not "${String(minMatching)}"`,
            });
        }
        // -0 is written "0" by String(), as the command line would get it.
        assert.throws(() => compare(machine, machine, { minMatching: -0 }), RangeError);
        for (const minMatching of [1, 2, 3, 4, 5, 6]) {
            assert.equal(compare(machine, machine, { minMatching }).minMatching, minMatching);
        }
    });

    it('throws a HwidFormatError naming the malformed identifier and its first offending byte', () => {
        // The fault as data, beside the message written from it.
        const cases = [
            { call: () => compare(machine.slice(0, 127), machine), argument: 'STORED', kind: 'wrong-length',
                offset: 127, character: null, field: 0, byteLength: 127 },
            { call: () => compare(machine, `${machine}\n`), argument: 'REPORTED', kind: 'wrong-length', offset: 128,
                character: '\n', field: 0, byteLength: 129 },
            { call: () => compare('', ''), argument: 'STORED', kind: 'wrong-length', offset: 0, character: null,
                field: 0, byteLength: 0 },
            { call: () => compare(machine, `${machine.slice(0, 50)}x${machine.slice(51)}`), argument: 'REPORTED',
                kind: 'non-digit', offset: 50, character: 'x', field: 3, byteLength: 128 },
            { call: () => explain(`WIN${'é'}${machine.slice(4)}`), argument: 'ID', kind: 'non-digit', offset: 3,
                character: 'é', field: 1, byteLength: 129 },
            { call: () => explain(`W\u{1F600}`), argument: 'ID', kind: 'wrong-tag', offset: 1, character: '\u{1F600}',
                field: 0, byteLength: 5 },
            { call: () => explain(`${machine.slice(0, 23)} ${machine.slice(24)}`), argument: 'ID',
                kind: 'missing-separator', offset: 23, character: ' ', field: 2, byteLength: 128 },
            // Cut before it goes into the module, between no pair of units.
            { call: () => compare(machine, `${machine.slice(0, 127)}1\u{1F600}${'0'.repeat(5000)}`),
                argument: 'REPORTED', kind: 'wrong-length', offset: 128, character: '\u{1F600}', field: 0,
                byteLength: 5132 },
        ];
        for (const { call, ...fault } of cases) {
            assert.throws(call, (error) => {
                assert.ok(error instanceof HwidFormatError && error instanceof Error);
                assert.equal(error.name, 'HwidFormatError');
                assert.equal(error.code, 'ERR_HWID_MALFORMED');
                // Named as the hwid tool names it.
                assert.ok(error.message.startsWith(`${fault.argument} is not a hardware identifier: `), error.message);
                const { argument, kind, offset, character, field, byteLength } = error;
                assert.deepEqual({ argument, kind, offset, character, field, byteLength }, fault, error.message);
                return true;
            });
        }
    });

    it('takes text outside ASCII as UTF-8 bytes, as the tool takes its arguments', () => {
        // "é" is two bytes: 128 bytes in all, with a non-digit at offset 3.
        const accented = `WIN\u00e9${machine.slice(5)}`;
        assert.equal(accented.length, 127);
        assert.deepEqual(check(accented), {
            schema: 1,
            valid: false,
            error: 'ID is not a hardware identifier: a non-digit in field 1 (motherboard serial number) at offset 3',
        });
        const cases = ['\u{1F600}'.repeat(32), '\uD800'.repeat(43), `${machine.slice(0, 127)}\u0660`, '\0'.repeat(128)];
        for (const text of cases) {
            assert.equal(check(text).valid, false);
            assert.throws(() => explain(text), /^HwidFormatError: ID is not a hardware identifier: /);
        }
    });

    it('answers a 1 MiB string at once, and the next call as before', () => {
        assert.deepEqual(check(MiB), {
            schema: 1,
            valid: false,
            error: 'ID is not a hardware identifier: the tag is not "WIN" at offset 1',
        });
        const long = machine + '0'.repeat(1024 * 1024);
        assert.equal(check(long).error,
            `ID is not a hardware identifier: wrong length: ${long.length} bytes, not 128 (extra bytes begin at offset 128)`);
        assert.throws(() => compare(machine, long), { message: /wrong length: 1048704 bytes/ });
        assert.throws(() => explain(MiB), { message: /the tag is not "WIN"/ });
        assert.equal(compare(machine, machine).match, true);
    });

    it('refuses a module that needs more than the three stubbed WASI calls', async () => {
        const module = wasmModule([
            section(1, [1, 0x60, 0, 0]), // one type: no arguments, no result
            section(2, [1, ...name('env'), ...name('clock'), 0, 0]), // import env.clock of that type
        ]);
        const refusing = createHwid(module);
        for (let call = 0; call < 2; ++call) {
            assert.throws(() => refusing.check(machine), {
                code: 'ERR_HWID_MODULE_UNAVAILABLE', message: 'the hwid module imports env.clock, which nothing provides',
            });
        }
        await assert.rejects(refusing.ready(), { code: 'ERR_HWID_MODULE_UNAVAILABLE' });
    });

    it('turns a fault inside the module into an Error, and the next call gets a new instance', async () => {
        // A module whose check traps: memory, _initialize, an input area at
        // 1024, results at 2048, and quorvel_hwid_check that runs
        // "unreachable".
        const module = wasmModule([
            section(1, [4, 0x60, 0, 0, 0x60, 1, 0x7f, 1, 0x7f, 0x60, 2, 0x7f, 0x7f, 1, 0x7f, 0x60, 0, 1, 0x7f]),
            section(3, [4, 0, 1, 2, 3]),
            section(5, [1, 0, 1]),
            section(7, [5, ...name('memory'), 2, 0, ...name('_initialize'), 0, 0,
                ...name('quorvel_hwid_input'), 0, 1, ...name('quorvel_hwid_check'), 0, 2,
                ...name('quorvel_hwid_result'), 0, 3]),
            section(10, [4, 2, 0, 0x0b, 5, 0, 0x41, 0x80, 0x08, 0x0b, 3, 0, 0x00, 0x0b, 5, 0, 0x41, 0x80, 0x10, 0x0b]),
        ]);
        const trapping = createHwid(module);
        for (let call = 0; call < 2; ++call) {
            assert.throws(() => trapping.check('WIN'), (error) => {
                assert.match(error.message, /^the hwid module failed: /);
                assert.equal(error.code, 'ERR_HWID_MODULE_FAULT');
                assert.ok(error.cause instanceof WebAssembly.RuntimeError);
                return true;
            });
        }
    });

    it('does not trim: a pasted line end is a malformed identifier', () => {
        assert.equal(check(` ${machine}`).valid, false);
        assert.equal(check(`${machine}\r\n`).valid, false);
    });

    it('compiles nothing at import: bytes that are no module fail at the call, saying why and no more', async () => {
        const broken = createHwid(Buffer.from('not wasm').toString('base64'));
        assert.throws(() => broken.compare(machine, machine), (error) => {
            assert.equal(error.code, 'ERR_HWID_MODULE_UNAVAILABLE');
            assert.match(error.message, /^the hwid module cannot be loaded here \(WebAssembly\.Module\(\): .+\)\.$/);
            // No policy refused anything: no advice about one.
            assert.doesNotMatch(error.message, /Content-Security-Policy|wasm-unsafe-eval|workerd/);
            assert.ok(error.cause instanceof WebAssembly.CompileError);
            return true;
        });
        await assert.rejects(broken.ready(), { code: 'ERR_HWID_MODULE_UNAVAILABLE' });
        const real = createHwid(moduleBase64);
        await real.ready();
        assert.equal(real.compare(machine, machine).match, true);
    });

    it('decodes the module with what the runtime has: atob where there is no Buffer', () => {
        const { Buffer: buffer } = globalThis;
        delete globalThis.Buffer;
        try {
            const plain = createHwid(moduleBase64);
            assert.deepEqual(plain.compare(machine, sameMachineNewDisk, { minMatching: 5 }),
                compare(machine, sameMachineNewDisk, { minMatching: 5 }));
        } finally {
            globalThis.Buffer = buffer;
        }
    });

    it('reads options from the object itself: a polluted Object.prototype changes no verdict', () => {
        const another = identifier('None', 'WINEHDISK', 'AMD EPYC 7B13', '12345-oem-0000001-54321', '', '00:00:00:00:00:01');
        const before = [compare(machine, sameMachineNewDisk), compare(wineMachine, otherWineMachine),
            compare(wineMachine, another), compare(machine, sameMachineNewDisk, {})];
        const vectors = loadVectors().filter((v) => v.command === 'compare' && v.expect && v.options === undefined);
        Object.prototype.minMatching = 1;
        Object.prototype.countPlaceholders = true;
        try {
            const after = [compare(machine, sameMachineNewDisk), compare(wineMachine, otherWineMachine),
                compare(wineMachine, another), compare(machine, sameMachineNewDisk, {})];
            assert.deepEqual(after, before);
            assert.deepEqual(after.map((r) => r.match), [false, false, false, false]);
            for (const vector of vectors) {
                assert.deepEqual(compare(vector.stored, vector.reported), vector.expect, vector.name);
            }
        } finally {
            delete Object.prototype.minMatching;
            delete Object.prototype.countPlaceholders;
        }
        // An own option, even one with a getter, is still read.
        assert.equal(compare(machine, sameMachineNewDisk, { get minMatching() { return 5; } }).match, true);
    });

    it('a thousand stack overflows inside the module, then a valid call answers', () => {
        // In a process of its own: where the stack runs out depends on how
        // far its code has been optimised, and only a fresh one runs out
        // inside the module often. Deep down the stack, each frame on the
        // way back up asks once, until one has stack enough.
        const script = `
import { createHwid } from ${JSON.stringify(new URL('../core.js', import.meta.url).href)};
import { moduleBase64 } from ${JSON.stringify(new URL('../module.js', import.meta.url).href)};
const [stored, reported] = ${JSON.stringify([machine, sameMachineNewDisk])};
const inside = createHwid(moduleBase64);
let overflows = 0;
let rounds = 0;
function descend(depth) {
    try {
        if (descend(depth + 1)) {
            return true;
        }
    } catch {
        // the stack ran out below here
    }
    try {
        inside.compare(stored, reported, { minMatching: 5 });
        return true;
    } catch (error) {
        if (error.code === 'ERR_HWID_MODULE_FAULT' && error.cause instanceof RangeError) {
            ++overflows;
        }
        return false;
    }
}
while (overflows < 1000 && rounds < 2000) {
    ++rounds;
    descend(0);
}
console.log(JSON.stringify({ overflows, rounds, after: inside.compare(stored, reported, { minMatching: 5 }) }));
`;
        const { status, stdout, stderr } = spawnSync(process.execPath, ['--input-type=module', '-e', script],
            { encoding: 'utf8' });
        assert.equal(status, 0, stderr);
        const { overflows, rounds, after } = JSON.parse(stdout);
        console.log(`${overflows} stack overflows inside the module in ${rounds} descents`);
        assert.ok(overflows >= 1000, `only ${overflows} overflows inside the module`);
        assert.deepEqual(after, compare(machine, sameMachineNewDisk, { minMatching: 5 }));
    });

    it('answers an argument longer than any identifier without copying it into the module', () => {
        const inside = createHwid(moduleBase64);
        inside.compare(machine, machine);
        const before = inside.memoryBytes();
        const huge = machine + '0'.repeat(300 * 1000 * 1000 - machine.length);
        assert.throws(() => inside.compare(machine, huge), {
            code: 'ERR_HWID_MALFORMED', argument: 'REPORTED', offset: 128, byteLength: 300000000,
            message: 'REPORTED is not a hardware identifier: wrong length: 300000000 bytes, not 128 (extra bytes begin at offset 128)',
        });
        assert.equal(inside.check(huge).error,
            'ID is not a hardware identifier: wrong length: 300000000 bytes, not 128 (extra bytes begin at offset 128)');
        assert.throws(() => inside.explain(`x${huge}`), { message: /the tag is not "WIN" at offset 0$/ });
        assert.equal(inside.memoryBytes(), before, 'the module memory grew');
    });

    it('answers a long argument as the tool does, with its length in UTF-8', () => {
        // Over the length that is cut, with text outside ASCII, lone
        // surrogates and a surrogate pair split where the cut falls.
        const cases = [
            `${machine}${'0'.repeat(4000)}`, `${machine}${'é'.repeat(5000)}`, `${machine}${'\u{1F600}'.repeat(3000)}`,
            `${machine}${'\u{1F600}'.repeat(2100)}`, `${machine.slice(0, 127)}\u{1F600}${'0'.repeat(5000)}`,
            `${machine.slice(0, 60)}x${'0'.repeat(5000)}`, '\uD800'.repeat(4097), `WIN${'\u00e9'.repeat(4200)}`,
            '0'.repeat(4097), `${machine}\uD83D`.padEnd(4097, '\uDE00'),
        ];
        const hwidTool = process.env.QUORVEL_NATIVE_HWID;
        const native = hwidTool && existsSync(hwidTool);
        for (const text of cases) {
            const got = check(text);
            assert.equal(got.valid, false);
            if (got.error.includes('wrong length')) {
                assert.match(got.error, new RegExp(`wrong length: ${Buffer.byteLength(text)} bytes`));
            }
            assert.throws(() => compare(machine, text), (error) =>
                error.message === got.error.replace(/^ID /, 'REPORTED ') &&
                error.argument === 'REPORTED' && error.code === 'ERR_HWID_MALFORMED');
            if (native) {
                // The tool gets the same bytes: Node writes a lone surrogate as U+FFFD.
                const run = spawnSync(hwidTool, ['check', text, '--json'], { encoding: 'utf8' });
                assert.deepEqual(got, JSON.parse(run.stdout), text.slice(0, 140));
            }
        }
    });
});
