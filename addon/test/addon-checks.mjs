// Run by Windows Node.js under Wine (CheckAddon.sh): the package's
// generateHwid() and generateHwidSync() with the built addon, checked against
// the DLL's identifier in the same prefix. Prints one line per check, "ok"
// or "FAIL", to its standard output, which must be a file (Windows Node
// under Wine cannot write to a pipe); exits 1 when a check failed.
//
//   node addon-checks.mjs identifier|unavailable|stalled --native NATIVE.mjs --app APP_FOLDER
//                         [--addon ADDON.node] [--expect ID] [--reason HEX] [--bound MS]
import { createRequire } from 'node:module';
import { pathToFileURL } from 'node:url';
import { parseArgs } from 'node:util';
import { Worker, isMainThread, workerData } from 'node:worker_threads';

const options = {
    native: { type: 'string' }, app: { type: 'string' }, addon: { type: 'string' }, expect: { type: 'string' },
    reason: { type: 'string' }, bound: { type: 'string' },
};

// The package's calls, from its source, as an entry makes them: the addon
// found from the app's folder (where npm installed the platform's package),
// or the given addon file.
async function packageCalls(settings) {
    const { createNativeHwid } = await import(pathToFileURL(settings.native).href);
    const appRequire = createRequire(settings.app + '/package.json');
    const requireAddon = settings.addon === undefined ? appRequire : () => appRequire(settings.addon);
    return createNativeHwid(() => requireAddon);
}

if (!isMainThread) {
    // The worker: both calls, answered to the main thread.
    const calls = await packageCalls(workerData);
    const answer = {};
    try {
        answer.async = await calls.generateHwid();
        answer.sync = calls.generateHwidSync();
    } catch (error) {
        answer.error = `${error.code}: ${error.message}`;
    }
    (await import('node:worker_threads')).parentPort.postMessage(answer);
} else {
    await main();
}

async function main() {
    const { values, positionals } = parseArgs({ options, allowPositionals: true });
    const mode = positionals[0];
    if (!['identifier', 'unavailable', 'stalled'].includes(mode) || !values.native || !values.app) {
        console.log('usage: node addon-checks.mjs identifier|unavailable|stalled --native NATIVE.mjs --app FOLDER ...');
        process.exit(2);
    }
    let failed = 0;
    const check = (name, good, detail) => {
        console.log(`${good ? 'ok' : 'FAIL'} ${name}${good ? '' : `: ${detail}`}`);
        failed += good ? 0 : 1;
    };
    const calls = await packageCalls(values);
    const expected = values.expect;
    console.log(`Node.js ${process.version} ${process.arch}, ${process.execPath}`);

    if (mode === 'identifier') {
        check('generateHwid() gives the DLL\'s identifier', await calls.generateHwid() === expected,
            await calls.generateHwid());
        check('generateHwidSync() gives the DLL\'s identifier', calls.generateHwidSync() === expected,
            calls.generateHwidSync());

        const started = Date.now();
        const many = await Promise.all(Array.from({ length: 100 }, () => calls.generateHwid()));
        const others = many.filter((hwid) => hwid !== expected);
        check('100 concurrent generateHwid() calls all give it', others.length === 0,
            `${others.length} differ, e.g. ${others[0]}`);
        console.log(`  100 concurrent calls: ${Date.now() - started} ms`);

        const answer = await new Promise((resolve, reject) => {
            const worker = new Worker(new URL(import.meta.url), { workerData: values });
            worker.once('message', resolve);
            worker.once('error', reject);
        });
        check('in a worker_threads worker both calls give it', answer.async === expected && answer.sync === expected,
            JSON.stringify(answer));
    }

    if (mode === 'unavailable' || mode === 'stalled') {
        // The failure and its reason: the step's code as number and
        // hexadecimal, and whether it is transient.
        const reason = values.reason === undefined ? undefined : Number.parseInt(values.reason, 16);
        const judge = (name, error) => {
            const hasCode = error instanceof Error && error.code === 'ERR_HWID_UNAVAILABLE';
            check(`${name} fails with ERR_HWID_UNAVAILABLE`, hasCode, error && `${error.code}: ${error.message}`);
            if (hasCode) {
                console.log(`  ${error.message}`);
            }
            if (reason !== undefined && hasCode) {
                check(`${name} carries the library's reason ${values.reason}`, error.hresult === reason &&
                    error.hresultHex === '0x' + values.reason.toUpperCase() && typeof error.transient === 'boolean' &&
                    error.message.includes(error.hresultHex), JSON.stringify({ ...error, message: error.message }));
            }
            return error;
        };
        if (mode === 'stalled') {
            calls.generateHwidSync();
            createRequire(values.app + '/package.json')(values.addon).stallWmi();
        }
        // Timers go on while the call waits for WMI.
        let ticks = 0;
        const timer = setInterval(() => { ticks += 1; }, 10);
        const started = Date.now();
        const error = judge('generateHwid()', await calls.generateHwid().then(() => null, (e) => e));
        const took = Date.now() - started;
        clearInterval(timer);
        console.log(`  generateHwid() took ${took} ms, ${ticks} timer ticks meanwhile`);
        if (mode === 'stalled') {
            const bound = Number(values.bound);
            check(`it rejects within the bound (${bound} ms)`, took < bound + 2000, `${took} ms`);
            check('it waited for WMI first', took >= bound / 2, `${took} ms`);
            // One tick each 10 ms, most of them at least, under Wine.
            check('timers kept firing meanwhile', ticks >= took / 40, `${ticks} ticks in ${took} ms`);
            check('transient', reason === undefined || error.transient === true, String(error.transient));
        } else {
            check('lasting', reason === undefined || error.transient === false, String(error.transient));
        }
        let syncError = null;
        try {
            calls.generateHwidSync();
        } catch (e) {
            syncError = e;
        }
        judge('generateHwidSync()', syncError);
        if (mode === 'stalled') {
            createRequire(values.app + '/package.json')(values.addon).unstallWmi();
            check('once WMI answers again, the identifier', await calls.generateHwid() === expected,
                'another identifier');
        }
    }
    process.exit(failed === 0 ? 0 : 1);
}
