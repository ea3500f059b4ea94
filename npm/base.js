// A licence base in the server's own database: the rows to store for an
// identifier, the parameters of the lookup's candidate query, and the
// decisions among the candidates and pairs the shipped SQL (sql/sqlite,
// sql/postgresql) returns. The rules are the module's: compare and explain
// with the common values, so an answer is the one comparing the reported
// identifier with every stored one would give. Plain ES2020, no imports.

// Components the index holds: every one but the processor name, which is
// shared by design and never decides alone.
const PROCESSOR = 'processor';
const LOOKUP_PAIRS = 5;

// In parentheses, as createHwid is: compiled as the file loads.
const createBase = (function createBase({ compare, explain, HwidFormatError }) {
    function requireRows(rows, what) {
        if (!Array.isArray(rows)) {
            const error = new TypeError(`${what} must be an array of rows`);
            error.code = 'ERR_HWID_INVALID_TYPE';
            throw error;
        }
    }

    // The rows of hwid_component for a licence's identifier: one per
    // distinguishing component but the processor name, common or not (the
    // base learns what is common from these rows). Throws HwidFormatError
    // (argument "ID") for a malformed identifier: store nothing for it.
    function storedRows(licence, hwid) {
        const explained = explain(hwid);
        return explained.components
            .filter((c) => c.status === 'distinguishing' && c.key !== PROCESSOR)
            .map((c) => ({ licence, component: c.key, field: c.field }));
    }

    function queryPairs(reported, options) {
        const common = options && Object.prototype.hasOwnProperty.call(options, 'common') ? options.common : undefined;
        const explained = explain(reported, common === undefined ? undefined : { common });
        return explained.components
            .filter((c) => c.status === 'distinguishing' && c.key !== PROCESSOR)
            .map((c) => [c.key, c.field]);
    }

    // The candidate query's parameters, in its order: the reported
    // identifier, then five pairs of component and field (null where it has
    // fewer counted values). Throws HwidFormatError for a malformed one.
    function candidateParameters(reported, options) {
        const pairs = queryPairs(reported, options);
        const parameters = [reported];
        for (let i = 0; i < LOOKUP_PAIRS; ++i) {
            parameters.push(...(i < pairs.length ? pairs[i] : [null, null]));
        }
        return parameters;
    }

    function compareOptions(options) {
        const chosen = {};
        for (const name of ['minMatching', 'common']) {
            if (options && Object.prototype.hasOwnProperty.call(options, name)) {
                chosen[name] = options[name];
            }
        }
        return chosen;
    }

    // A stored identifier that is malformed is left out and named, never
    // counted; any other fault (the options, the reported identifier at a
    // lookup) is thrown. reportedLicence names the reported identifier where
    // it is a stored one too (a pair of clones).
    function decide(stored, reported, chosen, skipped, storedLicence, reportedLicence) {
        try {
            return compare(stored, reported, chosen);
        } catch (error) {
            if (error instanceof HwidFormatError &&
                (error.argument === 'STORED' || (error.argument === 'REPORTED' && reportedLicence !== undefined))) {
                const licence = error.argument === 'STORED' ? storedLicence : reportedLicence;
                skipped.push({ licence, message: error.message.replace(/^(STORED|REPORTED) is/, 'its identifier is') });
                return null;
            }
            throw error;
        }
    }

    // The licences among the candidate rows ({ licence, hwid }) whose
    // identifier the reported one matches, by compare's rules: most agreeing
    // counted components first, then by licence. moreThanOne says that the
    // machine holds several licences (or several share it).
    function decideLookup(reported, rows, options) {
        requireRows(rows, 'the candidates');
        const chosen = compareOptions(options);
        const matches = [];
        const skipped = [];
        // Every stored identifier identical to the reported one gets the same
        // answer: asked once, however many licences stored it.
        let identical = null;
        for (const row of rows) {
            if (row.hwid === reported && identical === null) {
                identical = decide(row.hwid, reported, chosen, skipped, row.licence);
            }
            const answer = row.hwid === reported ? identical : decide(row.hwid, reported, chosen, skipped, row.licence);
            if (answer && answer.match) {
                matches.push({ licence: row.licence, counted: answer.counted, matching: answer.matching,
                    required: answer.required, identical: answer.identical });
            }
        }
        matches.sort((a, b) => b.matching - a.matching || (a.licence < b.licence ? -1 : a.licence > b.licence ? 1 : 0));
        return { matches, moreThanOne: matches.length > 1, skipped };
    }

    // The groups of licences that share a machine, from the clones query's
    // pairs ({ licence_a, hwid_a, licence_b, hwid_b }): two licences are
    // joined when either's identifier matches the other's, and a group is
    // every licence joined through such pairs. Each group lists its
    // licences in order and the components on which all its identifiers
    // agree.
    function decideClones(rows, options) {
        requireRows(rows, 'the pairs');
        const chosen = compareOptions(options);
        const parent = new Map();
        const hwids = new Map();
        const skipped = [];
        const find = (licence) => {
            while (parent.get(licence) !== licence) {
                licence = parent.get(licence);
            }
            return licence;
        };
        for (const row of rows) {
            const a = String(row.licence_a);
            const b = String(row.licence_b);
            if (a === b) {
                continue;
            }
            const ab = decide(row.hwid_a, row.hwid_b, chosen, skipped, a, b);
            const joined = ab && (ab.match || (decide(row.hwid_b, row.hwid_a, chosen, skipped, b, a) || {}).match);
            if (!joined) {
                continue;
            }
            for (const [licence, hwid] of [[a, row.hwid_a], [b, row.hwid_b]]) {
                if (!parent.has(licence)) {
                    parent.set(licence, licence);
                    hwids.set(licence, hwid);
                }
            }
            const ra = find(a);
            const rb = find(b);
            if (ra !== rb) {
                parent.set(ra < rb ? rb : ra, ra < rb ? ra : rb);
            }
        }
        const byRoot = new Map();
        for (const licence of parent.keys()) {
            const root = find(licence);
            if (!byRoot.has(root)) {
                byRoot.set(root, []);
            }
            byRoot.get(root).push(licence);
        }
        const groups = [...byRoot.values()].map((licences) => {
            licences.sort((x, y) => (x < y ? -1 : x > y ? 1 : 0));
            // Each identifier's components as the rules read them, in the
            // one order of the component table.
            const [first, ...others] = licences.map((l) => explain(hwids.get(l)).components);
            const shared = first.filter((c, row) => others.every((o) => o[row].field === c.field)).map((c) => c.key);
            return { licences, shared, identical: shared.length === first.length };
        });
        groups.sort((x, y) => (x.licences[0] < y.licences[0] ? -1 : 1));
        const unique = new Map();
        for (const s of skipped) {
            unique.set(s.licence, s);
        }
        return { groups, skipped: [...unique.values()] };
    }

    return { storedRows, candidateParameters, decideLookup, decideClones };
});

export { createBase };
