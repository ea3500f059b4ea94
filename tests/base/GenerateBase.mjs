// A licence base with the structure a vendor's has, the same for the same
// seed: most licences one machine each, some re-activated with one or two
// components changed, cloned groups (a disk image on several machines,
// identical or with their own network adapters), stock values shared by
// many licences (an OEM's batch serial, a hypervisor's default disk),
// placeholders, machines with little or nothing to tell them apart, and a
// few records that are no identifier at all. Beside it, the identifiers to
// look up: stored ones, changed ones, clones' and new machines'.
//
// node GenerateBase.mjs --seed S --licences N --lookups K --out DIR writes
// DIR/base.csv (a byte-order mark, CRLF, quotes, a licence with a comma, a
// quote and a line end in it, extra columns), DIR/base.jsonl (the same
// records), DIR/reported.txt (one identifier a line) and DIR/bad.json (the
// malformed records' licences and lines in base.csv). Importable too:
// generateBase({ seed, licences, lookups }).
import fs from 'node:fs';
import path from 'node:path';

const FNV_OFFSET = 14695981039346656037n;
const FNV_PRIME = 1099511628211n;
const MASK = (1n << 64n) - 1n;

// A component field as the library makes it: FNV-1a of the UTF-8 bytes,
// in decimal, extended with "0" on the right to 20 digits.
export function fieldOf(text) {
    let hash = FNV_OFFSET;
    for (const byte of Buffer.from(text, 'utf8')) {
        hash = ((hash ^ BigInt(byte)) * FNV_PRIME) & MASK;
    }
    return hash.toString().padEnd(20, '0');
}

export function hwidOf(texts) {
    return 'WIN' + texts.map(fieldOf).join('-');
}

// mulberry32: small, fast and the same everywhere.
function random(seed) {
    let a = seed >>> 0;
    return () => {
        a = (a + 0x6d2b79f5) >>> 0;
        let t = a;
        t = Math.imul(t ^ (t >>> 15), t | 1);
        t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
        return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
    };
}

const PROCESSORS = [
    'Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz', 'Intel(R) Core(TM) i5-10400 CPU @ 2.90GHz',
    'AMD Ryzen 7 5800X 8-Core Processor', 'AMD Ryzen 5 3600 6-Core Processor',
    'Intel(R) Xeon(R) CPU E5-2686 v4 @ 2.30GHz', 'AMD EPYC 7B13', 'Intel(R) Core(TM) i7-1165G7 @ 2.80GHz',
    'Apple Silicon (Rosetta)', 'Intel(R) Core(TM) i3-7100U CPU @ 2.40GHz', 'AMD Ryzen 9 7950X 16-Core Processor',
];

export function generateBase({ seed = 1, licences = 1000, lookups = 200 } = {}) {
    const next = random(seed);
    const pick = (list) => list[Math.floor(next() * list.length)];
    const chance = (p) => next() < p;
    let serial = 0;
    const unique = (prefix) => `${prefix}-${seed}-${(++serial).toString(36).toUpperCase()}`;
    const mac = () => Array.from({ length: 6 }, () => Math.floor(next() * 256).toString(16).padStart(2, '0')).join(':');

    // Stock values: two above any sensible threshold, one below.
    const stock = {
        batchBoard: 'MB-BATCH-2019-0001', // an OEM's batch serial, on many boards
        hypervisorDisk: 'QM00001', // QEMU's default disk serial
        smallBatch: 'OEM-LOT-77', // a small batch
    };
    const machine = () => {
        const texts = [
            chance(0.08) ? pick(['To be filled by O.E.M.', 'Default string', 'None']) : unique('MB'),
            chance(0.05) ? 'WINEHDISK' : unique('WD'),
            pick(PROCESSORS),
            chance(0.03) ? '12345-oem-0000001-54321' : unique('00330-80000'),
            chance(0.15) ? '' : unique('MEM'),
            chance(0.02) ? '00:00:00:00:00:00' : mac(),
        ];
        return texts;
    };
    const records = [];
    let number = 0;
    const add = (texts, licence) => {
        records.push({ licence: licence ?? `L${String(++number).padStart(7, '0')}`, hwid: hwidOf(texts), texts });
    };
    const machines = [];
    while (records.length < licences) {
        const roll = next();
        let texts = machine();
        if (roll < 0.04) {
            texts[0] = stock.batchBoard;
        } else if (roll < 0.07) {
            texts[1] = stock.hypervisorDisk;
            texts[0] = 'None';
        } else if (roll < 0.075) {
            texts[0] = stock.smallBatch;
        } else if (roll < 0.10) {
            // Little to tell it apart: the processor and at most one more.
            texts = ['None', 'WINEHDISK', pick(PROCESSORS), '12345-oem-0000001-54321', '',
                chance(0.5) ? mac() : ''];
        }
        add(texts);
        machines.push(texts);
        if (chance(0.10)) {
            // Re-activated with one or two components changed.
            const again = texts.slice();
            const changes = chance(0.6) ? 1 : 2;
            for (let i = 0; i < changes; ++i) {
                const row = pick([0, 1, 3, 4, 5]);
                again[row] = row === 5 ? mac() : unique('NEW');
            }
            add(again);
        }
        if (chance(0.03)) {
            // A cloned image: identical, or each with its own adapter.
            const copies = 1 + Math.floor(next() * 5);
            const ownAdapters = chance(0.5);
            for (let i = 0; i < copies; ++i) {
                const clone = texts.slice();
                if (ownAdapters) {
                    clone[5] = mac();
                }
                add(clone);
            }
        }
    }
    records.length = licences;

    // Licences a CSV writer must quote.
    records[3].licence = 'ACME, Inc. "site" 3';
    records[5].licence = 'two\nlines';

    const reported = [];
    const stored = records.map((r) => r.texts);
    while (reported.length < lookups) {
        const roll = next();
        if (roll < 0.3) {
            reported.push(hwidOf(pick(stored)));
        } else if (roll < 0.7) {
            const texts = pick(stored).slice();
            const changes = 1 + Math.floor(next() * 3);
            for (let i = 0; i < changes; ++i) {
                const row = Math.floor(next() * 6);
                texts[row] = row === 2 ? pick(PROCESSORS) : row === 5 ? mac() : unique('CHG');
            }
            reported.push(hwidOf(texts));
        } else if (roll < 0.8) {
            const texts = machine();
            texts[pick([0, 1])] = pick([stock.batchBoard, stock.hypervisorDisk, stock.smallBatch]);
            reported.push(hwidOf(texts));
        } else if (roll < 0.9) {
            reported.push(hwidOf(machine()));
        } else {
            reported.push(hwidOf(['None', 'WINEHDISK', pick(PROCESSORS), '12345-oem-0000001-54321', '', '']));
        }
    }
    return { records: records.map(({ licence, hwid }) => ({ licence, hwid })), reported };
}

function csvField(text) {
    return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

// The records as files, with malformed ones among them.
export function writeBase(dir, { records, reported }) {
    fs.mkdirSync(dir, { recursive: true });
    const withBad = records.slice();
    const bad = [
        { licence: 'BAD-SHORT', hwid: records[0].hwid.slice(0, 127) },
        { licence: 'BAD-LETTER', hwid: `${records[1].hwid.slice(0, 50)}x${records[1].hwid.slice(51)}` },
        { licence: 'BAD-EMPTY', hwid: '' },
    ];
    withBad.splice(10, 0, bad[0]);
    withBad.splice(20, 0, bad[1]);
    withBad.splice(30, 0, bad[2]);
    let csv = '\ufefflicence,issued,hwid\r\n';
    let line = 2;
    const badLines = [];
    for (const { licence, hwid } of withBad) {
        if (bad.some((b) => b.licence === licence)) {
            badLines.push({ licence, line });
        }
        csv += `${csvField(licence)},2026-12-01,${csvField(hwid)}\r\n`;
        line += 1 + (licence.match(/\n/g) || []).length;
    }
    fs.writeFileSync(path.join(dir, 'base.csv'), csv);
    fs.writeFileSync(path.join(dir, 'base.jsonl'),
        withBad.map(({ licence, hwid }) => JSON.stringify({ licence, hwid })).join('\n') + '\n');
    fs.writeFileSync(path.join(dir, 'reported.txt'), reported.join('\n') + '\n');
    fs.writeFileSync(path.join(dir, 'bad.json'), JSON.stringify(badLines) + '\n');
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
    const args = process.argv.slice(2);
    const value = (name, fallback) => {
        const at = args.indexOf(name);
        return at === -1 ? fallback : args[at + 1];
    };
    const out = value('--out', null);
    if (!out) {
        console.error('usage: node GenerateBase.mjs --out DIR [--seed S] [--licences N] [--lookups K]');
        process.exit(2);
    }
    writeBase(out, generateBase({
        seed: Number(value('--seed', 1)),
        licences: Number(value('--licences', 1000)),
        lookups: Number(value('--lookups', 200)),
    }));
}
