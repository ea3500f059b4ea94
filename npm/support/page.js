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

function kindOf(component) {
    if (component.status === 'placeholder') {
        return `placeholder "${component.placeholder}"`;
    }
    return component.status === 'not-reported' ? 'not reported' : 'distinguishing';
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
function visible(character) {
    if (/^[\p{Cc}\p{Cf}\p{Zl}\p{Zp}]$/u.test(character) || (/^\p{Zs}$/u.test(character) && character !== ' ')) {
        return `U+${character.codePointAt(0).toString(16).toUpperCase().padStart(4, '0')}`;
    }
    return character;
}

// A few characters of pasted text as the page shows them, isolated from the
// text around them, so that nothing in them reorders anything else.
function pasted(tag, text) {
    const made = element(tag);
    made.append(element('bdi', Array.from(text, visible).join('')));
    return made;
}

// The message and where the identifier goes wrong: the text around the
// offset, the offending character marked (or the place where it ends).
// Reads only a few characters of the text, however long the paste.
function showMalformed(verdict, title, message, text, offset, byteLength) {
    verdict.className = 'verdict malformed';
    verdict.replaceChildren(element('strong', title), element('span', message));
    const at = indexOfByte(text, offset);
    const from = Math.max(0, at - 12);
    const shown = element('code');
    shown.append(pasted('span', (from > 0 ? '…' : '') + text.slice(from, at)));
    const point = text.codePointAt(at);
    const offending = point === undefined ? undefined : String.fromCodePoint(point);
    shown.append(offending === undefined ? element('mark', '⟂ (ends here)') : pasted('mark', offending));
    const restStart = at + (offending ? offending.length : 0);
    const rest = text.slice(restStart, restStart + 12);
    shown.append(pasted('span', rest + (text.length > restStart + 12 ? '…' : '')));
    const position = element('p');
    position.append(`Position: byte ${offset} of ${byteLength}: `, shown);
    verdict.append(position);
}

// Where the rules could not run at all (the browser refused the module).
function showFailure(verdict, table, error) {
    verdict.className = 'verdict malformed';
    verdict.replaceChildren(element('strong', 'The page could not check the identifiers'), element('span', error.message));
    showRows(table, []);
}

function showRows(table, rows) {
    const body = table.querySelector('tbody');
    const headers = [...table.querySelectorAll('thead th')].map((th) => th.textContent);
    body.replaceChildren(...rows.map((cells) => {
        const row = element('tr');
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
            return;
        }
        const which = error.argument === 'reported' ? 'reported' : 'stored';
        showMalformed(verdict, `The ${which} identifier is malformed`, error.message,
            which === 'reported' ? reported : stored, error.offset, error.byteLength);
        showRows(table, []);
        return;
    }
    const counting = result.countPlaceholders ? 'components' : 'distinguishing components';
    verdict.className = result.match ? 'verdict match' : 'verdict no-match';
    verdict.replaceChildren(
        element('strong', result.match ? 'Match: the same machine' : 'No match: not the same machine'),
        element('span', `${result.matching} of ${result.counted} ${counting} match; ${result.required} required` +
            (result.identical ? '; the identifiers are identical.' : '.')));
    if (result.cannotTellApart) {
        verdict.append(element('p', 'Warning: the stored identifier has no distinguishing component besides the ' +
            'processor name, so it cannot tell machines apart; only an identical identifier matches it.'));
    }
    showRows(table, result.components.map((c) => [
        { text: c.name },
        { text: c.stored, className: 'field' },
        { text: c.same ? 'same' : 'differs' },
        { text: kindOf(c) },
        { text: c.counted ? 'counted' : 'not counted' },
    ]));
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
        showMalformed(verdict, 'The identifier is malformed', error.message, id, error.offset, error.byteLength);
        showRows(table, []);
        return;
    }
    verdict.className = 'verdict';
    verdict.replaceChildren(element('strong', 'Well-formed'),
        element('span', `${result.distinguishing} of 6 components distinguish the machine.`));
    showRows(table, result.components.map((c) => [
        { text: c.name }, { text: c.field, className: 'field' }, { text: kindOf(c) },
    ]));
}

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
