// Lays out the npm package in a build folder: the package's own files, the
// WebAssembly module as base64 text (module.js) and the support page.
//   node stage.mjs --source NPM_FOLDER --module quorvel-hwid.wasm --out FOLDER
import { createHash } from 'node:crypto';
import { cp, mkdir, readFile, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { parseArgs } from 'node:util';

const { values } = parseArgs({
    options: { source: { type: 'string' }, module: { type: 'string' }, out: { type: 'string' } },
});
if (!values.source || !values.module || !values.out) {
    console.error('usage: node stage.mjs --source NPM_FOLDER --module MODULE.wasm --out FOLDER');
    process.exit(2);
}
const { source, out } = values;
await mkdir(out, { recursive: true });

for (const file of ['package.json', 'package-lock.json', 'index.js', 'index.d.ts', 'core.js', 'README.md']) {
    await cp(join(source, file), join(out, file));
}
for (const folder of ['test', 'bench']) {
    await cp(join(source, folder), join(out, folder), { recursive: true });
}

const moduleBase64 = (await readFile(values.module)).toString('base64');
await writeFile(join(out, 'module.js'),
    '// The hwid WebAssembly module, made by the build from the C++ sources.\n' +
    `export const moduleBase64 = '${moduleBase64}';\n`);

// The page: one file, its script and style inline, allowed by their hashes
// alone; no connection, image, frame or form target is allowed.
const core = await readFile(join(source, 'core.js'), 'utf8');
const exportLine = '\nexport { createHwid };\n';
if (!core.endsWith(exportLine)) {
    throw new Error('core.js must end with its one export line');
}
const script = '\n' + core.slice(0, -exportLine.length) + '\n' +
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
for (const marker of ['@CSP@', '@STYLE@', '@SCRIPT@']) {
    if (template.split(marker).length !== 2) {
        throw new Error(`page.html must hold ${marker} once`);
    }
}
if (script.includes('</script') || style.includes('</style')) {
    throw new Error('the page script or style would end its own element');
}
const page = template.replace('@CSP@', () => csp).replace('@STYLE@', () => style).replace('@SCRIPT@', () => script);
await writeFile(join(out, 'support.html'), page);
