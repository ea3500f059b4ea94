// The support page in headless Chromium, opened from disk: compare and
// explain as support staff use them, the vendor's policy from the page's
// address, every request the page makes counted (there must be none but the
// page itself), a screenshot of each state kept in the build folder.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';
import { compare } from 'quorvel-hwid';
import { findChromium } from './chromium.js';
import { identifier, machine, otherWineMachine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const page = pathToFileURL(join(process.cwd(), 'support.html')).href;
const screenshots = process.env.QUORVEL_SCREENSHOTS || join(process.cwd(), 'screenshots');

describe('the support page', () => {
    let browser;
    let tab;
    const requests = [];

    // The page opened in a tab of its own, at address, with every request of
    // its context counted in seen.
    async function open(address, seen) {
        const context = await browser.newContext({ viewport: { width: 900, height: 1100 } });
        context.on('request', (request) => seen.push(request.url()));
        const opened = await context.newPage();
        const errors = [];
        opened.on('pageerror', (error) => errors.push(error));
        opened.on('console', (message) => {
            if (message.type() === 'error') {
                errors.push(new Error(message.text()));
            }
        });
        await opened.goto(address);
        await opened.waitForSelector('html[data-ready="true"]', { timeout: 10000 }).catch((error) => {
            throw new Error(`the page did not start: ${errors.map(String).join('; ') || error.message}`);
        });
        assert.deepEqual(errors, []);
        return opened;
    }

    before(async () => {
        mkdirSync(screenshots, { recursive: true });
        browser = await chromium.launch({
            executablePath: findChromium(),
            headless: true,
            args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'],
        });
        tab = await open(page, requests);
    });

    after(async () => {
        await browser?.close();
    });

    // options undefined: the settings as the page has them.
    async function compareOnPage(stored, reported, { minMatching = 6, countPlaceholders = false } = {}, on = tab,
        options = true) {
        // Pasted with the whitespace a paste brings along.
        await on.fill('#stored', `  ${stored}\n`);
        await on.fill('#reported', `\t${reported} `);
        if (options) {
            await on.selectOption('#min-matching', String(minMatching));
            await on.setChecked('#count-placeholders', countPlaceholders);
        }
        // From the keyboard: Enter in the reported box compares.
        await on.focus('#reported');
        await on.keyboard.press('End');
        await on.keyboard.press('Enter');
        const verdict = await on.textContent('#verdict');
        const rows = await on.$$eval('#rows tbody tr', (trs) => trs.map((tr) =>
            [...tr.children].map((cell) => cell.textContent)));
        return { verdict, rows };
    }

    // The page's default, said in full whenever the address gives no policy.
    const defaultSource = 'the page\'s default; your server may use another: open it as support.html?minMatching=5';

    const kind = (c) => (c.status === 'placeholder' ? `stock value "${c.placeholder}" (many machines share it)`
        : c.status === 'not-reported' ? 'no value (the machine reported none)' : 'real value (tells machines apart)');
    const expectedRows = (result) => result.components.map((c) =>
        [c.name, c.stored, c.same ? 'same' : 'changed', kind(c), c.counted ? 'counted' : 'not counted']);

    // Below the minimum is the policy's result, not a finding about the
    // machine; only the rules' own refusals are a plain "No match".
    const cases = [
        { name: 'match', stored: machine, reported: sameMachineNewDisk, options: { minMatching: 5 },
            verdict: /^Match under this policy5 of 6 components with a real value agree; 5 required\.$/ },
        { name: 'no-match', stored: machine, reported: sameMachineNewDisk, options: {},
            verdict: /^No match under this policy5 of 6 components with a real value agree; 6 required: below this policy\.$/ },
        { name: 'placeholders-only', stored: wineMachine, reported: otherWineMachine, options: { minMatching: 4 },
            verdict: /^No match under this policy1 of 2 components with a real value agree; 2 required: below this policy\.$/ },
        { name: 'processor-alone', stored: wineMachine, reported: otherWineMachine, options: { minMatching: 1 },
            verdict: /^No match1 of 2 components with a real value agree; 1 required, but of those only the processor name agrees, which never decides a match on its own\.$/ },
        { name: 'placeholders-counted', stored: wineMachine, reported: otherWineMachine,
            options: { minMatching: 4, countPlaceholders: true },
            verdict: /^Match under this policy5 of 6 components agree; 4 required\.$/ },
    ];
    for (const c of cases) {
        it(`compare: ${c.name}`, async () => {
            const shown = await compareOnPage(c.stored, c.reported, c.options);
            assert.match(shown.verdict, c.verdict);
            assert.doesNotMatch(shown.verdict, /not the same machine/);
            assert.deepEqual(shown.rows, expectedRows(compare(c.stored, c.reported, c.options)));
            assert.equal(shown.rows.length, 6);
            await tab.screenshot({ path: join(screenshots, `compare-${c.name}.png`), fullPage: true });
        });
    }

    it('compare: a malformed identifier gets the message and the position', async () => {
        const bad = `${machine.slice(0, 50)}x${machine.slice(51)}`;
        const shown = await compareOnPage(machine, bad);
        assert.match(shown.verdict, /^The reported identifier is malformed/);
        assert.match(shown.verdict,
            /REPORTED is not a hardware identifier: a non-digit in field 3 \(processor name\) at offset 50/);
        assert.match(shown.verdict, /Position: byte 50 of 128/);
        assert.equal(await tab.textContent('#verdict mark'), 'x');
        assert.deepEqual(shown.rows, []);
        assert.equal(await tab.isHidden('#rows'), true);
        await tab.screenshot({ path: join(screenshots, 'compare-malformed.png'), fullPage: true });
    });

    it('compare: a 1 MiB paste and text outside ASCII get the message at once', async () => {
        const shown = await compareOnPage('W'.repeat(1024 * 1024), machine);
        assert.match(shown.verdict, /^The stored identifier is malformed/);
        assert.match(shown.verdict, /the tag is not "WIN" at offset 1/);
        assert.match(shown.verdict, /Position: byte 1 of 1048576/);
        const accented = await compareOnPage(machine, `WIN\u00e9${machine.slice(5)}`);
        assert.match(accented.verdict, /^The reported identifier is malformed/);
        assert.match(accented.verdict, /a non-digit in field 1 \(motherboard serial number\) at offset 3/);
        assert.equal(await tab.textContent('#verdict mark'), '\u00e9');
        await tab.screenshot({ path: join(screenshots, 'compare-non-ascii.png'), fullPage: true });
    });

    it('compare: a 64 MiB paste is answered within a second', async () => {
        // Pasted in the page itself (the browser's protocol would take
        // longer to carry it than the page to answer), asked, and cleared
        // before the browser lays the boxes out: what is timed is the page's
        // own work from the request to the verdict.
        const cases = [['one character repeated', "'W'.repeat(64 * 1024 * 1024)", /the tag is not "WIN" at offset 1/,
            /Position: byte 1 of 67108864/],
        ['an identifier and then more', `'${machine}' + '0'.repeat(64 * 1024 * 1024)`,
            /wrong length: 67108992 bytes, not 128 \(extra bytes begin at offset 128\)/, /Position: byte 128 of 67108992/]];
        for (const [name, make, message, position] of cases) {
            const { ms, verdict } = await tab.evaluate(([make, reported]) => {
                const stored = document.getElementById('stored');
                stored.value = (0, eval)(make);
                document.getElementById('reported').value = reported;
                const started = performance.now();
                document.getElementById('compare-form').requestSubmit();
                const verdict = document.getElementById('verdict').textContent;
                const ms = performance.now() - started;
                stored.value = '';
                return { ms, verdict };
            }, [make, machine]);
            console.log(`a 64 MiB paste (${name}): answered in ${ms.toFixed(0)} ms`);
            assert.match(verdict, message);
            assert.match(verdict, position);
            assert.ok(ms < 1000, `${ms.toFixed(0)} ms`);
        }
    });

    it('compare: pasted text is shown isolated, its controls by their code points', async () => {
        // An override (U+202E) as the offending character and after it, and
        // right-to-left letters: each piece stays in its place.
        const shown = await compareOnPage(machine, `WIN\u202Eab\u202Ecd\u05d0\u05d1ef`);
        assert.match(shown.verdict, /an invisible character \(U\+202E\) in field 1 \(motherboard serial number\) at offset 3/);
        const pieces = await tab.$$eval('#verdict code > *', (elements) => elements.map((e) => ({
            tag: e.tagName, text: e.textContent, isolated: e.firstChild.tagName === 'BDI',
            left: e.getBoundingClientRect().left, right: e.getBoundingClientRect().right,
        })));
        assert.deepEqual(pieces.map(({ tag, text, isolated }) => ({ tag, text, isolated })), [
            { tag: 'SPAN', text: 'WIN', isolated: true },
            { tag: 'MARK', text: 'U+202E', isolated: true },
            { tag: 'SPAN', text: 'abU+202Ecd\u05d0\u05d1ef', isolated: true },
        ]);
        assert.ok(pieces[0].right <= pieces[1].left && pieces[1].right <= pieces[2].left, JSON.stringify(pieces));
        assert.equal(await tab.$eval('#verdict code', (code) => getComputedStyle(code).unicodeBidi), 'isolate');
        await tab.screenshot({ path: join(screenshots, 'compare-bidi.png'), fullPage: true });
    });

    it('compare: a line break or other whitespace inside a paste is named as such', async () => {
        const cases = [
            { name: 'wrapped', reported: `${machine.slice(0, 66)}\n${machine.slice(66)}`, mark: 'U+000A',
                message: 'REPORTED is not a hardware identifier: a line break (U+000A) in field 4 ' +
                    '(operating-system serial number) at offset 66' },
            // A text box makes every CR LF an LF.
            { name: 'wrapped-crlf', reported: `${machine.slice(0, 70)}\r\n${machine.slice(70)}`, mark: 'U+000A',
                message: 'REPORTED is not a hardware identifier: a line break (U+000A) in field 4 ' +
                    '(operating-system serial number) at offset 70' },
            { name: 'wrapped-at-a-separator', reported: `${machine.slice(0, 44)}\u2028${machine.slice(44)}`,
                mark: 'U+2028', message: 'REPORTED is not a hardware identifier: a line break (U+2028) where the "-" ' +
                    'before field 3 belongs at offset 44' },
            { name: 'space', reported: `${machine.slice(0, 23)} ${machine.slice(24)}`, mark: 'U+0020',
                message: 'REPORTED is not a hardware identifier: a space (U+0020) where the "-" before field 2 ' +
                    'belongs at offset 23' },
            { name: 'no-break-space', reported: `${machine.slice(0, 40)}\u00a0${machine.slice(41)}`, mark: 'U+00A0',
                message: 'REPORTED is not a hardware identifier: a space (U+00A0) in field 2 ' +
                    '(disk drive serial number) at offset 40' },
            { name: 'tab-after', reported: `${machine}\t${machine}`, mark: 'U+0009',
                message: 'REPORTED is not a hardware identifier: wrong length: 257 bytes, not 128 ' +
                    '(extra bytes begin at offset 128); a tab (U+0009) at offset 128' },
        ];
        for (const c of cases) {
            const shown = await compareOnPage(machine, c.reported);
            assert.ok(shown.verdict.startsWith(`The reported identifier is malformed${c.message}Position: `),
                `${c.name}: ${shown.verdict}`);
            assert.equal(await tab.textContent('#verdict mark'), c.mark, c.name);
            assert.equal(shown.verdict.includes('A mail program may have wrapped the identifier'),
                c.name.startsWith('wrapped'), c.name);
        }
        await compareOnPage(machine, cases[0].reported);
        await tab.screenshot({ path: join(screenshots, 'compare-wrapped.png'), fullPage: true });
    });

    it('shows the version of the package that made it', async () => {
        const { version } = JSON.parse(readFileSync(join(process.cwd(), 'package.json'), 'utf8'));
        assert.match(version, /^\d+\.\d+\.\d+/);
        assert.equal(await tab.textContent('#version'), version);
        assert.match(await tab.textContent('.version'), new RegExp(`^Made by quorvel-hwid ${version.replace(/\./g, '\\.')}\.$`));
    });

    it('takes the vendor\'s policy from its address, and says what it cannot use', async () => {
        const seen = [];
        const addresses = [];
        const at = async (query) => {
            addresses.push(`${page}${query}`);
            return open(`${page}${query}`, seen);
        };
        const settings = async (on) => [await on.inputValue('#min-matching'), await on.isChecked('#count-placeholders'),
            await on.isVisible('#policy') && await on.textContent('#policy'), await on.isVisible('#policy-error')];

        // 5 of 6 is a match where the server asks for 5, as the page is
        // opened, without a setting touched.
        const five = await at('?minMatching=5');
        assert.deepEqual(await settings(five),
            ['5', false, 'Policy: at least 5 of 6 must agree (set from this page\'s address)', false]);
        assert.match((await compareOnPage(machine, sameMachineNewDisk, {}, five, false)).verdict,
            /^Match under this policy5 of 6 components with a real value agree; 5 required\.$/);
        await five.screenshot({ path: join(screenshots, 'compare-policy-from-address.png'), fullPage: true });
        // Changed on the page, it is no longer called the address's.
        await five.selectOption('#min-matching', '6');
        assert.equal(await five.textContent('#policy'), 'Policy: all 6 must agree (changed on this page from the ' +
            'address\'s policy: at least 5 of 6 must agree)');
        await five.selectOption('#min-matching', '5');
        assert.equal(await five.textContent('#policy'), 'Policy: at least 5 of 6 must agree (set from this page\'s address)');
        await five.context().close();

        const counted = await at('?minMatching=4&countPlaceholders=1');
        assert.deepEqual(await settings(counted),
            ['4', true, 'Policy: at least 4 of 6 must agree, stock values and components with no value counted too ' +
                '(set from this page\'s address)', false]);
        assert.match((await compareOnPage(wineMachine, otherWineMachine, {}, counted, false)).verdict,
            /^Match under this policy5 of 6 components agree; 4 required\.$/);
        await counted.context().close();

        const off = await at('?countPlaceholders=false');
        assert.deepEqual(await settings(off), ['6', false, 'Policy: all 6 must agree (set from this page\'s address)', false]);
        await off.context().close();

        // Each value the page cannot use is named; none of the address's
        // policy is used then, and the page says so.
        const refused = [
            ['?minMatching=9', ['minMatching must be a whole number from 1 to 6, not "9"']],
            ['?minMatching=5&countPlaceholders=yes', ['countPlaceholders must be 1 or 0 (or true or false), not "yes"']],
            ['?minmatching=5', ['"minmatching" is not a setting of this page, which takes minMatching and countPlaceholders']],
            ['?minMatching=5&minMatching=6', ['"minMatching" is given more than once']],
            ['?minMatching=&countPlaceholders=%E2%80%AE1', ['minMatching must be a whole number from 1 to 6, not ""',
                'countPlaceholders must be 1 or 0 (or true or false), not "U+202E1"']],
            [`?minMatching=${'7'.repeat(1000)}`, [`minMatching must be a whole number from 1 to 6, not "${'7'.repeat(40)}…"`]],
        ];
        for (const [query, problems] of refused) {
            const shown = await at(query);
            assert.deepEqual(await settings(shown), ['6', false, `Policy: all 6 must agree (${defaultSource})`, true], query);
            assert.deepEqual(await shown.$$eval('#policy-error li', (items) => items.map((li) => li.textContent)),
                problems, query);
            assert.match(await shown.textContent('#policy-error'),
                /^This page's address asks for a policy the page cannot use.*None of it is used/, query);
            if (query === '?minMatching=9') {
                await shown.screenshot({ path: join(screenshots, 'policy-refused.png'), fullPage: true });
            }
            await shown.context().close();
        }
        assert.deepEqual(seen, addresses, 'no request but for each page itself');
    });

    it('explain: one identifier alone, and a short one', async () => {
        await tab.fill('#explain-id', `${wineMachine}\n`);
        await tab.click('#explain-form button');
        assert.match(await tab.textContent('#explain-verdict'),
            /2 of 6 components hold a real value that tells machines apart/);
        const kinds = await tab.$$eval('#explain-rows tbody tr td:last-child', (tds) => tds.map((td) => td.textContent));
        assert.deepEqual(kinds, ['stock value "None" (many machines share it)',
            'stock value "WINEHDISK" (many machines share it)', 'real value (tells machines apart)',
            'stock value "12345-oem-0000001-54321" (many machines share it)', 'no value (the machine reported none)',
            'real value (tells machines apart)']);
        await tab.screenshot({ path: join(screenshots, 'explain.png'), fullPage: true });
        await tab.fill('#explain-id', machine.slice(0, 100));
        await tab.click('#explain-form button');
        assert.match(await tab.textContent('#explain-verdict'),
            /wrong length: 100 bytes, not 128 \(it ends at offset 100\)/);
        assert.match(await tab.textContent('#explain-verdict mark'), /ends here/);
    });

    it('states its default policy when the address gives none', async () => {
        const seen = [];
        const plain = await open(page, seen);
        assert.equal(await plain.isVisible('#policy'), true);
        assert.equal(await plain.textContent('#policy'),
            'Policy: all 6 must agree (the page\'s default; your server may use another: open it as ' +
            'support.html?minMatching=5)');
        await plain.screenshot({ path: join(screenshots, 'policy-default.png'), fullPage: true });
        await plain.selectOption('#min-matching', '4');
        assert.equal(await plain.textContent('#policy'),
            'Policy: at least 4 of 6 must agree (changed on this page from the page\'s default)');
        await plain.context().close();
    });

    // One, two and three components changed on the same machine: each named
    // in words below the verdict, with its usual causes and what the policy
    // made of it, and its row marked.
    const texts = ['L1HF8AB00C2', 'S4EWNF0M812345', 'Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz',
        '00429-70000-00000-AA535', '36ADS2G4', '3c:ec:ef:0a:99:88'];
    const changedAt = (...rows) => identifier(...texts.map((text, row) => (rows.includes(row) ? `${text}-new` : text)));
    const changeCases = [
        { name: 'one', rows: [5], verdict: /^Match under this policy/,
            changes: ['The network adapter\'s MAC address changed.'],
            causes: [/a new network card, a VPN or virtual adapter .*a dock/], decision: /^Tolerated: / },
        { name: 'two', rows: [5, 1], verdict: /^No match under this policy4 of 6 .*5 required/,
            changes: ['The first disk drive\'s serial number changed.', 'The network adapter\'s MAC address changed.'],
            causes: [/a new or replaced system disk/, /a new network card/], decision: /^Counted against the match: / },
        { name: 'three', rows: [4, 0, 3], verdict: /^No match under this policy3 of 6 .*5 required/,
            changes: ['The motherboard\'s serial number changed.', 'The Windows serial number changed.',
                'The first memory module\'s serial number changed.'],
            causes: [/a new or repaired motherboard/, /Windows reinstalled/, /memory added, removed or replaced/],
            decision: /^Counted against the match: / },
    ];
    for (const c of changeCases) {
        it(`compare: ${c.name} changed component${c.rows.length > 1 ? 's' : ''}, named with causes and decision`,
            async () => {
                const reported = changedAt(...c.rows);
                const shown = await compareOnPage(machine, reported, { minMatching: 5 });
                assert.match(shown.verdict, c.verdict);
                assert.equal(await tab.isVisible('#changes'), true);
                const items = await tab.$$eval('#changes li', (lis) => lis.map((li) =>
                    [...li.children].map((part) => part.textContent)));
                assert.deepEqual(items.map(([what]) => what), c.changes);
                items.forEach(([, causes, decision], i) => {
                    assert.match(causes, /^Usual causes: /);
                    assert.match(causes, c.causes[i]);
                    assert.match(decision, c.decision);
                });
                // The changed rows, and only those, are marked.
                const marked = await tab.$$eval('#rows tbody tr', (trs) => trs.map((tr) => tr.classList.contains('changed')));
                assert.deepEqual(marked, texts.map((_, row) => c.rows.includes(row)));
                assert.deepEqual(shown.rows, expectedRows(compare(machine, reported, { minMatching: 5 })));
                await tab.screenshot({ path: join(screenshots, `compare-changed-${c.name}.png`), fullPage: true });
            });
    }

    it('compare: a changed placeholder is named as not counted, and nothing is listed for identical identifiers',
        async () => {
            await compareOnPage(machine, machine);
            assert.equal(await tab.isHidden('#changes'), true);
            const wineNewBoard = identifier('None-new', 'WINEHDISK', 'AMD EPYC 7B13', '12345-oem-0000001-54321', '',
                '52:54:00:12:34:56');
            await compareOnPage(wineMachine, wineNewBoard);
            assert.deepEqual(await tab.$$eval('#changes li .decision', (spans) => spans.map((span) => span.textContent)),
                ['Not counted: the stored identifier had no real value here, so this change does not decide the match.']);
            // A malformed paste clears what an earlier comparison listed.
            await compareOnPage(machine, 'WIN');
            assert.equal(await tab.isHidden('#changes'), true);
        });

    it('fits a narrow window without scrolling sideways', async () => {
        await tab.setViewportSize({ width: 360, height: 900 });
        await compareOnPage(machine, sameMachineNewDisk, { minMatching: 5 });
        const overflow = await tab.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
        assert.ok(overflow <= 0, `the page is ${overflow} px wider than the window`);
        // Every cell of every row is within the window, none scrolled away.
        const widest = await tab.$$eval('#rows tbody th, #rows tbody td', (cells) =>
            Math.max(...cells.map((cell) => cell.getBoundingClientRect().right)));
        assert.ok(widest <= 360, `a cell reaches ${widest} px in a 360 px window`);
        // Each value carries its column's name, as the header row is not shown.
        const labelled = await tab.$eval('#rows tbody tr:first-child td:last-child', (td) =>
            getComputedStyle(td, '::before').content + td.textContent);
        assert.equal(labelled, '"Counted?: "counted');
        await tab.screenshot({ path: join(screenshots, 'compare-narrow.png'), fullPage: true });
    });

    it('made no request but for the page itself', () => {
        assert.deepEqual(requests, [page]);
    });

    it('is not allowed to connect anywhere, by its own policy', async () => {
        const outcome = await tab.evaluate(async () => {
            const violations = [];
            document.addEventListener('securitypolicyviolation', (event) => violations.push(event.effectiveDirective));
            const fetched = await fetch('http://127.0.0.1:9/').then(() => 'fetched', () => 'refused');
            await new Promise((resolve) => setTimeout(resolve, 50));
            return { fetched, violations };
        });
        assert.deepEqual(outcome, { fetched: 'refused', violations: ['connect-src'] });
        assert.deepEqual(requests, [page], 'the refused fetch never left the page');
    });
});
