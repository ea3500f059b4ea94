// quorvel-hwid for runtimes that compile no WebAssembly from bytes
// (Cloudflare Workers, workerd): the module comes compiled, as the runtime
// imports a .wasm file, and calls instantiate it.
import { createHwid, HwidFormatError } from './core.js';
import { createBase } from './base.js';
import hwidModule from './quorvel-hwid.wasm';

const hwid = createHwid(hwidModule);

export const { check, compare, explain, ready } = hwid;
// The licence base in the server's database, over the shipped SQL (sql/).
export const { storedRows, candidateParameters, decideLookup, decideClones } = createBase({ ...hwid, HwidFormatError });
export { HwidFormatError };
