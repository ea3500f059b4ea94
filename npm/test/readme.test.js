// The README's licence-server example, taken from the README as it is and
// run against the package.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { identifier, machine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const readme = readFileSync(process.env.QUORVEL_README || join(process.cwd(), 'README.md'), 'utf8');

function example(name) {
    const marker = `<!-- example: ${name} -->\n\`\`\`js\n`;
    const start = readme.indexOf(marker);
    assert.notEqual(start, -1, `the README has no example ${name}`);
    const end = readme.indexOf('\n```', start + marker.length);
    return readme.slice(start + marker.length, end + 1);
}

// Inside the package, so that the example's import of quorvel-hwid resolves
// to the package itself.
const folder = mkdtempSync(join(process.cwd(), 'readme-example-'));
after(() => rmSync(folder, { recursive: true, force: true }));

it('the licence-server example activates, validates and refuses', async () => {
    const file = join(folder, 'licence-server.mjs');
    writeFileSync(file, example('licence-server'));
    const { activate, validate } = await import(pathToFileURL(file).href);

    assert.deepEqual(validate('KEY-1', machine), { ok: false, reason: 'not activated' });
    assert.deepEqual(activate('KEY-1', `${machine}\n`), {
        ok: false,
        reason: 'not a hardware identifier: wrong length: 129 bytes, not 128 (extra bytes begin at offset 128)',
    });
    assert.deepEqual(activate('KEY-1', machine), { ok: true });
    assert.deepEqual(validate('KEY-1', machine), { ok: true });
    assert.deepEqual(validate('KEY-1', sameMachineNewDisk), { ok: true }, 'one component changed');
    const twoChanged = identifier('L1HF8AB00C2', 'S4EWNF0M899999', 'Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz',
        '00429-70000-00000-AA535', '36ADS2G4', '3c:ec:ef:0a:00:01');
    assert.deepEqual(validate('KEY-1', twoChanged), { ok: false, reason: 'another machine' });
    assert.deepEqual(validate('KEY-1', wineMachine), { ok: false, reason: 'another machine' });
    assert.deepEqual(validate('KEY-1', 'WIN'), {
        ok: false,
        reason: 'not a hardware identifier: wrong length: 3 bytes, not 128 (it ends at offset 3)',
    });
});
