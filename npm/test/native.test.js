// generateHwid() and generateHwidSync() where the package's tests run (Linux):
// every entry has them, and they fail at the call, never at import, with
// ERR_HWID_UNSUPPORTED_PLATFORM. And the installed tree for each platform: the
// packed package installed as npm installs it for that platform (--os,
// --cpu) holds exactly that platform's addon package, and a Linux install
// none. The addon itself is tested in Windows Node under Wine, in the
// Windows builds.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, it } from 'node:test';

const require = createRequire(import.meta.url);

describe('generateHwid() off Windows', () => {
    const entries = [
        ['the ES module', async () => import('quorvel-hwid')],
        ['the CommonJS build', async () => require('quorvel-hwid')],
    ];
    for (const [name, load] of entries) {
        it(`rejects and throws ERR_HWID_UNSUPPORTED_PLATFORM in ${name}, at the call`, async () => {
            const hwid = await load();
            assert.equal(typeof hwid.generateHwid, 'function');
            assert.equal(typeof hwid.generateHwidSync, 'function');
            const call = hwid.generateHwid();
            assert.ok(call instanceof Promise, 'a failure is a rejection, not a throw');
            await assert.rejects(call, (error) => {
                assert.equal(error.code, 'ERR_HWID_UNSUPPORTED_PLATFORM');
                assert.match(error.message, new RegExp(`on Windows only, not on ${process.platform}`));
                return true;
            });
            assert.throws(() => hwid.generateHwidSync(), { code: 'ERR_HWID_UNSUPPORTED_PLATFORM' });
            // The server side goes on working beside it.
            assert.equal(hwid.check('WIN').valid, false);
        });
    }

    it('says which package is missing on a Windows without it, and why an ES module cannot load it', async () => {
        const { createNativeHwid } = await import('../native.js');
        const platform = Object.getOwnPropertyDescriptor(process, 'platform');
        Object.defineProperty(process, 'platform', { value: 'win32' });
        try {
            const missing = createNativeHwid(() => require);
            const arch = { x64: 'x64', ia32: 'ia32', arm64: 'arm64' }[process.arch];
            if (arch) {
                assert.throws(() => missing.generateHwidSync(), (error) => {
                    assert.equal(error.code, 'ERR_HWID_UNSUPPORTED_PLATFORM');
                    assert.match(error.message, new RegExp(`quorvel-hwid-win32-${arch} could not be loaded`));
                    assert.ok(error.cause, 'the loader\'s own error is the cause');
                    return true;
                });
            }
            const noRequire = createNativeHwid(() => null);
            await assert.rejects(noRequire.generateHwid(), /process\.getBuiltinModule.*the package with require instead/);
            // The entry's loader says the same without loading anything.
            const { createNativeEntry } = await import('../native-entry.js');
            await assert.rejects(createNativeEntry(() => null).generateHwid(), {
                code: 'ERR_HWID_UNSUPPORTED_PLATFORM', message: /Node\.js 20\.16, 22\.3 or later.*the package with require instead/ });
        } finally {
            Object.defineProperty(process, 'platform', platform);
        }
    });

    it('turns the addon\'s answers into the identifier or ERR_HWID_UNAVAILABLE with the library\'s reason', async () => {
        const { createNativeHwid } = await import('../native.js');
        const platform = Object.getOwnPropertyDescriptor(process, 'platform');
        Object.defineProperty(process, 'platform', { value: 'win32' });
        try {
            const answers = [];
            const addon = { generate: async () => answers.shift(), generateSync: () => answers.shift() };
            const { generateHwid, generateHwidSync } = createNativeHwid(() => () => addon);
            const hwid = 'WIN' + '-01234567890123456789'.repeat(6).slice(1);
            answers.push({ hwid }, { hwid });
            assert.equal(await generateHwid(), hwid);
            assert.equal(generateHwidSync(), hwid);
            const cases = [
                [{ code: 0x800705B4, transient: true, codeName: 'ERROR_TIMEOUT', reason: 'it timed out', action: 'Retry.' },
                    '0x800705B4', true, /: 0x800705B4 \(ERROR_TIMEOUT: it timed out\), transient: Retry\.$/],
                [{ code: 0x80010106, transient: false }, '0x80010106', false, /: 0x80010106, lasting: Another call will fail too\.$/],
                [{ code: 0 }, undefined, undefined, /no identifier, and no reason/],
            ];
            for (const [answer, hex, transient, message] of cases) {
                answers.push(answer, answer);
                for (const failure of [await generateHwid().catch((e) => e), (() => {
                    try {
                        return generateHwidSync();
                    } catch (e) {
                        return e;
                    }
                })()]) {
                    assert.ok(failure instanceof Error, hex);
                    assert.equal(failure.code, 'ERR_HWID_UNAVAILABLE');
                    assert.match(failure.message, message);
                    assert.equal(failure.hresultHex, hex);
                    assert.equal(failure.hresult, hex === undefined ? undefined : answer.code);
                    assert.equal(failure.transient, transient);
                    assert.equal(failure.codeName, answer.codeName);
                }
            }
        } finally {
            Object.defineProperty(process, 'platform', platform);
        }
    });
});

// The README's examples: the plain Node.js one runs (here it reports the
// platform and exits 1), the Electron one, which needs Electron, is read by
// Node for its syntax.
describe('the README\'s examples', () => {
    const readme = readFileSync(process.env.QUORVEL_README || 'README.md', 'utf8');
    const example = (name) => {
        const marker = `<!-- example: ${name} -->\n\`\`\`js\n`;
        const start = readme.indexOf(marker);
        assert.notEqual(start, -1, `the README has no example ${name}`);
        return readme.slice(start + marker.length, readme.indexOf('\n```', start + marker.length) + 1);
    };
    // Inside the package, where quorvel-hwid resolves to the package itself.
    const folder = mkdtempSync(join(process.cwd(), 'native-example-'));
    after(() => rmSync(folder, { recursive: true, force: true }));

    it('the Node.js program says why there is no identifier here and exits 1', () => {
        const file = join(folder, 'node-script.mjs');
        writeFileSync(file, example('node-script'));
        const run = spawnSync(process.execPath, [file], { encoding: 'utf8' });
        assert.equal(run.status, 1, run.stderr);
        assert.equal(run.stdout, '');
        assert.match(run.stderr, /^no hardware identifier: ERR_HWID_UNSUPPORTED_PLATFORM: generateHwid: the hardware identifier is made on Windows only/);
    });

    it('the Electron main process is valid JavaScript', () => {
        const file = join(folder, 'electron-main.cjs');
        writeFileSync(file, example('electron-main'));
        const run = spawnSync(process.execPath, ['--check', file], { encoding: 'utf8' });
        assert.equal(run.status, 0, run.stderr);
    });
});

// The addon packages that the Windows builds packed, where they have been
// built (QUORVEL_ADDON_TARBALLS: their paths, each followed by a comma).
const tarball = process.env.QUORVEL_TARBALL;
const addonTarballs = (process.env.QUORVEL_ADDON_TARBALLS || '').split(',').filter(Boolean);
const platforms = { x64: 'quorvel-hwid-win32-x64', ia32: 'quorvel-hwid-win32-ia32', arm64: 'quorvel-hwid-win32-arm64' };
const builtAddons = Object.fromEntries(Object.values(platforms).map((name) =>
    [name, addonTarballs.find((path) => path.endsWith(`/${name}-${JSON.parse(readFileSync('package.json')).version}.tgz`) &&
        existsSync(path))]));
const missing = Object.keys(builtAddons).filter((name) => !builtAddons[name]);
const skip = !tarball ? 'QUORVEL_TARBALL unset' :
    missing.length > 0 && `not built here: ${missing.join(', ')} (build the windows, windows-x86 and windows-arm64 presets)`;

describe('the installed tree', { skip }, () => {
    const project = mkdtempSync(join(tmpdir(), 'quorvel-hwid-platforms-'));
    after(() => rmSync(project, { recursive: true, force: true }));

    it('names each platform\'s package as an optional dependency of this version', () => {
        const manifest = JSON.parse(execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' }));
        assert.deepEqual(manifest.optionalDependencies, Object.fromEntries(Object.values(platforms).sort()
            .map((name) => [name, manifest.version])));
        for (const [cpu, name] of Object.entries(platforms)) {
            const addon = JSON.parse(execFileSync('tar', ['-xzOf', builtAddons[name], 'package/package.json'],
                { encoding: 'utf8' }));
            assert.deepEqual([addon.name, addon.version, addon.os, addon.cpu, addon.main],
                [name, manifest.version, ['win32'], [cpu], 'quorvel-hwid.node']);
        }
    });

    // npm resolves the platform packages to the built tarballs (overrides),
    // offline, and keeps those whose os and cpu fit.
    const installs = [...Object.keys(platforms).map((cpu) => ['win32', cpu]), ['linux', 'x64']];
    for (const [os, cpu] of installs) {
        it(`for ${os}-${cpu} holds ${os === 'win32' ? `${platforms[cpu]} alone` : 'no addon'}`, () => {
            const folder = join(project, `${os}-${cpu}`);
            execFileSync('mkdir', ['-p', folder]);
            writeFileSync(join(folder, 'package.json'), JSON.stringify({
                name: 'app', version: '1.0.0', private: true,
                dependencies: { 'quorvel-hwid': `file:${tarball}` },
                overrides: Object.fromEntries(Object.values(platforms).map((name) => [name, `file:${builtAddons[name]}`])),
            }));
            execFileSync('npm', ['install', `--os=${os}`, `--cpu=${cpu}`, '--offline', '--ignore-scripts', '--no-audit',
                '--no-fund', '--loglevel=error'], { cwd: folder, stdio: ['ignore', 'ignore', 'inherit'] });
            const modules = readdirSync(join(folder, 'node_modules')).filter((name) => !name.startsWith('.')).sort();
            assert.deepEqual(modules, os === 'win32' ? ['quorvel-hwid', platforms[cpu]] : ['quorvel-hwid']);
            if (os === 'win32') {
                const installed = readdirSync(join(folder, 'node_modules', platforms[cpu])).sort();
                assert.deepEqual(installed, ['LICENSE', 'README.md', 'THIRD-PARTY-NOTICES.txt', 'package.json', 'quorvel-hwid.node']);
                const packed = execFileSync('tar', ['-xzOf', builtAddons[platforms[cpu]], 'package/quorvel-hwid.node']);
                assert.ok(packed.equals(readFileSync(join(folder, 'node_modules', platforms[cpu], 'quorvel-hwid.node'))));
            }
        });
    }
});
