// The package's API: what it answers, and what it throws for bad input.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import * as hwid from 'quorvel-hwid';
import { createHwid } from '../core.js';
import { machine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const { check, compare, explain } = hwid;

// Small hand-made modules, as base64, for what the real one never does.
const name = (text) => [text.length, ...Buffer.from(text, 'ascii')];
const section = (id, content) => [id, content.length, ...content];
const wasmModule = (sections) =>
    Buffer.from([0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00, ...sections.flat()]).toString('base64');
const MiB = 'W'.repeat(1024 * 1024);

describe('quorvel-hwid', () => {
    it('exports check, compare and explain and nothing else', () => {
        assert.deepEqual(Object.keys(hwid).sort(), ['check', 'compare', 'explain']);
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
            assert.throws(call, (error) => error instanceof TypeError && message.test(error.message), String(call));
        }
    });

    it('throws the tool\'s RangeError for a minMatching outside 1 to 6, whatever the identifiers', () => {
        for (const minMatching of [0, 7, -1, 4.5, NaN, Infinity, 1e21, -0.5]) {
            assert.throws(() => compare('bad', machine, { minMatching }), {
                name: 'RangeError',
                message: `--min-matching must be a whole number from 1 to 6, not "${String(minMatching)}"`,
            });
        }
        // -0 is written "0" by String(), as the command line would get it.
        assert.throws(() => compare(machine, machine, { minMatching: -0 }), RangeError);
        for (const minMatching of [1, 2, 3, 4, 5, 6]) {
            assert.equal(compare(machine, machine, { minMatching }).minMatching, minMatching);
        }
    });

    it('throws an Error naming the malformed identifier and its first offending byte', () => {
        const cases = [
            { call: () => compare(machine.slice(0, 127), machine), argument: 'stored', offset: 127 },
            { call: () => compare(machine, `${machine}\n`), argument: 'reported', offset: 128 },
            { call: () => compare('', ''), argument: 'stored', offset: 0 },
            { call: () => explain(`WIN${'x'}${machine.slice(4)}`), argument: 'identifier', offset: 3 },
        ];
        for (const { call, argument, offset } of cases) {
            assert.throws(call, (error) => {
                assert.equal(Object.getPrototypeOf(error), Error.prototype, 'a plain Error');
                assert.match(error.message, /^not a hardware identifier: /);
                assert.equal(error.argument, argument);
                assert.equal(error.offset, offset);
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
            error: 'not a hardware identifier: a non-digit in field 1 (motherboard serial number) at offset 3',
        });
        const cases = ['\u{1F600}'.repeat(32), '\uD800'.repeat(43), `${machine.slice(0, 127)}\u0660`, '\0'.repeat(128)];
        for (const text of cases) {
            assert.equal(check(text).valid, false);
            assert.throws(() => explain(text), /^Error: not a hardware identifier: /);
        }
    });

    it('answers a 1 MiB string at once, and the next call as before', () => {
        assert.deepEqual(check(MiB), {
            schema: 1,
            valid: false,
            error: 'not a hardware identifier: the tag is not "WIN" at offset 1',
        });
        const long = machine + '0'.repeat(1024 * 1024);
        assert.equal(check(long).error,
            `not a hardware identifier: wrong length: ${long.length} bytes, not 128 (extra bytes begin at offset 128)`);
        assert.throws(() => compare(machine, long), { message: /wrong length: 1048704 bytes/ });
        assert.throws(() => explain(MiB), { message: /the tag is not "WIN"/ });
        assert.equal(compare(machine, machine).match, true);
    });

    it('refuses a module that needs more than the three stubbed WASI calls', async () => {
        const module = wasmModule([
            section(1, [1, 0x60, 0, 0]), // one type: no arguments, no result
            section(2, [1, ...name('env'), ...name('clock'), 0, 0]), // import env.clock of that type
        ]);
        await assert.rejects(createHwid(module), { message: 'the hwid module imports env.clock, which nothing provides' });
    });

    it('turns a fault inside the module into an Error, and the next call gets a new instance', async () => {
        // A module whose check traps: memory, _initialize, an input area at
        // 1024, and quorvel_hwid_check that runs "unreachable".
        const module = wasmModule([
            section(1, [3, 0x60, 0, 0, 0x60, 1, 0x7f, 1, 0x7f, 0x60, 2, 0x7f, 0x7f, 1, 0x7f]),
            section(3, [3, 0, 1, 2]),
            section(5, [1, 0, 1]),
            section(7, [4, ...name('memory'), 2, 0, ...name('_initialize'), 0, 0,
                ...name('quorvel_hwid_input'), 0, 1, ...name('quorvel_hwid_check'), 0, 2]),
            section(10, [3, 2, 0, 0x0b, 5, 0, 0x41, 0x80, 0x08, 0x0b, 3, 0, 0x00, 0x0b]),
        ]);
        const trapping = await createHwid(module);
        for (let call = 0; call < 2; ++call) {
            assert.throws(() => trapping.check('WIN'), (error) => {
                assert.match(error.message, /^the hwid module failed: /);
                assert.ok(error.cause instanceof WebAssembly.RuntimeError);
                return true;
            });
        }
    });

    it('does not trim: a pasted line end is a malformed identifier', () => {
        assert.equal(check(` ${machine}`).valid, false);
        assert.equal(check(`${machine}\r\n`).valid, false);
    });
});
