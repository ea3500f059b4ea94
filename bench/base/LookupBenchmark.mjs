// What a lookup in the licence base costs in SQLite and PostgreSQL, beside
// a full scan with the package's compare, for bases of 10^4, 10^5 and 10^6
// licences made by the tests' generator: the time to build the index, and
// a lookup's p50 and p99 (the candidate query's parameters, the query and
// the decision, all of it). Prints figures; passes or fails nothing.
//
//   cd bench/base && npm_config_build_from_source=true npm ci
//   node --expose-gc LookupBenchmark.mjs --package ../../build/wasm/npm/quorvel-hwid [--sizes 10000,100000,1000000]
//       [--lookups 1000] [--scans 3] [--threshold 20]
//
// PostgreSQL 15 is started as in the tests (as nobody when run as root),
// on a socket in a temporary folder, and stopped at the end; the SQLite
// database is a file in a temporary folder. Both are removed after.
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { performance } from 'node:perf_hooks';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';

import Database from 'better-sqlite3';
import pg from 'pg';

import { generateBase } from '../../tests/base/GenerateBase.mjs';
import { startPostgres } from '../../tests/base/Postgres.mjs';

const { values } = parseArgs({
    options: {
        package: { type: 'string' },
        sizes: { type: 'string', default: '10000,100000,1000000' },
        lookups: { type: 'string', default: '1000' },
        scans: { type: 'string', default: '3' },
        threshold: { type: 'string', default: '20' },
        postgres: { type: 'string', default: '/usr/lib/postgresql/15/bin' },
    },
});
if (!values.package || typeof globalThis.gc !== 'function') {
    console.error('usage: node --expose-gc LookupBenchmark.mjs --package FOLDER [--sizes N,...] [--lookups K] [--scans S] [--threshold T]');
    process.exit(2);
}
const hwid = await import(pathToFileURL(join(resolve(values.package), 'index.js')).href);
const sql = (db, name) => readFileSync(join(resolve(values.package), 'sql', db, `${name}.sql`), 'utf8');
const statements = (text) => text.split(/;\s*$/m).map((s) => s.replace(/^\s*(--.*\n)*/, '').trim()).filter((s) => s);
const sizes = values.sizes.split(',').map(Number);
const lookups = Number(values.lookups);
const scans = Number(values.scans);
const threshold = Number(values.threshold);

const ms = (t) => (t < 1 ? t.toFixed(3) : t < 100 ? t.toFixed(2) : t.toFixed(0));
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(p * sorted.length))];

// The rows of every licence, made by the package, in batches.
function* rowBatches(records, size) {
    let licences = [];
    let rows = [];
    for (const { licence, hwid: stored } of records) {
        licences.push([licence, stored]);
        rows.push(...hwid.storedRows(licence, stored));
        if (licences.length === size) {
            yield { licences, rows };
            licences = [];
            rows = [];
        }
    }
    if (licences.length) {
        yield { licences, rows };
    }
}

// Each lookup's time, and p50 and p99 over all of them and over those of
// identifiers that can tell machines apart (at least one value to look up
// by). The others match every licence that stored the identical identifier:
// their answer, and their cost, grow with the base. Each lookup is run once
// before, untimed, as a server that has been running has its pages cached;
// then twice timed: back to back, where a collection of the client's young
// garbage (what earlier lookups left, the large answers most) pauses
// whichever lookup it falls on, and each after that garbage is collected,
// untimed, which is the lookup's own cost.
async function timeLookups(reported, lookUp) {
    for (const one of reported) {
        await lookUp(one);
    }
    const pass = async (between) => {
        const all = [];
        const telling = [];
        let found = 0;
        let largest = 0;
        for (const one of reported) {
            between();
            const start = performance.now();
            const answer = await lookUp(one);
            const time = performance.now() - start;
            all.push(time);
            if (hwid.candidateParameters(one)[1] !== null) {
                telling.push(time);
            }
            found += answer.matches.length > 0 ? 1 : 0;
            largest = Math.max(largest, answer.matches.length);
        }
        all.sort((a, b) => a - b);
        telling.sort((a, b) => a - b);
        return { p50: percentile(all, 0.5), p99: percentile(all, 0.99), tellingP50: percentile(telling, 0.5),
            tellingP99: percentile(telling, 0.99), telling: telling.length, found, largest };
    };
    const backToBack = await pass(() => {});
    const own = await pass(collectYoungGarbage);
    return { ...own, backToBackP50: backToBack.p50, backToBackP99: backToBack.p99,
        backToBackTellingP99: backToBack.tellingP99 };
}

// A full collection (node --expose-gc), so that the base the benchmark has
// let go of is not collected while lookups are timed; and one of the young
// generation only, between lookups.
function collectGarbage() {
    globalThis.gc();
}

function collectYoungGarbage() {
    globalThis.gc({ type: 'minor' });
}

const server = startPostgres(values.postgres, ['shared_buffers=512MB']);
const client = new pg.Client({ host: server.host, user: 'postgres', database: 'postgres' });
await client.connect();
const results = [];
try {
    for (const size of sizes) {
        const made = performance.now();
        let records;
        let reported;
        ({ records, reported } = generateBase({ seed: 36, licences: size, lookups }));
        const generated = performance.now() - made;

        // SQLite: load, then build the index.
        const folder = mkdtempSync(join(tmpdir(), 'quorvel-bench-sqlite-'));
        const db = new Database(join(folder, 'base.sqlite'));
        db.pragma('journal_mode = WAL');
        db.pragma('synchronous = OFF');
        db.exec(sql('sqlite', 'layout'));
        const [, insertLicence, insertRow] = statements(sql('sqlite', 'store')).map((s) => db.prepare(s));
        const loadSqlite = db.transaction((batch) => {
            for (const [licence, stored] of batch.licences) {
                insertLicence.run(licence, stored);
            }
            for (const row of batch.rows) {
                insertRow.run(row.licence, row.component, row.field);
            }
        });
        let rowCount = 0;
        let pgBatches = [];
        const rowsStart = performance.now();
        for (const batch of rowBatches(records, 20000)) {
            loadSqlite(batch);
            rowCount += batch.rows.length;
            pgBatches.push(batch);
        }
        const sqliteLoad = performance.now() - rowsStart;
        let start = performance.now();
        db.exec(sql('sqlite', 'index'));
        db.exec('ANALYZE');
        const sqliteIndex = performance.now() - start;
        const sqliteCommon = db.prepare(sql('sqlite', 'common')).all(threshold);

        // PostgreSQL: the same rows, in batches of arrays, then the index and
        // what a server runs after a bulk load: VACUUM (ANALYZE), the
        // planner's statistics and the visibility map that lets the index
        // answer without reading the table.
        await client.query('DROP TABLE IF EXISTS hwid_component, hwid_licence');
        await client.query(sql('postgresql', 'layout'));
        start = performance.now();
        for (const batch of pgBatches) {
            await client.query('INSERT INTO hwid_licence (licence, hwid) SELECT * FROM unnest($1::text[], $2::text[])',
                [batch.licences.map((l) => l[0]), batch.licences.map((l) => l[1])]);
            await client.query('INSERT INTO hwid_component (licence, component, field) ' +
                'SELECT * FROM unnest($1::text[], $2::text[], $3::text[])',
            [batch.rows.map((r) => r.licence), batch.rows.map((r) => r.component), batch.rows.map((r) => r.field)]);
        }
        const pgLoad = performance.now() - start;
        pgBatches = null;
        start = performance.now();
        await client.query(sql('postgresql', 'index'));
        await client.query('VACUUM (ANALYZE) hwid_licence, hwid_component');
        const pgIndex = performance.now() - start;
        const pgCommon = (await client.query(sql('postgresql', 'common'), [threshold])).rows;

        // The full scan: the package's compare with every stored identifier.
        const scanTimes = [];
        for (let s = 0; s < scans; ++s) {
            const one = reported[s % reported.length];
            start = performance.now();
            for (const { hwid: stored } of records) {
                hwid.compare(stored, one, { minMatching: 4, common: pgCommon });
            }
            scanTimes.push(performance.now() - start);
        }
        scanTimes.sort((a, b) => a - b);
        const scan = percentile(scanTimes, 0.5);

        // The lookups, with the base in the databases only: a server does
        // not hold it in its own heap, and collecting a million records
        // there would be timed as the lookups' tail.
        records = null;
        collectGarbage();
        const sqliteCandidates = db.prepare(sql('sqlite', 'candidates'));
        const sqlite = await timeLookups(reported, (one) => {
            const rows = sqliteCandidates.all(...hwid.candidateParameters(one, { common: sqliteCommon }));
            return hwid.decideLookup(one, rows, { minMatching: 4, common: sqliteCommon });
        });
        db.close();
        rmSync(folder, { recursive: true, force: true });
        const candidates = { name: `candidates-${size}`, text: sql('postgresql', 'candidates') };
        const postgresql = await timeLookups(reported, async (one) => {
            const { rows } = await client.query({ ...candidates, values: hwid.candidateParameters(one, { common: pgCommon }) });
            return hwid.decideLookup(one, rows, { minMatching: 4, common: pgCommon });
        });
        results.push({ size, rowCount, generated, sqliteLoad, sqliteIndex, sqlite, pgLoad, pgIndex, postgresql, scan,
            common: pgCommon.length, commonSame: JSON.stringify(pgCommon) === JSON.stringify(sqliteCommon) });
        const r = results[results.length - 1];
        console.log(`${size} licences (${rowCount} rows, ${r.common} common values${r.commonSame ? '' : ', SQLite DIFFERS'}; ` +
            `generated in ${ms(generated / 1000)} s, rows made and loaded into SQLite in ${ms(sqliteLoad / 1000)} s, ` +
            `PostgreSQL in ${ms(pgLoad / 1000)} s)`);
    }
} finally {
    await client.end();
    server.stop();
}

console.log(`\nlookups: ${lookups} reported identifiers each, minMatching 4, T = ${threshold}; times in ms; ` +
    'each lookup after the client\'s young garbage is collected (back to back: without that)\n');
console.log('| licences | index SQLite | index PostgreSQL | SQLite p50 | SQLite p99 | PostgreSQL p50 | PostgreSQL p99 | ' +
    'p99 back to back SQLite / PostgreSQL | full scan (compare) | scan / SQLite p50 | scan / PostgreSQL p50 | largest answer |');
console.log('|---|---|---|---|---|---|---|---|---|---|---|---|');
for (const r of results) {
    console.log(`| ${r.size} | ${ms(r.sqliteIndex)} | ${ms(r.pgIndex)} | ${ms(r.sqlite.p50)} | ${ms(r.sqlite.p99)} | ` +
        `${ms(r.postgresql.p50)} | ${ms(r.postgresql.p99)} | ${ms(r.sqlite.backToBackP99)} / ${ms(r.postgresql.backToBackP99)} | ` +
        `${ms(r.scan)} | ${Math.round(r.scan / r.sqlite.p50)}x | ${Math.round(r.scan / r.postgresql.p50)}x | ${r.sqlite.largest} |`);
}
console.log('\nthe lookups of identifiers that can tell machines apart (the others match every identical one):\n');
console.log('| licences | lookups | SQLite p50 | SQLite p99 | PostgreSQL p50 | PostgreSQL p99 | p99 back to back SQLite / PostgreSQL |');
console.log('|---|---|---|---|---|---|---|');
for (const r of results) {
    console.log(`| ${r.size} | ${r.sqlite.telling} | ${ms(r.sqlite.tellingP50)} | ${ms(r.sqlite.tellingP99)} | ` +
        `${ms(r.postgresql.tellingP50)} | ${ms(r.postgresql.tellingP99)} | ` +
        `${ms(r.sqlite.backToBackTellingP99)} / ${ms(r.postgresql.backToBackTellingP99)} |`);
}
if (results.length > 1) {
    const [first, last] = [results[0], results[results.length - 1]];
    const growth = (key, db) => (last[db][key] / first[db][key]).toFixed(2);
    console.log(`\np99 from ${first.size} to ${last.size} licences: all lookups SQLite x${growth('p99', 'sqlite')}, ` +
        `PostgreSQL x${growth('p99', 'postgresql')}; those that can tell machines apart SQLite ` +
        `x${growth('tellingP99', 'sqlite')}, PostgreSQL x${growth('tellingP99', 'postgresql')}; back to back: all ` +
        `SQLite x${growth('backToBackP99', 'sqlite')}, PostgreSQL x${growth('backToBackP99', 'postgresql')}, those ` +
        `that can tell machines apart SQLite x${growth('backToBackTellingP99', 'sqlite')}, ` +
        `PostgreSQL x${growth('backToBackTellingP99', 'postgresql')}`);
}
