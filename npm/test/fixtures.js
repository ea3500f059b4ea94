// Identifiers the tests share: fields made with FNV-1a as the library makes
// them, so that each case says which component it changes.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

function field(text) {
    let digest = 0xcbf29ce484222325n;
    for (const byte of new TextEncoder().encode(text)) {
        digest ^= BigInt(byte);
        digest = (digest * 0x100000001b3n) & 0xffffffffffffffffn;
    }
    return digest.toString().padEnd(20, '0');
}

export function identifier(...texts) {
    if (texts.length !== 6) {
        throw new Error('an identifier has six components');
    }
    return 'WIN' + texts.map(field).join('-');
}

export const machine = identifier('L1HF8AB00C2', 'S4EWNF0M812345', 'Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz',
    '00429-70000-00000-AA535', '36ADS2G4', '3c:ec:ef:0a:99:88');
export const sameMachineNewDisk = identifier('L1HF8AB00C2', 'S4EWNF0M899999',
    'Intel(R) Xeon(R) Silver 4310 CPU @ 2.10GHz', '00429-70000-00000-AA535', '36ADS2G4', '3c:ec:ef:0a:99:88');
export const wineMachine = identifier('None', 'WINEHDISK', 'AMD EPYC 7B13', '12345-oem-0000001-54321', '',
    '52:54:00:12:34:56');
export const otherWineMachine = identifier('None', 'WINEHDISK', 'AMD EPYC 7B13', '12345-oem-0000001-54321', '',
    '52:54:00:ab:cd:ef');

// The shared cases: the file the C++ tests read, named by the build.
export function loadVectors() {
    const path = process.env.QUORVEL_VECTORS ||
        fileURLToPath(new URL('../../rules/HwidVectors.json', import.meta.url));
    return JSON.parse(readFileSync(path, 'utf8')).cases;
}
