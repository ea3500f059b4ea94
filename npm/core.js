// The glue between JavaScript and the WebAssembly module that holds the hwid
// tool's rules. Plain ES2020, no imports but the format's facts (which the
// build stamps in from the module) and no top-level work: the same text is
// the package's ES module, its CommonJS build and the offline support page's
// script. Nothing is compiled until the first call asks.
import { facts } from './facts.js';

// What the module may import: the three calls of its C library's abort path,
// which write a message nobody reads. Anything else is refused at load.
const wasiStubs = {
    fd_write: () => 8, // EBADF: there is no file to write
    fd_seek: () => 8,
    fd_close: () => 8,
};

const COMPONENT_COUNT = facts.componentCount;
const HWID_LENGTH = facts.hwidLength;
const FIELD_WIDTH = facts.fieldWidth;
// A longer argument is malformed whatever it holds, and only its start goes
// into the module.
const LONGEST_ARGUMENT = facts.longestArgument;
const COMPONENT_KEYS = facts.components.map((c) => c.key);
const COMPONENT_NAMES = facts.components.map((c) => c.name);
const PLACEHOLDERS = facts.placeholders;

const hasOwn = Object.prototype.hasOwnProperty;

// The codes of the errors the package throws, one per kind of fault.
const codes = {
    malformed: 'ERR_HWID_MALFORMED',
    outOfRange: 'ERR_HWID_OUT_OF_RANGE',
    invalidType: 'ERR_HWID_INVALID_TYPE',
    moduleFault: 'ERR_HWID_MODULE_FAULT',
    unavailable: 'ERR_HWID_MODULE_UNAVAILABLE',
    common: 'ERR_HWID_COMMON_VALUES',
};

function withCode(error, code) {
    error.code = code;
    return error;
}

// The module's interface (wasm/HwidModule.cpp): what a call returns, and the
// 32-bit words it writes at quorvel_hwid_result().
const STATUS_ANSWER = 0;
const STATUS_MALFORMED = 1;
const STATUS_COMMON_MALFORMED = 3;
const WORD_ARGUMENT = 0;
const WORD_KIND = 1;
const WORD_OFFSET = 2;
const WORD_FIELD = 3;
const WORD_LENGTH = 4;
const WORD_CHARACTER = 5;
const WORD_FLAGS = 0;
const WORD_COUNTED = 1;
const WORD_MATCHING = 2;
const WORD_REQUIRED = 3;
const WORD_DISTINGUISHING = 4;
const WORD_COMPONENTS = 8;
const COMPONENT_WORDS = 3;
const NO_CHARACTER = 0xffffffff;
const ARGUMENTS = ['ID', 'STORED', 'REPORTED'];
const KINDS = ['wrong-length', 'wrong-tag', 'missing-separator', 'non-digit'];
const STATUSES = ['distinguishing', 'placeholder', 'not-reported', 'common'];
const STATUS_PLACEHOLDER = 1;
const STATUS_COMMON = 3;
// A common value as the module reads it: a 32-bit row, the field's digits,
// a 32-bit licence count.
const COMMON_RECORD = 4 + FIELD_WIDTH + 4;
const MOST_COMMON_VALUES = 1024;
const MOST_LICENCES = 999999999;
const PROCESSOR_ROW = COMPONENT_KEYS.indexOf('processor');

// The message for a malformed identifier, as the hwid tool writes it from
// the same fault. named, where given, is how the support page names an
// offending character that cannot be seen ("a line break (U+000A)"); it
// takes the place of what the rules can only say the character is not.
function describeFault(fault, named) {
    const at = ` at offset ${fault.offset}`;
    let detail;
    switch (fault.kind) {
    case 'wrong-length':
        detail = `wrong length: ${fault.byteLength} bytes, not ${HWID_LENGTH} ` +
            `(${fault.byteLength < HWID_LENGTH ? 'it ends' : 'extra bytes begin'}${at})` +
            (named ? `; ${named}${at}` : '');
        break;
    case 'wrong-tag':
        detail = named ? `${named} in the tag "${facts.tag}"${at}` : `the tag is not "${facts.tag}"${at}`;
        break;
    case 'missing-separator':
        detail = named ? `${named} where the "${facts.separator}" before field ${fault.field} belongs${at}`
            : `missing "${facts.separator}" before field ${fault.field}${at}`;
        break;
    default:
        detail = `${named || 'a non-digit'} in field ${fault.field} (${COMPONENT_NAMES[fault.field - 1]})${at}`;
        break;
    }
    return `${fault.argument} is not a hardware identifier: ${detail}`;
}

// A malformed identifier given to compare or explain, with the fault its
// message is written from.
class HwidFormatError extends Error {
    constructor(fault) {
        super(describeFault(fault));
        this.name = 'HwidFormatError';
        this.code = codes.malformed;
        // Which identifier, by the hwid tool's name for it: "ID" (explain),
        // "STORED" or "REPORTED" (compare).
        this.argument = fault.argument;
        // What is wrong: "wrong-length", "wrong-tag", "missing-separator",
        // "non-digit".
        this.kind = fault.kind;
        // The first offending byte, in UTF-8, and the character there (null
        // where the identifier ends).
        this.offset = fault.offset;
        this.character = fault.character;
        // The field (1 to the component count) the offset is in or the
        // separator before; 0 for the tag and a wrong length.
        this.field = fault.field;
        // The identifier's length in UTF-8.
        this.byteLength = fault.byteLength;
    }
}

// The module's bytes from base64 by the runtime's own decoder where it has
// one: a loop over atob's text is the slowest part of a first call.
function decodeBase64(text) {
    if (typeof Uint8Array.fromBase64 === 'function') {
        return Uint8Array.fromBase64(text);
    }
    if (typeof Buffer === 'function' && typeof Buffer.from === 'function') {
        return Buffer.from(text, 'base64');
    }
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) {
        bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
}

// The length of text in UTF-8 as an encoder writes it (a lone surrogate
// becomes U+FFFD, three bytes).
function utf8Length(text) {
    if (!/[^\0-\x7f]/.test(text)) {
        return text.length;
    }
    let bytes = 0;
    for (let i = 0; i < text.length; ++i) {
        const unit = text.charCodeAt(i);
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length &&
            (text.charCodeAt(i + 1) & 0xfc00) === 0xdc00) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Writes text into memory at at as UTF-8, a lone surrogate as U+FFFD; gives
// the bytes written. Room for three bytes a unit must be there.
function writeUtf8(memory, at, text) {
    let out = at;
    for (let i = 0; i < text.length; ++i) {
        let point = text.charCodeAt(i);
        if (point < 0x80) {
            memory[out++] = point;
            continue;
        }
        if (point >= 0xd800 && point <= 0xdfff) {
            const next = i + 1 < text.length ? text.charCodeAt(i + 1) : 0;
            if (point <= 0xdbff && (next & 0xfc00) === 0xdc00) {
                point = 0x10000 + ((point - 0xd800) << 10) + (next - 0xdc00);
                ++i;
            } else {
                point = 0xfffd;
            }
        }
        if (point < 0x800) {
            memory[out++] = 0xc0 | (point >> 6);
        } else {
            if (point < 0x10000) {
                memory[out++] = 0xe0 | (point >> 12);
            } else {
                memory[out++] = 0xf0 | (point >> 18);
                memory[out++] = 0x80 | ((point >> 12) & 0x3f);
            }
            memory[out++] = 0x80 | ((point >> 6) & 0x3f);
        }
        memory[out++] = 0x80 | (point & 0x3f);
    }
    return out - at;
}

function imports(module) {
    const wasi = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (from !== 'wasi_snapshot_preview1' || kind !== 'function' || !hasOwn.call(wasiStubs, name)) {
            throw withCode(new Error(`the hwid module imports ${from}.${name}, which nothing provides`),
                codes.unavailable);
        }
        wasi[name] = wasiStubs[name];
    }
    return { wasi_snapshot_preview1: wasi };
}

function typeName(value) {
    return value === null ? 'null' : typeof value;
}

function requireString(value, what) {
    if (typeof value !== 'string') {
        throw withCode(new TypeError(`${what} must be a string, not ${typeName(value)}`), codes.invalidType);
    }
}

// Where the module cannot be made, saying what is missing or what refused
// it: a runtime without WebAssembly, a page's Content-Security-Policy, a
// runtime that compiles no WebAssembly from bytes, or a module that is not
// the one expected.
function unavailable(error) {
    if (error && error.code === codes.unavailable) {
        return error;
    }
    const reason = error && error.message ? error.message : String(error);
    let advice = '';
    if (/Content.Security.Policy|\bCSP\b|unsafe-eval/i.test(reason)) {
        advice = " The page's Content-Security-Policy must allow 'wasm-unsafe-eval' in script-src.";
    } else if (/code generation disallowed/i.test(reason)) {
        advice = ' This runtime compiles no WebAssembly from bytes (Cloudflare Workers, workerd): load the ' +
            'package with the "workerd" condition, which imports quorvel-hwid.wasm as a module.';
    }
    return withCode(new Error(`the hwid module cannot be loaded here (${reason}).${advice}`, { cause: error }),
        codes.unavailable);
}

// What the runtime lacks for the module, before anything is tried.
function requireWebAssembly() {
    if (typeof WebAssembly !== 'object' || WebAssembly === null || typeof WebAssembly.Instance !== 'function') {
        throw withCode(new Error('the hwid module cannot be loaded here: this JavaScript runtime has no ' +
            'WebAssembly (Node.js has none under --jitless)'), codes.unavailable);
    }
}

// A fault while the module ran, or while it was being made (the stack or
// memory running out): nothing a page or runtime refused.
function moduleFault(error) {
    return withCode(new Error(`the hwid module failed: ${error && error.message}`, { cause: error }),
        codes.moduleFault);
}

// An identifier that every call takes: the tag and fields of zeros.
function sampleIdentifier() {
    return facts.tag + Array(COMPONENT_COUNT).fill('0'.repeat(FIELD_WIDTH)).join(facts.separator);
}

function commonFault(i, detail) {
    return withCode(new RangeError(`common[${i}] is not a common value: ${detail}`), codes.common);
}

function quoted(text) {
    return JSON.stringify(text.length > 40 ? `${text.slice(0, 40)}...` : text);
}

// The common values option as the module takes them: each checked as the
// hwid tool checks a line of --common FILE, sorted by row and field.
function commonValues(common) {
    if (common === undefined) {
        return [];
    }
    if (!Array.isArray(common)) {
        throw withCode(new TypeError(`common must be an array, not ${typeName(common)}`), codes.invalidType);
    }
    if (common.length > MOST_COMMON_VALUES) {
        throw withCode(new RangeError(`common holds ${common.length} values, more than the ${MOST_COMMON_VALUES} ` +
            'the rules take'), codes.common);
    }
    const keys = COMPONENT_KEYS.filter((key, row) => row !== PROCESSOR_ROW).join(', ');
    const values = common.map((value, i) => {
        if (value === null || typeof value !== 'object') {
            throw withCode(new TypeError(`common[${i}] must be an object, not ${typeName(value)}`), codes.invalidType);
        }
        const read = (name) => (hasOwn.call(value, name) ? value[name] : undefined);
        const [component, field, licences] = [read('component'), read('field'), read('licences')];
        for (const [name, part] of [['component', component], ['field', field]]) {
            if (typeof part !== 'string') {
                throw withCode(new TypeError(`common[${i}].${name} must be a string, not ${typeName(part)}`),
                    codes.invalidType);
            }
        }
        if (typeof licences !== 'number') {
            throw withCode(new TypeError(`common[${i}].licences must be a number, not ${typeName(licences)}`),
                codes.invalidType);
        }
        const row = COMPONENT_KEYS.indexOf(component);
        if (row === PROCESSOR_ROW) {
            throw commonFault(i, 'the processor name is never a common value: it is shared by design and never ' +
                'decides alone');
        }
        if (row === -1) {
            throw commonFault(i, `${quoted(component)} is not a component (${keys})`);
        }
        if (!new RegExp(`^[0-9]{${FIELD_WIDTH}}$`).test(field)) {
            throw commonFault(i, `${quoted(field)} is not a field: ${FIELD_WIDTH} digits`);
        }
        if (!(Number.isInteger(licences) && licences >= 1 && licences <= MOST_LICENCES)) {
            throw commonFault(i, `"${String(licences)}" is not a number of licences: a whole number from 1 to ` +
                `${MOST_LICENCES}`);
        }
        return { i, row, component, field, licences };
    });
    values.sort((a, b) => a.row - b.row || (a.field < b.field ? -1 : a.field > b.field ? 1 : 0));
    for (let k = 1; k < values.length; ++k) {
        if (values[k].row === values[k - 1].row && values[k].field === values[k - 1].field) {
            const later = values[k].i > values[k - 1].i ? values[k] : values[k - 1];
            throw commonFault(later.i, `${later.component} ${later.field} is listed twice`);
        }
    }
    return values;
}

// The API over the module. source is the module's bytes as base64 text, or
// the compiled WebAssembly.Module itself (as Workers import it). The module
// is compiled and instantiated on the first call, synchronously, or earlier
// by ready(); an instance is made again after any fault inside it, so that
// one failed call never leaves the next with broken state. In parentheses,
// which has V8 compile it as the file loads: it is called at import, and a
// function declaration would be parsed twice, ahead and again at the call.
const createHwid = (function createHwid(source) {
    let module = typeof source === 'string' ? null : source;
    let exports = null;
    let readying = null;
    // Views of the module's memory, made again once it grows.
    let buffer = null;
    let bytes = null;
    let words = null;
    let area = 0;
    let areaSize = 0;
    let result = 0;

    function instantiate() {
        const made = new WebAssembly.Instance(module, imports(module));
        made.exports._initialize();
        result = made.exports.quorvel_hwid_result() >>> 0;
        exports = made.exports;
        area = 0;
        areaSize = 0;
        buffer = null;
    }

    // The module's input area, with room for texts of units UTF-16 units in
    // all (three bytes a unit at most), and views of its memory that are
    // current.
    function input(wasm, units, extra = 0) {
        if (3 * units + extra > areaSize) {
            // Two identifiers of an identifier's length and a little more:
            // the size that nearly every call needs, asked for once.
            const size = Math.max(3 * units + extra, 2 * 3 * (HWID_LENGTH + 2));
            const made = wasm.quorvel_hwid_input(size) >>> 0;
            if (made === 0) {
                throw withCode(new RangeError(`${size} bytes are more than the hwid module has memory for`),
                    codes.moduleFault);
            }
            area = made;
            areaSize = size;
        }
        if (buffer !== wasm.memory.buffer) {
            buffer = wasm.memory.buffer;
            bytes = new Uint8Array(buffer);
            words = new Uint32Array(buffer, result, WORD_COMPONENTS + COMPONENT_COUNT * COMPONENT_WORDS);
        }
    }

    function fail(error) {
        exports = null;
        return error instanceof RangeError ? moduleFault(error) : unavailable(error);
    }

    function instance() {
        if (exports === null) {
            try {
                requireWebAssembly();
                if (module === null) {
                    module = new WebAssembly.Module(decodeBase64(source));
                }
                instantiate();
            } catch (error) {
                throw fail(error);
            }
        }
        return exports;
    }

    // Every call once, so that the engine has compiled the module's code and
    // the glue's before the first real call (engines compile both lazily).
    function warmUp() {
        const id = sampleIdentifier();
        check(id);
        check('');
        explain(id);
        compare(id, id);
    }

    // The asynchronous route, for a browser's main thread, which may refuse
    // to compile synchronously: a promise fulfilled once calls can be made.
    function ready() {
        if (readying === null) {
            readying = (async () => {
                try {
                    requireWebAssembly();
                    if (module === null) {
                        module = await WebAssembly.compile(decodeBase64(source));
                    }
                    if (exports === null) {
                        instantiate();
                    }
                } catch (error) {
                    readying = null;
                    throw fail(error);
                }
                try {
                    warmUp();
                } catch (error) {
                    readying = null;
                    throw error;
                }
            })();
        }
        return readying;
    }

    // An argument as the module gets it: one longer than any identifier is
    // cut to its first units past an identifier's length (never between the
    // two units of a pair), which hold its first offending byte.
    function cut(text) {
        if (text.length <= LONGEST_ARGUMENT) {
            return text;
        }
        const last = text.charCodeAt(HWID_LENGTH);
        return text.slice(0, HWID_LENGTH + (last >= 0xd800 && last <= 0xdbff ? 2 : 1));
    }

    // An exception out of the module (a trap, a stack overflow) may have
    // left its stack or heap half-way: the instance is dropped and the next
    // call makes one.
    function dropped(error) {
        exports = null;
        return moduleFault(error);
    }

    // The fault the module wrote, with the length of the whole argument.
    function fault(texts) {
        const which = words[WORD_ARGUMENT];
        const point = words[WORD_CHARACTER];
        const text = texts.length === 1 ? texts[0] : texts[which - 1];
        return {
            argument: ARGUMENTS[which],
            kind: KINDS[words[WORD_KIND]],
            offset: words[WORD_OFFSET],
            character: point === NO_CHARACTER ? null : String.fromCodePoint(point),
            field: words[WORD_FIELD],
            byteLength: text.length <= LONGEST_ARGUMENT ? words[WORD_LENGTH] : utf8Length(text),
        };
    }

    // The common values' records, at offset in the input area.
    function writeCommon(values, offset) {
        let at = area + offset;
        for (const { row, field, licences } of values) {
            for (const [word, skip] of [[row, 0], [licences, 4 + FIELD_WIDTH]]) {
                for (let b = 0; b < 4; ++b) {
                    bytes[at + skip + b] = (word >>> (8 * b)) & 0xff;
                }
            }
            for (let c = 0; c < FIELD_WIDTH; ++c) {
                bytes[at + 4 + c] = field.charCodeAt(c);
            }
            at += COMMON_RECORD;
        }
    }

    // What the module says of common values that passed the glue's checks:
    // nothing, unless the two disagree.
    function commonRefused() {
        return withCode(new Error(`the hwid module refused common value ${words[0]} (reason ${words[1]})`),
            codes.moduleFault);
    }

    function componentBase(row) {
        return WORD_COMPONENTS + row * COMPONENT_WORDS;
    }

    function fieldOf(id, row) {
        const start = facts.tag.length + row * (FIELD_WIDTH + 1);
        return id.slice(start, start + FIELD_WIDTH);
    }

    function check(id) {
        requireString(id, 'the identifier');
        const wasm = instance();
        const text = cut(id);
        input(wasm, text.length);
        const length = writeUtf8(bytes, area, text);
        let status;
        try {
            status = wasm.quorvel_hwid_check(0, length);
        } catch (error) {
            throw dropped(error);
        }
        if (status === STATUS_ANSWER) {
            return { schema: facts.schema, valid: true };
        }
        return { schema: facts.schema, valid: false, error: describeFault(fault([id])) };
    }

    // An option the caller gave, on the object itself: nothing inherited
    // (a polluted Object.prototype) changes a verdict.
    function option(options, name, fallback) {
        if (!hasOwn.call(options, name)) {
            return fallback;
        }
        const value = options[name];
        return value === undefined ? fallback : value;
    }

    function compare(stored, reported, options) {
        requireString(stored, 'the stored identifier');
        requireString(reported, 'the reported identifier');
        if (options === undefined) {
            options = {};
        }
        if (options === null || typeof options !== 'object') {
            throw withCode(new TypeError('the options must be an object'), codes.invalidType);
        }
        const minMatching = option(options, 'minMatching', facts.minMatching.default);
        const countPlaceholders = option(options, 'countPlaceholders', false);
        if (typeof minMatching !== 'number') {
            throw withCode(new TypeError(`minMatching must be a number, not ${typeName(minMatching)}`),
                codes.invalidType);
        }
        if (typeof countPlaceholders !== 'boolean') {
            throw withCode(new TypeError(`countPlaceholders must be a boolean, not ${typeName(countPlaceholders)}`),
                codes.invalidType);
        }
        const { least, most } = facts.minMatching;
        if (!(Number.isInteger(minMatching) && minMatching >= least && minMatching <= most)) {
            throw withCode(new RangeError(`minMatching must be a whole number from ${least} to ${most}, ` +
                `not "${String(minMatching)}"`), codes.outOfRange);
        }
        const common = commonValues(option(options, 'common', undefined));
        const wasm = instance();
        const storedText = cut(stored);
        const reportedText = cut(reported);
        input(wasm, storedText.length + reportedText.length, common.length * COMMON_RECORD);
        const storedLength = writeUtf8(bytes, area, storedText);
        const reportedLength = writeUtf8(bytes, area + storedLength, reportedText);
        writeCommon(common, storedLength + reportedLength);
        // Offsets into the input area.
        let status;
        try {
            status = wasm.quorvel_hwid_compare(0, storedLength, storedLength, reportedLength, minMatching,
                countPlaceholders ? 1 : 0, storedLength + reportedLength, common.length);
        } catch (error) {
            throw dropped(error);
        }
        if (status !== STATUS_ANSWER) {
            throw status === STATUS_MALFORMED ? new HwidFormatError(fault([stored, reported]))
                : status === STATUS_COMMON_MALFORMED ? commonRefused()
                : withCode(new Error(`the hwid module answered ${status}`), codes.moduleFault);
        }
        const components = new Array(COMPONENT_COUNT);
        for (let row = 0; row < COMPONENT_COUNT; ++row) {
            const base = componentBase(row);
            const flags = words[base];
            const status = words[base + 1];
            const component = {
                key: COMPONENT_KEYS[row],
                name: COMPONENT_NAMES[row],
                stored: fieldOf(stored, row),
                reported: fieldOf(reported, row),
                same: (flags & 1) !== 0,
                status: STATUSES[status],
            };
            if (status === STATUS_PLACEHOLDER) {
                component.placeholder = PLACEHOLDERS[words[base + 2]];
            } else if (status === STATUS_COMMON) {
                component.licences = words[base + 2];
            }
            component.counted = (flags & 2) !== 0;
            components[row] = component;
        }
        const flags = words[WORD_FLAGS];
        return {
            schema: facts.schema,
            components,
            counted: words[WORD_COUNTED],
            matching: words[WORD_MATCHING],
            minMatching,
            required: words[WORD_REQUIRED],
            countPlaceholders,
            identical: (flags & 1) !== 0,
            cannotTellApart: (flags & 2) !== 0,
            match: (flags & 4) !== 0,
        };
    }

    function explain(id, options) {
        requireString(id, 'the identifier');
        if (options === undefined) {
            options = {};
        }
        if (options === null || typeof options !== 'object') {
            throw withCode(new TypeError('the options must be an object'), codes.invalidType);
        }
        const common = commonValues(option(options, 'common', undefined));
        const wasm = instance();
        const text = cut(id);
        input(wasm, text.length, common.length * COMMON_RECORD);
        const length = writeUtf8(bytes, area, text);
        writeCommon(common, length);
        let status;
        try {
            status = wasm.quorvel_hwid_explain(0, length, length, common.length);
        } catch (error) {
            throw dropped(error);
        }
        if (status !== STATUS_ANSWER) {
            throw status === STATUS_COMMON_MALFORMED ? commonRefused() : new HwidFormatError(fault([id]));
        }
        const components = new Array(COMPONENT_COUNT);
        for (let row = 0; row < COMPONENT_COUNT; ++row) {
            const base = componentBase(row);
            const status = words[base + 1];
            const component = {
                key: COMPONENT_KEYS[row],
                name: COMPONENT_NAMES[row],
                field: fieldOf(id, row),
                status: STATUSES[status],
            };
            if (status === STATUS_PLACEHOLDER) {
                component.placeholder = PLACEHOLDERS[words[base + 2]];
            } else if (status === STATUS_COMMON) {
                component.licences = words[base + 2];
            }
            components[row] = component;
        }
        return { schema: facts.schema, components, distinguishing: words[WORD_DISTINGUISHING] };
    }

    function memoryBytes() {
        return instance().memory.buffer.byteLength;
    }

    return { check, compare, explain, ready, memoryBytes };
});

export { createHwid, describeFault, HwidFormatError, utf8Length };
