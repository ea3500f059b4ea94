// Runs a WASI command module (a test program) under Node: node RunWasi.mjs
// PROGRAM.wasm ARGS... exits with the program's exit code. No folder is
// opened to it; it sees its arguments and the environment.
import { readFile } from 'node:fs/promises';
import { WASI } from 'node:wasi';

const [program, ...args] = process.argv.slice(2);
if (!program) {
    console.error('usage: node RunWasi.mjs PROGRAM.wasm [ARGS...]');
    process.exit(2);
}
const wasi = new WASI({ version: 'preview1', args: [program, ...args], env: process.env, returnOnExit: true });
const module = await WebAssembly.compile(await readFile(program));
const instance = await WebAssembly.instantiate(module, wasi.getImportObject());
process.exitCode = wasi.start(instance);
