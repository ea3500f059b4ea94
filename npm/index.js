// quorvel-hwid: whether a hardware identifier from QuorvelHwidGenerator is
// well-formed, what its fields say, and whether two are the same machine's,
// by the same rules and with the same JSON objects as "hwid ... --json".
import { createHwid } from './core.js';
import { moduleBase64 } from './module.js';

const hwid = await createHwid(moduleBase64);

export const check = hwid.check;
export const compare = hwid.compare;
export const explain = hwid.explain;
