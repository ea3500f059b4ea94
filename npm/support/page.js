// The support page's logic, after the module's glue (createHwid) and the
// module itself (moduleBase64) in the same script.
const hwid = createHwid(moduleBase64);

const byId = (id) => document.getElementById(id);

function element(tag, text, className) {
    const made = document.createElement(tag);
    if (text !== undefined) {
        made.textContent = text;
    }
    if (className) {
        made.className = className;
    }
    return made;
}

// A component's stored value in a support person's words: real (it tells
// machines apart), a stock value many machines share (what the rules call a
// placeholder), or none.
function kindOf(component) {
    if (component.status === 'placeholder') {
        return `stock value "${component.placeholder}" (many machines share it)`;
    }
    return component.status === 'not-reported' ? 'no value (the machine reported none)'
        : 'real value (tells machines apart)';
}

// Each component's change in words, with what usually causes it.
const changeOf = {
    baseboard: { what: 'The motherboard\'s serial number changed',
        causes: 'a new or repaired motherboard, a firmware (BIOS or UEFI) update that rewrote it, or another machine' },
    disk: { what: 'The first disk drive\'s serial number changed',
        causes: 'a new or replaced system disk, another disk (a USB drive, a dock\'s disk) now listed first, or ' +
            'a new storage driver' },
    processor: { what: 'The processor\'s name changed',
        causes: 'a new processor, a firmware update that names it differently, or a virtual machine moved to ' +
            'another host' },
    os: { what: 'The Windows serial number changed',
        causes: 'Windows reinstalled or upgraded to another edition, a new product key, or the disk image of ' +
            'another machine' },
    memory: { what: 'The first memory module\'s serial number changed',
        causes: 'memory added, removed or replaced, or moved to other slots' },
    network: { what: 'The network adapter\'s MAC address changed',
        causes: 'a new network card, a VPN or virtual adapter (Hyper-V, VirtualBox, Docker, WSL) added or removed, ' +
            'a dock or USB network adapter, or Wi-Fi switched on or off' },
};

// What the policy made of one changed component.
function decisionOf(component, result) {
    if (!component.counted) {
        return 'Not counted: the stored identifier had no real value here, so this change does not decide the match.';
    }
    if (result.match) {
        return 'Tolerated: the policy lets this many changes pass, so the machine still matches.';
    }
    if (result.cannotTellApart || result.matching >= result.required) {
        return 'Counted, but the rules decide here: see the verdict above.';
    }
    return 'Counted against the match: with this change, too few components agree for the policy.';
}

// Below the verdict: each component that differs, in words, with its usual
// causes and the policy's decision.
function showChanges(result) {
    const box = byId('changes');
    const changed = result ? result.components.filter((c) => !c.same) : [];
    box.querySelector('ul').replaceChildren(...changed.map((c) => {
        const item = element('li');
        const change = changeOf[c.key] ?? { what: `The ${c.name} changed`, causes: 'unknown' };
        item.append(element('strong', `${change.what}.`), element('span', `Usual causes: ${change.causes}.`), ' ',
            element('span', decisionOf(c, result), 'decision'));
        return item;
    }));
    box.hidden = changed.length === 0;
}

// The string index of a UTF-8 byte offset, for marking the offending
// character of a pasted identifier.
function indexOfByte(text, byteOffset) {
    const encoder = new TextEncoder();
    let bytes = 0;
    let index = 0;
    for (const character of text) {
        if (bytes >= byteOffset) {
            break;
        }
        bytes += encoder.encode(character).length;
        index += character.length;
    }
    return index;
}

// A character as the page shows it: itself, or its code point where it
// would show nothing or move the text around it (controls, bidi marks,
// embeddings and overrides, other format characters, spaces but the space).
function codePoint(character) {
    return `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
}

function visible(character) {
    if (/^[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]$/u.test(character) || (/^\p{Zs}$/u.test(character) && character !== ' ')) {
        return codePoint(character);
    }
    return character;
}

// A few characters of pasted text as the page shows them, isolated from the
// text around them, so that nothing in them reorders anything else.
function isolated(tag, text) {
    const made = element(tag);
    made.append(element('bdi', text));
    return made;
}

function pasted(tag, text) {
    return isolated(tag, Array.from(text, visible).join(''));
}

// A character that cannot be seen, in words: what a paste most often holds
// unseen is a line break (an identifier wrapped by a mail program) or a
// space. Null for a character that shows itself.
function characterName(character) {
    if (character === ' ') {
        return 'a space (U+0020)';
    }
    const code = visible(character);
    if (code === character) {
        return null;
    }
    if (/^[\n\v\f\r\x85\u2028\u2029]$/.test(character)) {
        return `a line break (${code})`;
    }
    if (character === '\t') {
        return `a tab (${code})`;
    }
    return /^\p{Zs}$/u.test(character) ? `a space (${code})` : `an invisible character (${code})`;
}

// The message and where the identifier goes wrong: the text around the
// offset, the offending character marked (or the place where it ends).
// Reads only a few characters of the text, however long the paste.
function showMalformed(verdict, title, error, text) {
    const { offset, byteLength, character } = error;
    const at = indexOfByte(text, offset);
    const point = text.codePointAt(at);
    const offending = point === undefined ? undefined : String.fromCodePoint(point);
    const name = character === null ? null : characterName(character);
    verdict.className = 'verdict malformed';
    // The message written from the fault, naming a character that cannot
    // be seen where the rules can only say what it is not.
    verdict.replaceChildren(element('strong', title), element('span', describeFault(error, name)));
    const from = Math.max(0, at - 12);
    const shown = element('code');
    shown.append(pasted('span', (from > 0 ? '…' : '') + text.slice(from, at)));
    // The offending character by its code point where it cannot be seen,
    // a plain space too.
    shown.append(offending === undefined ? element('mark', '⟂ (ends here)')
        : isolated('mark', name ? codePoint(offending) : visible(offending)));
    const restStart = at + (offending ? offending.length : 0);
    const rest = text.slice(restStart, restStart + 12);
    shown.append(pasted('span', rest + (text.length > restStart + 12 ? '…' : '')));
    const position = element('p');
    position.append(`Position: byte ${offset} of ${byteLength}: `, shown);
    verdict.append(position);
    if (name?.startsWith('a line break')) {
        verdict.append(element('p', 'A mail program may have wrapped the identifier: paste it again as one line.'));
    }
}

// Where the rules could not run at all (the browser refused the module).
function showFailure(verdict, table, error) {
    verdict.className = 'verdict malformed';
    verdict.replaceChildren(element('strong', 'The page could not check the identifiers'), element('span', error.message));
    showRows(table, []);
}

// rows: cells, each { text, className }; a row with changed set is marked.
function showRows(table, rows) {
    const body = table.querySelector('tbody');
    const headers = [...table.querySelectorAll('thead th')].map((th) => th.textContent);
    body.replaceChildren(...rows.map((cells) => {
        const row = element('tr', undefined, cells.changed ? 'changed' : undefined);
        cells.forEach((cell, i) => {
            const made = element(i === 0 ? 'th' : 'td', cell.text, cell.className);
            // The label a narrow window shows before the value.
            made.dataset.label = headers[i];
            row.append(made);
        });
        row.firstChild.scope = 'row';
        return row;
    }));
    table.hidden = rows.length === 0;
}

function compareNow(event) {
    event?.preventDefault();
    const stored = byId('stored').value.trim();
    const reported = byId('reported').value.trim();
    const verdict = byId('verdict');
    const table = byId('rows');
    let result;
    try {
        result = hwid.compare(stored, reported, {
            minMatching: Number(byId('min-matching').value),
            countPlaceholders: byId('count-placeholders').checked,
        });
    } catch (error) {
        if (!(error instanceof HwidFormatError)) {
            showFailure(verdict, table, error);
            showChanges(null);
            return;
        }
        const which = error.argument === 'REPORTED' ? 'reported' : 'stored';
        showMalformed(verdict, `The ${which} identifier is malformed`, error, which === 'reported' ? reported : stored);
        showRows(table, []);
        showChanges(null);
        return;
    }
    // The result of the policy, which is the vendor's, not a finding about
    // the machine: a machine that falls short of one policy passes a laxer.
    const counting = result.countPlaceholders ? 'components' : 'components with a real value';
    const tally = `${result.matching} of ${result.counted} ${counting} agree; ${result.required} required`;
    let title = 'No match under this policy';
    let detail;
    if (result.match) {
        title = 'Match under this policy';
        detail = `${tally}${result.identical ? '; the identifiers are identical.' : '.'}`;
    } else if (result.cannotTellApart) {
        // The rules, under any policy.
        title = 'No match';
        detail = `${tally}, but only an identical identifier matches this stored one.`;
    } else if (result.matching < result.required) {
        detail = `${tally}: below this policy.`;
    } else {
        title = 'No match';
        detail = `${tally}, but of those only the processor name agrees, which never decides a match on its own.`;
    }
    verdict.className = result.match ? 'verdict match' : 'verdict no-match';
    verdict.replaceChildren(element('strong', title), element('span', detail));
    if (result.cannotTellApart) {
        verdict.append(element('p', 'Warning: the stored identifier has no distinguishing component besides the ' +
            'processor name, so it cannot tell machines apart; only an identical identifier matches it.'));
    }
    showChanges(result);
    showRows(table, result.components.map((c) => Object.assign([
        { text: c.name },
        { text: c.stored, className: 'field' },
        { text: c.same ? 'same' : 'changed', className: 'same' },
        { text: kindOf(c) },
        { text: c.counted ? 'counted' : 'not counted' },
    ], { changed: !c.same })));
}

function explainNow(event) {
    event?.preventDefault();
    const id = byId('explain-id').value.trim();
    const verdict = byId('explain-verdict');
    const table = byId('explain-rows');
    let result;
    try {
        result = hwid.explain(id);
    } catch (error) {
        if (!(error instanceof HwidFormatError)) {
            showFailure(verdict, table, error);
            return;
        }
        showMalformed(verdict, 'The identifier is malformed', error, id);
        showRows(table, []);
        return;
    }
    verdict.className = 'verdict';
    verdict.replaceChildren(element('strong', 'Well-formed'),
        element('span', `${result.distinguishing} of ${facts.componentCount} components hold a real value that tells ` +
            'machines apart.'));
    showRows(table, result.components.map((c) => [
        { text: c.name }, { text: c.field, className: 'field' }, { text: kindOf(c) },
    ]));
}

// The vendor's policy from the page's address, in the package's option
// names (support.html?minMatching=5&countPlaceholders=1), so that support
// starts from the licence server's rule. What the page cannot use is said,
// and then none of it is used.
function policyFromAddress(search) {
    const policy = {};
    const problems = [];
    const given = new Set();
    const shown = (value) => pasted('code', value.length > 40 ? `${value.slice(0, 40)}…` : value);
    for (const [key, value] of new URLSearchParams(search)) {
        if (given.has(key)) {
            problems.push(['"', shown(key), '" is given more than once']);
            continue;
        }
        given.add(key);
        if (key === 'minMatching') {
            const { least, most } = facts.minMatching;
            if (/^[1-9][0-9]*$/.test(value) && Number(value) >= least && Number(value) <= most) {
                policy.minMatching = Number(value);
            } else {
                problems.push([`minMatching must be a whole number from ${least} to ${most}, not "`, shown(value), '"']);
            }
        } else if (key === 'countPlaceholders') {
            if (['1', 'true', '0', 'false'].includes(value)) {
                policy.countPlaceholders = value === '1' || value === 'true';
            } else {
                problems.push(['countPlaceholders must be 1 or 0 (or true or false), not "', shown(value), '"']);
            }
        } else {
            problems.push(['"', shown(key), '" is not a setting of this page, which takes minMatching and ' +
                'countPlaceholders']);
        }
    }
    return { policy, problems };
}

// The policy in force, in words: what must agree and where it comes from.
function ruleOf(minMatching, countPlaceholders) {
    const all = facts.componentCount;
    const rule = minMatching === all ? `all ${all} must agree` : `at least ${minMatching} of ${all} must agree`;
    return rule + (countPlaceholders ? ', stock values and components with no value counted too' : '');
}

function policySentence(minMatching, countPlaceholders, source) {
    return `Policy: ${ruleOf(minMatching, countPlaceholders)} (${source})`;
}

const DefaultSource = 'the page\'s default; your server may use another: open it as support.html?minMatching=5';

function applyPolicy() {
    const { policy, problems } = policyFromAddress(window.location.search);
    const banner = byId('policy-error');
    const line = byId('policy');
    if (problems.length > 0) {
        const list = element('ul');
        list.append(...problems.map((parts) => {
            const item = element('li');
            item.append(...parts);
            return item;
        }));
        banner.replaceChildren(element('strong', 'This page\'s address asks for a policy the page cannot use'), list,
            element('p', `None of it is used: the settings below are the page's own (a minimum of ${facts.minMatching.default}, ` +
                'stock values not counted). Ask for a corrected link.'));
        banner.hidden = false;
    }
    const given = problems.length > 0 ? {} : policy;
    if (given.minMatching !== undefined) {
        byId('min-matching').value = String(given.minMatching);
    }
    if (given.countPlaceholders !== undefined) {
        byId('count-placeholders').checked = given.countPlaceholders;
    }
    const fromAddress = Object.keys(given).length > 0;
    const initial = { minMatching: Number(byId('min-matching').value), countPlaceholders: byId('count-placeholders').checked };
    // Always said, also for the page's own default; changed on the page, the
    // settings are no longer the address's policy or the default, and the
    // line says so.
    const describe = () => {
        const minMatching = Number(byId('min-matching').value);
        const countPlaceholders = byId('count-placeholders').checked;
        const kept = minMatching === initial.minMatching && countPlaceholders === initial.countPlaceholders;
        let source;
        if (kept) {
            source = fromAddress ? 'set from this page\'s address' : DefaultSource;
        } else {
            source = fromAddress
                ? `changed on this page from the address's policy: ${ruleOf(initial.minMatching, initial.countPlaceholders)}`
                : 'changed on this page from the page\'s default';
        }
        line.textContent = policySentence(minMatching, countPlaceholders, source);
    };
    describe();
    byId('min-matching').addEventListener('change', describe);
    byId('count-placeholders').addEventListener('change', describe);
    line.hidden = false;
}

// The minimum's choices, the policy's range as the rules state it.
function fillMinimum() {
    const select = byId('min-matching');
    const { least, most } = facts.minMatching;
    for (let minimum = least; minimum <= most; ++minimum) {
        const choice = element('option', String(minimum));
        choice.selected = minimum === facts.minMatching.default;
        select.append(choice);
    }
}

fillMinimum();
applyPolicy();
byId('compare-form').addEventListener('submit', compareNow);
byId('explain-form').addEventListener('submit', explainNow);
// Enter in an identifier box asks, as a one-line field would; Shift+Enter
// is left alone.
for (const [box, form] of [['stored', 'compare-form'], ['reported', 'compare-form'], ['explain-id', 'explain-form']]) {
    byId(box).addEventListener('keydown', (event) => {
        if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            byId(form).requestSubmit();
        }
    });
}
document.documentElement.dataset.ready = 'true';
