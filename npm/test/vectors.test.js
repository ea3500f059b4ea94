// The shared cases (rules/HwidVectors.json): the package gives each
// case's object, deep-equal and with the keys in the tool's order, or throws
// its error; and the native hwid program, where the build has one, prints
// the same.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

import { check, compare, explain, HwidFormatError } from 'quorvel-hwid';
import { loadVectors } from './fixtures.js';

const vectors = loadVectors();

function ask(vector) {
    switch (vector.command) {
    case 'check':
        return check(vector.identifier);
    case 'compare':
        return compare(vector.stored, vector.reported, vector.options);
    case 'explain':
        return explain(vector.identifier, vector.options);
    default:
        throw new Error(`unknown command ${vector.command}`);
    }
}

// The tool reads a case's common values from a file of lines.
const folder = mkdtempSync(join(tmpdir(), 'quorvel-hwid-vectors-'));
after(() => rmSync(folder, { recursive: true, force: true }));

function commonFile(vector) {
    const common = vector.options?.common;
    if (!common) {
        return [];
    }
    const file = join(folder, 'common.txt');
    writeFileSync(file, common.map((v) => `${v.component} ${v.field} ${v.licences}\n`).join(''));
    return ['--common', file];
}

function commandLine(vector) {
    if (vector.command !== 'compare') {
        return [vector.command, vector.identifier, ...commonFile(vector), '--json'];
    }
    const { minMatching = 6, countPlaceholders = false } = vector.options ?? {};
    return ['compare', vector.stored, vector.reported, '--min-matching', String(minMatching),
        ...(countPlaceholders ? ['--count-placeholders'] : []), ...commonFile(vector), '--json'];
}

describe('the shared vectors', () => {
    it('are there', () => {
        assert.ok(vectors.length > 0);
        for (const command of ['check', 'compare', 'explain']) {
            assert.ok(vectors.some((v) => v.command === command), command);
        }
    });

    for (const vector of vectors) {
        it(`the package: ${vector.command}: ${vector.name}`, () => {
            if (vector.expect) {
                const answer = ask(vector);
                assert.deepEqual(answer, vector.expect);
                assert.equal(JSON.stringify(answer), JSON.stringify(vector.expect), 'keys in the same order');
            } else {
                // The package's forms of the tool's errors: a HwidFormatError (an
                // Error) for a malformed identifier, and the option's name where
                // the tool names its flag.
                const type = { Error: HwidFormatError, RangeError }[vector.error.type];
                assert.throws(() => ask(vector), (error) => {
                    assert.equal(Object.getPrototypeOf(error), type.prototype);
                    assert.equal(error.message, vector.error.message.replace(/^--min-matching /, 'minMatching '));
                    if (type === HwidFormatError) {
                        assert.deepEqual([error.argument, error.offset], [vector.error.argument, vector.error.offset]);
                    }
                    return true;
                });
            }
        });
    }

    const hwid = process.env.QUORVEL_NATIVE_HWID;
    const skip = hwid && existsSync(hwid) ? false : `no native hwid built (${hwid || 'QUORVEL_NATIVE_HWID unset'})`;
    it('the native hwid prints the same', { skip }, () => {
        for (const vector of vectors) {
            const run = spawnSync(hwid, commandLine(vector), { encoding: 'utf8' });
            const name = `${vector.command}: ${vector.name}`;
            if (vector.expect) {
                assert.deepEqual(JSON.parse(run.stdout), vector.expect, name);
                const verdict = vector.command === 'check' ? 'valid' : vector.command === 'compare' ? 'match' : null;
                assert.equal(run.status, verdict && !vector.expect[verdict] ? 1 : 0, name);
            } else {
                // The message on standard error, and with --json as an object.
                assert.equal(run.status, 2, name);
                assert.equal(run.stderr, `hwid: ${vector.error.message}\n`, name);
                const { message, argument, offset } = vector.error;
                assert.equal(run.stdout, JSON.stringify(vector.error.type === 'Error'
                    ? { schema: 1, error: message, argument, offset } : { schema: 1, error: message }, null, 2) + '\n',
                name);
            }
        }
    });
});
