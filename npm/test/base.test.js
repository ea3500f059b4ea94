// The common values as compare and explain take them, and the licence
// base's functions on hand-made rows: what they answer and what they refuse.
// The shipped SQL on real databases: tests/base in the project.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';

import { candidateParameters, compare, decideClones, decideLookup, explain, HwidFormatError, storedRows } from 'quorvel-hwid';
import { identifier, machine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const disk = machine.slice(24, 44);
const commonDisk = [{ component: 'disk', field: disk, licences: 31 }];

describe('common values', () => {
    it('are not counted, and say on how many licences they were seen', () => {
        const plain = compare(machine, sameMachineNewDisk, { minMatching: 6 });
        assert.deepEqual([plain.counted, plain.matching, plain.match], [6, 5, false]);
        // The disk that changed was common: no evidence either way.
        const learned = compare(machine, sameMachineNewDisk, { minMatching: 6, common: commonDisk });
        assert.deepEqual([learned.counted, learned.matching, learned.required, learned.match], [5, 5, 5, true]);
        assert.deepEqual(learned.components[1], { key: 'disk', name: 'disk drive serial number', stored: disk,
            reported: sameMachineNewDisk.slice(24, 44), same: false, status: 'common', licences: 31, counted: false });
        assert.equal(explain(machine, { common: commonDisk }).distinguishing, 5);
        assert.deepEqual(explain(machine, { common: [] }), explain(machine));
    });

    it('refuse what is not a list of common values, naming the entry', () => {
        const cases = [
            [{ common: {} }, TypeError, 'ERR_HWID_INVALID_TYPE', /^common must be an array, not object$/],
            [{ common: [null] }, TypeError, 'ERR_HWID_INVALID_TYPE', /^common\[0\] must be an object, not null$/],
            [{ common: [{ component: 'disk', field: 12, licences: 3 }] }, TypeError, 'ERR_HWID_INVALID_TYPE',
                /^common\[0\]\.field must be a string, not number$/],
            [{ common: [{ component: 'disk', field: disk, licences: '3' }] }, TypeError, 'ERR_HWID_INVALID_TYPE',
                /^common\[0\]\.licences must be a number, not string$/],
            [{ common: [{ component: 'disk', field: `${disk}\nnetwork`, licences: 3 }] }, RangeError,
                'ERR_HWID_COMMON_VALUES', /^common\[0\] is not a common value: ".*" is not a field: 20 digits$/],
            [{ common: [{ component: 'disk', field: disk, licences: 2.5 }] }, RangeError, 'ERR_HWID_COMMON_VALUES',
                /^common\[0\] is not a common value: "2.5" is not a number of licences/],
            [{ common: [...commonDisk, { component: 'cpu', field: disk, licences: 3 }] }, RangeError,
                'ERR_HWID_COMMON_VALUES', /^common\[1\] is not a common value: "cpu" is not a component/],
            [{ common: [{ component: 'processor', field: disk, licences: 3 }] }, RangeError, 'ERR_HWID_COMMON_VALUES',
                /^common\[0\] is not a common value: the processor name is never a common value/],
            [{ common: [{ component: 'disk', field: disk, licences: 0 }] }, RangeError, 'ERR_HWID_COMMON_VALUES',
                /is not a number of licences/],
            [{ common: [...commonDisk, ...commonDisk] }, RangeError, 'ERR_HWID_COMMON_VALUES',
                /^common\[1\] is not a common value: disk \d{20} is listed twice$/],
            [{ common: Array(1025).fill(commonDisk[0]) }, RangeError, 'ERR_HWID_COMMON_VALUES',
                /^common holds 1025 values, more than the 1024 the rules take$/],
        ];
        for (const [options, type, code, message] of cases) {
            for (const ask of [() => compare(machine, machine, options), () => explain(machine, options)]) {
                assert.throws(ask, (error) => {
                    assert.equal(Object.getPrototypeOf(error), type.prototype, error.message);
                    assert.equal(error.code, code);
                    assert.match(error.message, message);
                    return true;
                });
            }
        }
    });
});

describe('the licence base\'s functions', () => {
    it('store every distinguishing component but the processor, and look up by those not common', () => {
        assert.deepEqual(storedRows(7, wineMachine), [{ licence: 7, component: 'network', field: wineMachine.slice(108) }]);
        assert.deepEqual(storedRows('L1', machine).map((r) => r.component), ['baseboard', 'disk', 'os', 'memory', 'network']);
        const parameters = candidateParameters(machine, { common: commonDisk });
        assert.deepEqual(parameters, [machine, 'baseboard', machine.slice(3, 23), 'os', machine.slice(66, 86),
            'memory', machine.slice(87, 107), 'network', machine.slice(108), null, null]);
        assert.deepEqual(candidateParameters(identifier('None', '', 'AMD EPYC 7B13', '', '', '')).slice(1),
            Array(10).fill(null));
        assert.throws(() => storedRows('L1', 'WIN1'), HwidFormatError);
    });

    it('decide lookups as compare does, ranked, and name a stored identifier that is malformed', () => {
        const rows = [
            { licence: 'b', hwid: sameMachineNewDisk },
            { licence: 'bad', hwid: machine.slice(0, 127) },
            { licence: 'a', hwid: machine },
            { licence: 'c', hwid: machine },
            { licence: 'wine', hwid: wineMachine },
        ];
        const answer = decideLookup(machine, rows, { minMatching: 5 });
        assert.deepEqual(answer.matches, [
            { licence: 'a', counted: 6, matching: 6, required: 5, identical: true },
            { licence: 'c', counted: 6, matching: 6, required: 5, identical: true },
            { licence: 'b', counted: 6, matching: 5, required: 5, identical: false },
        ]);
        assert.equal(answer.moreThanOne, true);
        assert.deepEqual(answer.skipped, [{ licence: 'bad',
            message: 'its identifier is not a hardware identifier: wrong length: 127 bytes, not 128 (it ends at offset 127)' }]);
        assert.deepEqual(decideLookup(machine, []), { matches: [], moreThanOne: false, skipped: [] });
        assert.throws(() => decideLookup('WIN1', rows), (error) => error instanceof HwidFormatError && error.argument === 'REPORTED');
        assert.throws(() => decideLookup(machine, {}), TypeError);
        assert.throws(() => decideLookup(machine, rows, { minMatching: 9 }), RangeError);
    });

    it('group clones joined either way, with what they share', () => {
        const pairs = [
            { licence_a: 'a', hwid_a: machine, licence_b: 'b', hwid_b: sameMachineNewDisk },
            { licence_a: 'b', hwid_a: sameMachineNewDisk, licence_b: 'c', hwid_b: sameMachineNewDisk },
            { licence_a: 'x', hwid_a: wineMachine, licence_b: 'y', hwid_b: machine.slice(0, 127) },
            { licence_a: 'w', hwid_a: wineMachine, licence_b: 'v', hwid_b: machine },
        ];
        assert.deepEqual(decideClones(pairs, { minMatching: 5 }), {
            groups: [{ licences: ['a', 'b', 'c'], shared: ['baseboard', 'processor', 'os', 'memory', 'network'],
                identical: false }],
            skipped: [{ licence: 'y',
                message: 'its identifier is not a hardware identifier: wrong length: 127 bytes, not 128 (it ends at offset 127)' }],
        });
        assert.deepEqual(decideClones(pairs.slice(1, 2)).groups,
            [{ licences: ['b', 'c'], shared: ['baseboard', 'disk', 'processor', 'os', 'memory', 'network'], identical: true }]);
    });
});
