// The README's licence-server example, taken from the README as it is and
// run against the package over HTTP on the loopback; and its sizes.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, it } from 'node:test';
import { pathToFileURL } from 'node:url';
import { gzipSync } from 'node:zlib';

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

it('the licence-server example activates, validates and answers bad input with a 400', async () => {
    const file = join(folder, 'licence-server.mjs');
    writeFileSync(file, example('licence-server'));
    const { server } = await import(pathToFileURL(file).href);
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    after(() => server.close());
    const base = `http://127.0.0.1:${server.address().port}`;
    const post = async (path, body) => {
        const response = await fetch(base + path, { method: 'POST', body: typeof body === 'string' ? body : JSON.stringify(body) });
        return [response.status, await response.json()];
    };

    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: machine }), [404, { error: 'not activated' }]);
    assert.deepEqual(await post('/activate', { key: 'KEY-1', hwid: `${machine}\n` }), [400, {
        error: 'ID is not a hardware identifier: wrong length: 129 bytes, not 128 (extra bytes begin at offset 128)',
    }]);
    for (const body of [{ key: 'KEY-1', hwid: 42 }, { key: 'KEY-1' }, null, [machine], 7]) {
        assert.deepEqual(await post('/activate', body), [400, { error: 'key and hwid must be strings' }], JSON.stringify(body));
    }
    assert.deepEqual(await post('/activate', '{"key":'), [400, { error: 'the body is not JSON' }]);
    assert.deepEqual(await post('/activate', { key: 'KEY-1', hwid: machine }), [200, { ok: true }]);
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: machine }), [200, { ok: true }]);
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: sameMachineNewDisk }), [200, { ok: true }],
        'one component changed');
    const twoChanged = identifier('L1HF8AB00C2', 'S4EWNF0M899999', 'Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz',
        '00429-70000-00000-AA535', '36ADS2G4', '3c:ec:ef:0a:00:01');
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: twoChanged }), [403, { error: 'another machine' }]);
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: wineMachine }), [403, { error: 'another machine' }]);
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: 'WIN' }), [400, {
        error: 'REPORTED is not a hardware identifier: wrong length: 3 bytes, not 128 (it ends at offset 3)',
    }]);
    assert.deepEqual(await post('/validate', { key: 'KEY-1', hwid: 'W'.repeat(20000) }), [400, {
        error: 'REPORTED is not a hardware identifier: the tag is not "WIN" at offset 1',
    }]);
});

// The sizes the README gives are those of the files as shipped, to the
// kilobyte (1,000 bytes) it rounds to.
it('gives the shipped files\' sizes', () => {
    const kb = (bytes) => Math.round(bytes / 1000);
    const size = (file) => statSync(file).size;
    const gzipped = (file) => gzipSync(readFileSync(file), { level: 9 }).length;
    const row = (entry) => {
        const line = readme.split('\n').find((text) => text.startsWith(`| ${entry}`));
        assert.ok(line, `no row for ${entry}`);
        return line.split('|').slice(3, 5).map((cell) => [...cell.matchAll(/(\d+) KB/g)].map((m) => Number(m[1])));
    };
    const near = (said, actual, what) => assert.ok(Math.abs(said - actual) <= 1, `${what}: the README says ${said} KB, it is ${actual} KB`);
    const [[entrySize], [entryGzip]] = row('`index.js`');
    near(entrySize, kb(size('index.js')), 'index.js');
    near(entrySize, kb(size('index.cjs')), 'index.cjs');
    near(entryGzip, kb(gzipped('index.js')), 'index.js gzipped');
    const [[workerSize, wasmSize], [workerGzip, wasmGzip]] = row('`worker.js`');
    near(workerSize, kb(size('worker.js')), 'worker.js');
    near(wasmSize, kb(size('quorvel-hwid.wasm')), 'quorvel-hwid.wasm');
    near(workerGzip, kb(gzipped('worker.js')), 'worker.js gzipped');
    near(wasmGzip, kb(gzipped('quorvel-hwid.wasm')), 'quorvel-hwid.wasm gzipped');
});
