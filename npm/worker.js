// quorvel-hwid for runtimes that compile no WebAssembly from bytes
// (Cloudflare Workers, workerd): the module comes compiled, as the runtime
// imports a .wasm file, and calls instantiate it.
import { createHwid, HwidFormatError } from './core.js';
import hwidModule from './quorvel-hwid.wasm';

const hwid = createHwid(hwidModule);

export const { check, compare, explain, ready } = hwid;
export { HwidFormatError };
