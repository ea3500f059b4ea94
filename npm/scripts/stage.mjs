// Lays out the npm package in a build folder, all from the same sources: the
// entries (ES module, CommonJS, Workers), each one file with the glue inside,
// the WebAssembly module as it is (for Workers) and as base64 text inside the
// other two, the types of both module systems and of the module, the
// licence, the module's third-party notices, and the support page, which
// shows the package's version. The format's facts (component count and
// names, lengths, the policy's range) are the module's own, read from it
// here and stamped into the glue, the page and the types.
//   node stage.mjs --source NPM_FOLDER --module quorvel-hwid.wasm --license LICENSE --notices NOTICES
//       --out FOLDER [--url URL]
import { createHash } from 'node:crypto';
import { appendFile, chmod, cp, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
    options: {
        source: { type: 'string' }, module: { type: 'string' }, license: { type: 'string' }, out: { type: 'string' },
        notices: { type: 'string' },
        url: { type: 'string' },
    },
});
if (!values.source || !values.module || !values.license || !values.notices || !values.out) {
    console.error('usage: node stage.mjs --source NPM_FOLDER --module MODULE.wasm --license LICENSE --notices NOTICES ' +
        '--out FOLDER [--url URL]');
    process.exit(2);
}
const { source, out } = values;
await mkdir(out, { recursive: true });

// The format's facts, as the module states them.
const moduleBytes = await readFile(values.module);
const facts = (() => {
    const stub = () => 8;
    const { exports } = new WebAssembly.Instance(new WebAssembly.Module(moduleBytes),
        { wasi_snapshot_preview1: { fd_write: stub, fd_seek: stub, fd_close: stub } });
    exports._initialize();
    const memory = new Uint8Array(exports.memory.buffer);
    const start = exports.quorvel_hwid_facts() >>> 0;
    return JSON.parse(new TextDecoder().decode(memory.subarray(start, memory.indexOf(0, start))));
})();
const factsText = JSON.stringify(facts);

// Stamps each @NAME@ in text, every one of which must be known.
function stamp(text, file, names) {
    return text.replace(/@([A-Z_]+)@/g, (marker, name) => {
        if (!Object.hasOwn(names, name)) {
            throw new Error(`${file}: no value for ${marker}`);
        }
        return names[name];
    });
}
const typeNames = {
    COMPONENT_KEYS: facts.components.map((c) => `'${c.key}'`).join(' | '),
    COMPONENT_COUNT: String(facts.componentCount),
    MIN_MATCHING_LEAST: String(facts.minMatching.least),
    MIN_MATCHING_MOST: String(facts.minMatching.most),
    MIN_MATCHING_DEFAULT: String(facts.minMatching.default),
};

// core.js, module.js and facts.js are for the package's own tests: the
// shipped entries hold them.
for (const file of ['core.js', 'base.js', 'README.md', 'quorvel-hwid.wasm.d.ts']) {
    await cp(join(source, file), join(out, file));
}
// The types of the CommonJS build: the same declarations, which TypeScript
// reads as CommonJS by the file's name.
const types = stamp(await readFile(join(source, 'index.d.ts'), 'utf8'), 'index.d.ts', typeNames);
await writeFile(join(out, 'index.d.ts'), types);
await writeFile(join(out, 'index.d.cts'), types);
// As data, not a program: the linker leaves it executable.
await writeFile(join(out, 'quorvel-hwid.wasm'), moduleBytes);
await chmod(join(out, 'quorvel-hwid.wasm'), 0o644);
await cp(values.license, join(out, 'LICENSE'));
await cp(values.notices, join(out, 'THIRD-PARTY-NOTICES.txt'));

// Where the project is published, when the build is told: its repository,
// home page and issue tracker.
const manifest = JSON.parse(await readFile(join(source, 'package.json'), 'utf8'));
if (values.url) {
    const url = values.url.replace(/\/+$/, '');
    Object.assign(manifest, {
        homepage: `${url}/tree/main/npm#readme`,
        bugs: { url: `${url}/issues` },
        repository: { type: 'git', url: `git+${url}.git`, directory: 'npm' },
    });
}
await writeFile(join(out, 'package.json'), JSON.stringify(manifest, null, 2) + '\n');
for (const folder of ['test', 'bench']) {
    await cp(join(source, folder), join(out, folder), { recursive: true });
}
// The licence base's SQL, for SQLite and PostgreSQL, from the project's sql/.
await cp(join(source, '..', 'sql'), join(out, 'sql'), { recursive: true });

const moduleBase64 = moduleBytes.toString('base64');
await writeFile(join(out, 'module.js'),
    '// The hwid WebAssembly module, made by the build from the C++ sources.\n' +
    `export const moduleBase64 = '${moduleBase64}';\n`);
await writeFile(join(out, 'facts.js'),
    '// The identifier format\'s facts, as the hwid WebAssembly module states them.\n' +
    `export const facts = ${factsText};\n`);

function replaceOnce(text, what, by, file) {
    if (text.split(what).length !== 2) {
        throw new Error(`${file} must hold ${JSON.stringify(what)} once`);
    }
    return text.replace(what, () => by);
}

// core.js without its export line and with the facts in place of their
// import, for the scripts that inline it.
const core = await readFile(join(source, 'core.js'), 'utf8');
const exportLine = '\nexport { createHwid, describeFault, HwidFormatError, utf8Length };\n';
if (!core.endsWith(exportLine)) {
    throw new Error('core.js must end with its one export line');
}
const coreBody = replaceOnce(core.slice(0, -exportLine.length) + '\n', "import { facts } from './facts.js';\n",
    `const facts = ${factsText};\n`, 'core.js');

// The entries as shipped: each one file, the glue (and the module as
// base64) inlined where the source imports them, so that loading the
// package reads one file; and the CommonJS build, index.js with
// module.exports for its exports.
const base = await readFile(join(source, 'base.js'), 'utf8');
const baseExport = '\nexport { createBase };\n';
if (!base.endsWith(baseExport)) {
    throw new Error('base.js must end with its one export line');
}
const baseBody = base.slice(0, -baseExport.length) + '\n';
const entry = async (file) => replaceOnce(replaceOnce(await readFile(join(source, file), 'utf8'),
    "import { createHwid, HwidFormatError } from './core.js';\n", coreBody, file),
    "import { createBase } from './base.js';\n", baseBody, file);
const withModule = (text) => replaceOnce(text, "import { moduleBase64 } from './module.js';\n",
    `const moduleBase64 = '${moduleBase64}';\n`, 'index.js');
const esm = withModule(await entry('index.js'));
await writeFile(join(out, 'index.js'), esm);
await writeFile(join(out, 'worker.js'), await entry('worker.js'));
await writeFile(join(out, 'index.cjs'), "'use strict';\n" + replaceOnce(esm,
    'export const { check, compare, explain, ready } = hwid;\n', 'const { check, compare, explain, ready } = hwid;\n',
    'index.js').replace('export const { storedRows, candidateParameters', 'const { storedRows, candidateParameters')
    .replace('export { HwidFormatError };\n', 'module.exports = { check, compare, explain, ready, HwidFormatError, storedRows,\n' +
        '    candidateParameters, decideLookup, decideClones };\n'));

// generateHwid() and generateHwidSync() at the end of every entry: a small
// loader (native-entry.js) inline, which loads native.cjs (native.js, which
// finds the addon) on the first call, by require in CommonJS and, in an ES
// module, by a require made from import.meta.url. The Workers entry has no
// addon to load.
const bodyOf = async (file, exportLine) => {
    const text = await readFile(join(source, file), 'utf8');
    if (!text.endsWith(exportLine)) {
        throw new Error(`${file} must end with its one export line`);
    }
    return text.slice(0, -exportLine.length) + '\n';
};
const nativeEntry = '\n' + (await bodyOf('native-entry.js', '\nexport { createNativeEntry };\n'))
    .replace(/^(\/\/.*\n)+/, '');
const esmRequire = "() => process.getBuiltinModule &&\n    process.getBuiltinModule('node:module').createRequire(import.meta.url)";
await appendFile(join(out, 'index.js'), nativeEntry +
    `export const { generateHwid, generateHwidSync } = createNativeEntry(${esmRequire});\n`);
await appendFile(join(out, 'index.cjs'), nativeEntry + 'const nativeEntry = createNativeEntry(() => require);\n' +
    'module.exports.generateHwid = nativeEntry.generateHwid;\n' +
    'module.exports.generateHwidSync = nativeEntry.generateHwidSync;\n');
await appendFile(join(out, 'worker.js'), nativeEntry +
    'export const { generateHwid, generateHwidSync } = createNativeEntry(() => null);\n');
await writeFile(join(out, 'native.cjs'), "'use strict';\n" +
    await bodyOf('native.js', '\nexport { createNativeHwid };\n') +
    'module.exports = createNativeHwid(() => require);\n');
// For the package's own tests.
for (const file of ['native.js', 'native-entry.js']) {
    await cp(join(source, file), join(out, file));
}

// The page: one file, its script and style inline, allowed by their hashes
// alone; no connection, image, frame or form target is allowed.
const script = '\n' + coreBody +
    `const moduleBase64 = '${moduleBase64}';\n` +
    (await readFile(join(source, 'support', 'page.js'), 'utf8'));
const style = (await readFile(join(source, 'support', 'page.css'), 'utf8'));
const hash = (text) => `'sha256-${createHash('sha256').update(text, 'utf8').digest('base64')}'`;
const csp = [
    "default-src 'none'",
    `script-src ${hash(script)} 'wasm-unsafe-eval'`,
    `style-src ${hash(style)}`,
    "connect-src 'none'",
    "img-src 'none'",
    "form-action 'none'",
    "base-uri 'none'",
].join('; ');
const template = await readFile(join(source, 'support', 'page.html'), 'utf8');
// The version the page names is the package's own, from the manifest that
// npm packs; as the page's text it must be a plain version.
if (!/^[0-9A-Za-z.+-]+$/.test(manifest.version)) {
    throw new Error(`package.json's version ${JSON.stringify(manifest.version)} is not a plain version`);
}
for (const marker of ['@CSP@', '@STYLE@', '@SCRIPT@', '@VERSION@']) {
    if (template.split(marker).length !== 2) {
        throw new Error(`page.html must hold ${marker} once`);
    }
}
if (script.includes('</script') || style.includes('</style')) {
    throw new Error('the page script or style would end its own element');
}
const page = template.replace('@CSP@', () => csp).replace('@STYLE@', () => style).replace('@SCRIPT@', () => script)
    .replace('@VERSION@', () => manifest.version);
await writeFile(join(out, 'support.html'), page);
