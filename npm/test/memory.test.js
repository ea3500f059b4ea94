// 10,000 calls leave the module's memory where it was after the first few.
import assert from 'node:assert/strict';
import { it } from 'node:test';

import { createHwid } from '../core.js';
import { moduleBase64 } from '../module.js';
import { machine, sameMachineNewDisk, wineMachine } from './fixtures.js';

// Every kind of call: answers, a malformed identifier, a refused option.
function callEveryWay(hwid, i) {
    hwid.compare(machine, i % 2 ? sameMachineNewDisk : machine, { minMatching: 1 + (i % 6) });
    hwid.explain(wineMachine);
    hwid.check(machine.slice(0, i % 129));
    assert.throws(() => hwid.compare(machine, 'WIN'));
    assert.throws(() => hwid.compare(machine, machine, { minMatching: 9 }), RangeError);
}

it('10,000 calls of each kind leave the memory as it was', async () => {
    const hwid = await createHwid(moduleBase64);
    for (let i = 0; i < 200; ++i) {
        callEveryWay(hwid, i);
    }
    const before = hwid.memoryBytes();
    for (let i = 0; i < 10000; ++i) {
        callEveryWay(hwid, i);
    }
    const after = hwid.memoryBytes();
    console.log(`module memory: ${before} bytes before, ${after} after 10,000 rounds of five calls`);
    assert.equal(after, before);
});

it('a 1 MiB identifier grows the memory once, and gives the room back to later calls', async () => {
    const hwid = await createHwid(moduleBase64);
    const big = 'W'.repeat(1024 * 1024);
    hwid.check(big);
    const afterFirst = hwid.memoryBytes();
    for (let i = 0; i < 50; ++i) {
        hwid.check(big);
        callEveryWay(hwid, i);
    }
    assert.equal(hwid.memoryBytes(), afterFirst);
});
