// The Chromium the browser tests drive: found on PATH or named in
// QUORVEL_CHROMIUM.
import { execFileSync } from 'node:child_process';

export function findChromium() {
    if (process.env.QUORVEL_CHROMIUM) {
        return process.env.QUORVEL_CHROMIUM;
    }
    for (const name of ['chromium', 'chromium-browser', 'google-chrome']) {
        try {
            return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
        } catch {
            // not this one
        }
    }
    throw new Error('no chromium on PATH: install it (Debian: chromium) or set QUORVEL_CHROMIUM');
}
