// The glue between JavaScript and the WebAssembly module that holds the hwid
// tool's rules. Plain ES2020, no imports and no top-level work: the same text
// is the package's ES module, its CommonJS build and the offline support
// page's script. Nothing is compiled until the first call asks.

// What the module may import: the three calls of its C library's abort path,
// which write a message nobody reads. Anything else is refused at load.
const wasiStubs = {
    fd_write: () => 8, // EBADF: there is no file to write
    fd_seek: () => 8,
    fd_close: () => 8,
};

const COMPONENT_COUNT = 6;
const HWID_LENGTH = 128;
// No identifier is longer: 128 bytes of ASCII. A longer argument is malformed
// whatever it holds, and only its start goes into the module.
const LONGEST_ARGUMENT = 4096;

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

// A malformed identifier given to compare or explain.
class HwidFormatError extends Error {
    constructor(message, argument, offset, byteLength) {
        super(message);
        this.name = 'HwidFormatError';
        this.code = codes.malformed;
        // Which identifier, by the hwid tool's name for it: "ID" (explain),
        // "STORED" or "REPORTED" (compare).
        this.argument = argument;
        // The first offending byte, and the identifier's length, in UTF-8.
        this.offset = offset;
        this.byteLength = byteLength;
    }
}

function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) {
        bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
}

// The length of text in UTF-8 as TextEncoder writes it (a lone surrogate
// becomes U+FFFD, three bytes), encoded a piece at a time into one small
// buffer rather than all at once.
function utf8Length(text) {
    if (!/[^\0-\x7f]/.test(text)) {
        return text.length;
    }
    const piece = 65536;
    const encoder = new TextEncoder();
    const buffer = new Uint8Array(3 * piece);
    let bytes = 0;
    for (let start = 0; start < text.length;) {
        let end = Math.min(start + piece, text.length);
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) {
            --end; // not between the two units of a pair
        }
        bytes += encoder.encodeInto(text.slice(start, end), buffer).written;
        start = end;
    }
    return bytes;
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

// Where the module cannot be made: a page's policy or the runtime refuses to
// compile WebAssembly from bytes, or the module is not the one expected.
function unavailable(error) {
    if (error && error.code === codes.unavailable) {
        return error;
    }
    const reason = error && error.message ? error.message : String(error);
    return withCode(new Error(`the hwid module cannot be loaded here (${reason}). A page's Content-Security-Policy ` +
        "must allow 'wasm-unsafe-eval' in script-src; a runtime that compiles no WebAssembly from bytes " +
        '(Cloudflare Workers, workerd) loads the package with the "workerd" or "worker" condition, which ' +
        'imports quorvel-hwid.wasm as a module.', { cause: error }), codes.unavailable);
}

// A fault while the module ran, or while it was being made (the stack or
// memory running out): nothing a page or runtime refused.
function moduleFault(error) {
    return withCode(new Error(`the hwid module failed: ${error && error.message}`, { cause: error }),
        codes.moduleFault);
}

// The API over the module. source is the module's bytes as base64 text, or
// the compiled WebAssembly.Module itself (as Workers import it). The module
// is compiled and instantiated on the first call, synchronously, or earlier
// by ready(); an instance is made again after any fault inside it, so that
// one failed call never leaves the next with broken state.
function createHwid(source) {
    let module = typeof source === 'string' ? null : source;
    let exports = null;
    let readying = null;

    function instantiate() {
        if (encoder === null) {
            encoder = new TextEncoder();
            decoder = new TextDecoder();
        }
        const made = new WebAssembly.Instance(module, imports(module));
        made.exports._initialize();
        exports = made.exports;
    }

    function instance() {
        if (exports === null) {
            try {
                if (module === null) {
                    module = new WebAssembly.Module(decodeBase64(source));
                }
                instantiate();
            } catch (error) {
                exports = null;
                throw error instanceof RangeError ? moduleFault(error) : unavailable(error);
            }
        }
        return exports;
    }

    // The asynchronous route, for a browser's main thread, which may refuse
    // to compile synchronously: a promise fulfilled once calls can be made.
    function ready() {
        if (readying === null) {
            readying = (async () => {
                try {
                    if (module === null) {
                        module = await WebAssembly.compile(decodeBase64(source));
                    }
                    if (exports === null) {
                        instantiate();
                    }
                } catch (error) {
                    readying = null;
                    throw error instanceof RangeError ? moduleFault(error) : unavailable(error);
                }
            })();
        }
        return readying;
    }

    // Made with the first instance: importing the package makes nothing.
    let encoder = null;
    let decoder = null;

    // Writes the texts into the module's input area; gives their offsets and
    // lengths, in order.
    function place(wasm, texts) {
        const bytes = texts.map((text) => encoder.encode(text));
        const total = bytes.reduce((sum, b) => sum + b.length, 0);
        const area = wasm.quorvel_hwid_input(total) >>> 0;
        if (area === 0) {
            throw new RangeError(`${total} bytes are more than the hwid module has memory for`);
        }
        // After the area is made: growing memory replaces the buffer.
        const memory = new Uint8Array(wasm.memory.buffer);
        const placed = [];
        let offset = 0;
        for (const b of bytes) {
            memory.set(b, area + offset);
            placed.push(offset, b.length);
            offset += b.length;
        }
        return placed;
    }

    function answerText(wasm) {
        const start = wasm.quorvel_hwid_answer() >>> 0;
        const length = wasm.quorvel_hwid_answer_length() >>> 0;
        return decoder.decode(new Uint8Array(wasm.memory.buffer, start, length));
    }

    function argumentName(wasm) {
        const memory = new Uint8Array(wasm.memory.buffer);
        let at = wasm.quorvel_hwid_error_argument() >>> 0;
        let name = '';
        while (memory[at] !== 0) {
            name += String.fromCharCode(memory[at++]);
        }
        return name;
    }

    // Runs one question in the module. Any exception out of it (a trap, a
    // stack overflow, memory that ran out) may have left the module's stack
    // or heap half-way: the instance is dropped and the next call makes one.
    function ask(texts, run, where) {
        const wasm = instance();
        try {
            const status = run(wasm, place(wasm, texts));
            const answer = { status, text: answerText(wasm), argument: '', offset: 0 };
            // Where the identifier goes wrong: for an error, and for check's
            // answer on an argument that was cut.
            if (status !== 0 || where) {
                answer.argument = argumentName(wasm);
                answer.offset = wasm.quorvel_hwid_error_offset() >>> 0;
            }
            return answer;
        } catch (error) {
            exports = null;
            throw moduleFault(error);
        }
    }

    // The texts as the module gets them: an argument longer than any
    // identifier is cut to its first 129 units, which hold its first
    // offending byte, and its length is put back into the message after.
    // whole: texts placed after them as they are (the common values).
    function call(names, texts, run, whole = []) {
        let anyCut = false;
        const cut = texts.map((text) => {
            if (text.length <= LONGEST_ARGUMENT) {
                return text;
            }
            anyCut = true;
            return text.slice(0, HWID_LENGTH + 1);
        });
        const answer = ask(cut.concat(whole), run, anyCut);
        let { text } = answer;
        // check names no argument: it has one.
        const which = answer.status === 0 && !anyCut ? -1 : names.length === 1 ? 0 : names.indexOf(answer.argument);
        const byteLength = which === -1 ? 0 : utf8Length(texts[which]);
        if (which !== -1 && cut[which] !== texts[which] && answer.offset === HWID_LENGTH) {
            const said = `wrong length: ${encoder.encode(cut[which]).length} bytes,`;
            text = text.replace(said, `wrong length: ${byteLength} bytes,`);
        }
        if (answer.status === 0) {
            return JSON.parse(text);
        }
        if (answer.status === 1) {
            throw new HwidFormatError(text, answer.argument, answer.offset, byteLength);
        }
        if (answer.status === 2) {
            // The tool names its flag; here it is the option.
            throw withCode(new RangeError(text.replace(/^--min-matching /, 'minMatching ')), codes.outOfRange);
        }
        if (answer.status === 4) {
            // The module reads the values as lines, one a value.
            const found = /^common is not a list of common values: line (\d+): (.*)$/s.exec(text);
            throw withCode(new RangeError(found ? `common[${Number(found[1]) - 1}] is not a common value: ${found[2]}` : text),
                codes.common);
        }
        throw withCode(new Error(text), codes.moduleFault);
    }

    function check(id) {
        requireString(id, 'the identifier');
        return call(['ID'], [id], (wasm, [offset, length]) => wasm.quorvel_hwid_check(offset, length));
    }

    // An option the caller gave, on the object itself: nothing inherited
    // (a polluted Object.prototype) changes a verdict.
    function option(options, name, fallback) {
        return hasOwn.call(options, name) ? options[name] : fallback;
    }

    // The common values' text as the module reads it, one line a value: an
    // array of { component, field, licences }, as the common values' query
    // returns them.
    function commonText(options) {
        const common = option(options, 'common', undefined);
        if (common === undefined) {
            return '';
        }
        if (!Array.isArray(common)) {
            throw withCode(new TypeError(`common must be an array, not ${typeName(common)}`), codes.invalidType);
        }
        let text = '';
        common.forEach((value, i) => {
            if (value === null || typeof value !== 'object') {
                throw withCode(new TypeError(`common[${i}] must be an object, not ${typeName(value)}`), codes.invalidType);
            }
            const component = option(value, 'component', undefined);
            const field = option(value, 'field', undefined);
            const licences = option(value, 'licences', undefined);
            for (const [name, part] of [['component', component], ['field', field]]) {
                if (typeof part !== 'string' || !/^[\x21-\x7e]*$/.test(part)) {
                    throw withCode(new TypeError(`common[${i}].${name} must be a string of printable ASCII without ` +
                        `spaces, not ${typeof part === 'string' ? JSON.stringify(part) : typeName(part)}`), codes.invalidType);
                }
            }
            if (typeof licences !== 'number' || !Number.isInteger(licences)) {
                throw withCode(new TypeError(`common[${i}].licences must be a whole number, not ${typeName(licences)}`),
                    codes.invalidType);
            }
            text += `${component} ${field} ${licences}\n`;
        });
        return text;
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
        let minMatching = option(options, 'minMatching', undefined);
        if (minMatching === undefined) {
            minMatching = COMPONENT_COUNT;
        }
        let countPlaceholders = option(options, 'countPlaceholders', undefined);
        if (countPlaceholders === undefined) {
            countPlaceholders = false;
        }
        if (typeof minMatching !== 'number') {
            throw withCode(new TypeError(`minMatching must be a number, not ${typeName(minMatching)}`),
                codes.invalidType);
        }
        if (typeof countPlaceholders !== 'boolean') {
            throw withCode(new TypeError(`countPlaceholders must be a boolean, not ${typeName(countPlaceholders)}`),
                codes.invalidType);
        }
        // As the command line would get it: the tool's own check and message.
        const min = String(minMatching);
        const common = commonText(options);
        return call(['STORED', 'REPORTED'], [stored, reported, min], (wasm, placed) =>
            wasm.quorvel_hwid_compare(...placed.slice(0, 6), countPlaceholders ? 1 : 0, ...placed.slice(6)), [common]);
    }

    function explain(id, options) {
        requireString(id, 'the identifier');
        if (options === undefined) {
            options = {};
        }
        if (options === null || typeof options !== 'object') {
            throw withCode(new TypeError('the options must be an object'), codes.invalidType);
        }
        const common = commonText(options);
        return call(['ID'], [id], (wasm, [offset, length, commonOffset, commonLength]) =>
            wasm.quorvel_hwid_explain(offset, length, commonOffset, commonLength), [common]);
    }

    function memoryBytes() {
        return instance().memory.buffer.byteLength;
    }

    return { check, compare, explain, ready, memoryBytes };
}

export { createHwid, HwidFormatError, utf8Length };
