// The glue between JavaScript and the WebAssembly module that holds the hwid
// tool's rules. Plain ES2020, no imports: the same text runs in Node 18 and
// later, in browsers, and inlined in the offline support page.

const encoder = new TextEncoder();
const decoder = new TextDecoder();

// What the module may import: the three calls of its C library's abort path,
// which write a message nobody reads. Anything else is refused at load.
const wasiStubs = {
    fd_write: () => 8, // EBADF: there is no file to write
    fd_seek: () => 8,
    fd_close: () => 8,
};

const COMPONENT_COUNT = 6;

function decodeBase64(text) {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; ++i) {
        bytes[i] = binary.charCodeAt(i);
    }
    return bytes;
}

function imports(module) {
    const wasi = {};
    for (const { module: from, name, kind } of WebAssembly.Module.imports(module)) {
        if (from !== 'wasi_snapshot_preview1' || kind !== 'function' || !(name in wasiStubs)) {
            throw new Error(`the hwid module imports ${from}.${name}, which nothing provides`);
        }
        wasi[name] = wasiStubs[name];
    }
    return { wasi_snapshot_preview1: wasi };
}

function requireString(value, what) {
    if (typeof value !== 'string') {
        const got = value === null ? 'null' : typeof value;
        throw new TypeError(`${what} must be a string, not ${got}`);
    }
}

// The module's instance, made on first use and again after a fault inside
// it, so that one failed call never leaves the next with broken state.
function makeHwid(module) {
    let exports = null;

    function instance() {
        if (exports === null) {
            const made = new WebAssembly.Instance(module, imports(module));
            made.exports._initialize();
            exports = made.exports;
        }
        return exports;
    }

    // Writes the texts into the module's input area; gives their offsets and
    // lengths, in order.
    function place(wasm, texts) {
        const bytes = texts.map((text) => encoder.encode(text));
        const total = bytes.reduce((sum, b) => sum + b.length, 0);
        // Sizes are 32-bit in the module: a larger one must not wrap.
        const area = total < 0x80000000 ? wasm.quorvel_hwid_input(total) >>> 0 : 0;
        if (area === 0) {
            throw new RangeError(`an identifier of ${total} bytes is more than the hwid module has memory for`);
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

    function call(texts, run) {
        let wasm;
        let status;
        try {
            wasm = instance();
            status = run(wasm, place(wasm, texts));
        } catch (error) {
            if (error instanceof WebAssembly.RuntimeError) {
                exports = null;
                throw new Error(`the hwid module failed: ${error.message}`, { cause: error });
            }
            throw error;
        }
        const text = answerText(wasm);
        if (status === 0) {
            return JSON.parse(text);
        }
        const error = status === 2 ? new RangeError(text) : new Error(text);
        if (status === 1) {
            error.argument = argumentName(wasm);
            error.offset = wasm.quorvel_hwid_error_offset() >>> 0;
        }
        throw error;
    }

    function check(id) {
        requireString(id, 'the identifier');
        return call([id], (wasm, [offset, length]) => wasm.quorvel_hwid_check(offset, length));
    }

    function compare(stored, reported, options = {}) {
        requireString(stored, 'the stored identifier');
        requireString(reported, 'the reported identifier');
        if (options === null || typeof options !== 'object') {
            throw new TypeError('the options must be an object');
        }
        const { minMatching = COMPONENT_COUNT, countPlaceholders = false } = options;
        if (typeof minMatching !== 'number') {
            throw new TypeError(`minMatching must be a number, not ${minMatching === null ? 'null' : typeof minMatching}`);
        }
        if (typeof countPlaceholders !== 'boolean') {
            throw new TypeError(
                `countPlaceholders must be a boolean, not ${countPlaceholders === null ? 'null' : typeof countPlaceholders}`);
        }
        // As the command line would get it: the tool's own check and message.
        const min = String(minMatching);
        return call([stored, reported, min], (wasm, placed) =>
            wasm.quorvel_hwid_compare(...placed, countPlaceholders ? 1 : 0));
    }

    function explain(id) {
        requireString(id, 'the identifier');
        return call([id], (wasm, [offset, length]) => wasm.quorvel_hwid_explain(offset, length));
    }

    function memoryBytes() {
        return instance().memory.buffer.byteLength;
    }

    return { check, compare, explain, memoryBytes };
}

// The API over the module, given as base64 text. Compiled asynchronously
// (browsers refuse to compile large modules synchronously on their main
// thread); instantiated at once, so that a module that cannot run fails here.
async function createHwid(moduleBase64) {
    const hwid = makeHwid(await WebAssembly.compile(decodeBase64(moduleBase64)));
    hwid.memoryBytes();
    return hwid;
}

export { createHwid };
