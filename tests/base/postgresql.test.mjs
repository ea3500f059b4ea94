// The shipped PostgreSQL SQL with the package's functions, on a real
// PostgreSQL 15 server that this test starts (unprivileged, on a socket in
// a folder of its own, no network) and stops: on a generated base, lookups
// give what comparing the reported identifier with every stored one gives,
// and the clone groups and the common values are those computed directly.
// Where the native hwid is built, its export mode answers the same.
//   QUORVEL_PACKAGE=FOLDER [QUORVEL_NATIVE_HWID=hwid] node --test postgresql.test.mjs
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import pg from 'pg';

import { generateBase, writeBase } from './GenerateBase.mjs';
import { startPostgres } from './Postgres.mjs';

const packageFolder = process.env.QUORVEL_PACKAGE;
const hwid = await import(pathToFileURL(join(packageFolder, 'index.js')).href);
const sql = (name) => readFileSync(join(packageFolder, 'sql', 'postgresql', `${name}.sql`), 'utf8');
const postgres = process.env.QUORVEL_POSTGRES_BIN || '/usr/lib/postgresql/15/bin';

// A value on this many licences is common here: the base is small.
const THRESHOLD = 10;
const { records, reported } = generateBase({ seed: 3600, licences: 600, lookups: 150 });

// The answers computed directly: every pair compared, the matches ranked
// by agreeing components, then by licence.
function lookUpDirectly(reportedHwid, options) {
    const matches = [];
    for (const { licence, hwid: stored } of records) {
        const answer = hwid.compare(stored, reportedHwid, options);
        if (answer.match) {
            matches.push({ licence, answer });
        }
    }
    matches.sort((a, b) => b.answer.matching - a.answer.matching || (a.licence < b.licence ? -1 : 1));
    return matches.map(({ licence, answer }) => `${licence} ${answer.matching}/${answer.counted}`);
}

function groupDirectly(options) {
    const parent = new Map();
    const find = (l) => {
        while (parent.get(l) !== l) {
            l = parent.get(l);
        }
        return l;
    };
    for (let i = 0; i < records.length; ++i) {
        for (let j = i + 1; j < records.length; ++j) {
            const [a, b] = [records[i], records[j]];
            if (hwid.compare(a.hwid, b.hwid, options).match || hwid.compare(b.hwid, a.hwid, options).match) {
                for (const l of [a.licence, b.licence]) {
                    if (!parent.has(l)) {
                        parent.set(l, l);
                    }
                }
                const [ra, rb] = [find(a.licence), find(b.licence)];
                if (ra !== rb) {
                    parent.set(ra, rb);
                }
            }
        }
    }
    const groups = new Map();
    for (const l of parent.keys()) {
        groups.set(find(l), [...(groups.get(find(l)) ?? []), l]);
    }
    return [...groups.values()].map((g) => g.sort().join(' ')).sort();
}

function commonDirectly() {
    const licences = new Map();
    for (const { licence, hwid: stored } of records) {
        for (const c of hwid.explain(stored).components) {
            if (c.status === 'distinguishing' && c.key !== 'processor') {
                const key = `${c.key} ${c.field}`;
                licences.set(key, (licences.get(key) ?? new Set()).add(licence));
            }
        }
    }
    return [...licences].filter(([, set]) => set.size >= THRESHOLD)
        .map(([key, set]) => ({ component: key.split(' ')[0], field: key.split(' ')[1], licences: set.size }))
        .sort((a, b) => (a.component + a.field < b.component + b.field ? -1 : 1));
}

describe('the PostgreSQL SQL and the package', () => {
    let server;
    let client;
    let common;
    before(async () => {
        server = startPostgres(postgres);
        client = new pg.Client({ host: server.host, user: 'postgres', database: 'postgres' });
        await client.connect();
        await client.query(sql('layout'));
        const [remove, insert, row] = sql('store').split(/;\s*$/m).map((s) => s.replace(/^\s*(--.*\n)*/, '').trim())
            .filter((s) => s !== '');
        await client.query('BEGIN');
        for (const { licence, hwid: stored } of records) {
            await client.query(remove, [licence]);
            await client.query(insert, [licence, stored]);
            for (const r of hwid.storedRows(licence, stored)) {
                await client.query(row, [r.licence, r.component, r.field]);
            }
        }
        // An identifier that went bad after its rows were stored.
        const bad = records[1].hwid.slice(0, 127);
        await client.query(insert, ['BAD-STORED', bad]);
        await client.query(row, ['BAD-STORED', 'disk', records[1].hwid.slice(24, 44)]);
        await client.query('COMMIT');
        await client.query(sql('index'));
        common = (await client.query(sql('common'), [THRESHOLD])).rows;
    });
    after(async () => {
        await client?.end();
        server?.stop();
    });

    it('finds the common values counted directly', () => {
        assert.ok(common.length >= 2, JSON.stringify(common));
        assert.deepEqual(common, commonDirectly());
    });

    it('looks up what comparing with every stored identifier finds', async () => {
        let found = 0;
        let skipped = 0;
        const candidates = sql('candidates');
        for (const [i, one] of [...reported, records[1].hwid].entries()) {
            const rows = (await client.query(candidates, hwid.candidateParameters(one, { common }))).rows;
            for (const minMatching of i < 50 ? [6, 4] : [4]) {
                const options = { minMatching, common };
                const answer = hwid.decideLookup(one, rows, options);
                const direct = lookUpDirectly(one, options);
                assert.deepEqual(answer.matches.map((m) => `${m.licence} ${m.matching}/${m.counted}`), direct, one);
                assert.equal(answer.moreThanOne, direct.length > 1);
                found += direct.length > 0 ? 1 : 0;
                for (const s of answer.skipped) {
                    assert.equal(s.licence, 'BAD-STORED');
                    assert.match(s.message, /^its identifier is not a hardware identifier: wrong length: 127 bytes/);
                    skipped += 1;
                }
            }
        }
        assert.ok(found > reported.length / 2, `${found} found`);
        assert.ok(skipped > 0);
        // No candidate at all: "no match".
        const nothing = (await client.query(candidates,
            hwid.candidateParameters('WIN' + Array(6).fill('11111111111111111111').join('-')))).rows;
        assert.deepEqual(hwid.decideLookup(reported[0], nothing), { matches: [], moreThanOne: false, skipped: [] });
    });

    it('groups the clones as comparing every pair does', async () => {
        const pairs = (await client.query(sql('clones'), [THRESHOLD])).rows;
        const options = { minMatching: 4, common };
        const { groups, skipped } = hwid.decideClones(pairs, options);
        const direct = groupDirectly(options);
        assert.ok(direct.length > 5);
        assert.deepEqual(groups.map((g) => g.licences.join(' ')).sort(), direct);
        assert.deepEqual(skipped.map((s) => s.licence), ['BAD-STORED']);
        for (const group of groups) {
            const fields = group.licences.map((l) => records.find((r) => r.licence === l).hwid);
            assert.equal(group.identical, fields.every((f) => f === fields[0]));
        }

        const hwidProgram = process.env.QUORVEL_NATIVE_HWID;
        if (hwidProgram && existsSync(hwidProgram)) {
            const folder = mkdtempSync(join(tmpdir(), 'quorvel-base-export-'));
            after(() => rmSync(folder, { recursive: true, force: true }));
            writeBase(folder, { records, reported });
            const ask = (args) => JSON.parse(execFileSync(hwidProgram, [...args, '--json'],
                { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }));
            assert.deepEqual(ask(['common', join(folder, 'base.csv'), '--threshold', String(THRESHOLD)]).common, common);
            const tool = spawnSync(hwidProgram, ['clones', join(folder, 'base.csv'), '--threshold', String(THRESHOLD),
                '--min-matching', '4', '--json'], { encoding: 'utf8' });
            assert.deepEqual(JSON.parse(tool.stdout).groups.map((g) => g.licences.join(' ')).sort(), direct);
        }
    });
});
