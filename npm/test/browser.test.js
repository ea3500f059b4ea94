// The support page in headless Chromium, opened from disk: compare and
// explain as support staff use them, every request the page makes counted
// (there must be none but the page itself), a screenshot of each state kept
// in the build folder.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { pathToFileURL } from 'node:url';

import { chromium } from 'playwright-core';
import { compare } from 'quorvel-hwid';
import { findChromium } from './chromium.js';
import { machine, otherWineMachine, sameMachineNewDisk, wineMachine } from './fixtures.js';

const page = pathToFileURL(join(process.cwd(), 'support.html')).href;
const screenshots = process.env.QUORVEL_SCREENSHOTS || join(process.cwd(), 'screenshots');

describe('the support page', () => {
    let browser;
    let tab;
    const requests = [];

    before(async () => {
        mkdirSync(screenshots, { recursive: true });
        browser = await chromium.launch({
            executablePath: findChromium(),
            headless: true,
            args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'],
        });
        const context = await browser.newContext({ viewport: { width: 900, height: 1100 } });
        context.on('request', (request) => requests.push(request.url()));
        tab = await context.newPage();
        const errors = [];
        tab.on('pageerror', (error) => errors.push(error));
        tab.on('console', (message) => {
            if (message.type() === 'error') {
                errors.push(new Error(message.text()));
            }
        });
        await tab.goto(page);
        await tab.waitForSelector('html[data-ready="true"]', { timeout: 10000 }).catch((error) => {
            throw new Error(`the page did not start: ${errors.map(String).join('; ') || error.message}`);
        });
        assert.deepEqual(errors, []);
    });

    after(async () => {
        await browser?.close();
    });

    async function compareOnPage(stored, reported, { minMatching = 6, countPlaceholders = false } = {}) {
        // Pasted with the whitespace a paste brings along.
        await tab.fill('#stored', `  ${stored}\n`);
        await tab.fill('#reported', `\t${reported} `);
        await tab.selectOption('#min-matching', String(minMatching));
        await tab.setChecked('#count-placeholders', countPlaceholders);
        // From the keyboard: Enter in the reported box compares.
        await tab.focus('#reported');
        await tab.keyboard.press('End');
        await tab.keyboard.press('Enter');
        const verdict = await tab.textContent('#verdict');
        const rows = await tab.$$eval('#rows tbody tr', (trs) => trs.map((tr) =>
            [...tr.children].map((cell) => cell.textContent)));
        return { verdict, rows };
    }

    const kind = (c) => (c.status === 'placeholder' ? `placeholder "${c.placeholder}"`
        : c.status === 'not-reported' ? 'not reported' : 'distinguishing');
    const expectedRows = (result) => result.components.map((c) =>
        [c.name, c.stored, c.same ? 'same' : 'differs', kind(c), c.counted ? 'counted' : 'not counted']);

    const cases = [
        { name: 'match', stored: machine, reported: sameMachineNewDisk, options: { minMatching: 5 },
            verdict: /^Match: the same machine5 of 6 distinguishing components match; 5 required\.$/ },
        { name: 'no-match', stored: machine, reported: sameMachineNewDisk, options: {},
            verdict: /^No match: not the same machine5 of 6 distinguishing components match; 6 required\.$/ },
        { name: 'placeholders-only', stored: wineMachine, reported: otherWineMachine, options: { minMatching: 4 },
            verdict: /^No match: not the same machine1 of 2 distinguishing components match; 2 required\.$/ },
        { name: 'placeholders-counted', stored: wineMachine, reported: otherWineMachine,
            options: { minMatching: 4, countPlaceholders: true },
            verdict: /^Match: the same machine5 of 6 components match; 4 required\.$/ },
    ];
    for (const c of cases) {
        it(`compare: ${c.name}`, async () => {
            const shown = await compareOnPage(c.stored, c.reported, c.options);
            assert.match(shown.verdict, c.verdict);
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
            /not a hardware identifier: a non-digit in field 3 \(processor name\) at offset 50/);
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
        assert.match(shown.verdict, /a non-digit in field 1 \(motherboard serial number\) at offset 3/);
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

    it('explain: one identifier alone, and a short one', async () => {
        await tab.fill('#explain-id', `${wineMachine}\n`);
        await tab.click('#explain-form button');
        assert.match(await tab.textContent('#explain-verdict'), /2 of 6 components distinguish the machine/);
        const kinds = await tab.$$eval('#explain-rows tbody tr td:last-child', (tds) => tds.map((td) => td.textContent));
        assert.deepEqual(kinds, ['placeholder "None"', 'placeholder "WINEHDISK"', 'distinguishing',
            'placeholder "12345-oem-0000001-54321"', 'not reported', 'distinguishing']);
        await tab.screenshot({ path: join(screenshots, 'explain.png'), fullPage: true });
        await tab.fill('#explain-id', machine.slice(0, 100));
        await tab.click('#explain-form button');
        assert.match(await tab.textContent('#explain-verdict'),
            /wrong length: 100 bytes, not 128 \(it ends at offset 100\)/);
        assert.match(await tab.textContent('#explain-verdict mark'), /ends here/);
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
