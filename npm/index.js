// quorvel-hwid: whether a hardware identifier from QuorvelHwidGenerator is
// well-formed, what its fields say, and whether two are the same machine's,
// by the same rules and with the same JSON objects as "hwid ... --json".
// Importing does nothing: the module is compiled on the first call.
import { createHwid, HwidFormatError } from './core.js';
import { createBase } from './base.js';
import { moduleBase64 } from './module.js';

const hwid = createHwid(moduleBase64);

export const { check, compare, explain, ready } = hwid;
// The licence base in the server's database, over the shipped SQL (sql/).
export const { storedRows, candidateParameters, decideLookup, decideClones } = createBase({ ...hwid, HwidFormatError });
export { HwidFormatError };
