// The packed tarball as its users get it: installed offline into fresh
// projects and loaded by each kind of consumer, with the real tools pinned in
// consumers/package-lock.json (QUORVEL_CONSUMER_TOOLS, installed once by the
// build): require and import on this machine's Node and on Node's maintained
// release lines, and Node without WebAssembly (--jitless); TypeScript (module
// node16 in a CommonJS and in an ES module project, moduleResolution bundler,
// the .wasm subpath's types); Jest 29 and 30 with jsdom, CommonJS and ES
// modules; esbuild's default browser IIFE and Node CommonJS bundle and an
// es2020 target; webpack's web-worker target, run in a worker in Chromium; a
// Worker under workerd on the loopback; a page whose Content-Security-Policy
// refuses WebAssembly; Bun and Deno. Every consumer prints the same summary
// of its calls.
import assert from 'node:assert/strict';
import { execFile, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, describe, it } from 'node:test';

import { chromium } from 'playwright-core';
import { findChromium } from './chromium.js';
import { machine, sameMachineNewDisk } from './fixtures.js';

const run = promisify(execFile);
const tarball = process.env.QUORVEL_TARBALL;
const tools = process.env.QUORVEL_CONSUMER_TOOLS;
const skip = !tarball || !tools || !existsSync(join(tools, 'node_modules'))
    ? 'QUORVEL_TARBALL or QUORVEL_CONSUMER_TOOLS (with its node_modules) unset' : false;
const tool = (...path) => join(tools, 'node_modules', ...path);
const root = mkdtempSync(join(tmpdir(), 'quorvel-hwid-consumers-'));
after(() => rmSync(root, { recursive: true, force: true }));

// What every consumer does and prints: a match, a check, an explain, a
// malformed identifier caught by its class and code, and the options read
// from the object alone.
const summaryBody = `
const out = {
    match: api.compare('${machine}', '${sameMachineNewDisk}', { minMatching: 5 }).match,
    valid: api.check('${machine}').valid,
    distinguishing: api.explain('${machine}').distinguishing,
    ready: typeof api.ready,
};
try {
    api.compare('${machine}', 'WIN');
} catch (error) {
    out.error = [error instanceof api.HwidFormatError, error.code, error.argument];
}
`;
const summary = `${summaryBody}console.log(JSON.stringify(out));\n`;
const expected = {
    match: true, valid: true, distinguishing: 6, ready: 'function', error: [true, 'ERR_HWID_MALFORMED', 'REPORTED'],
};

// A fresh project with the tarball installed from disk: no registry.
async function project(name, manifest, files) {
    const folder = join(root, name);
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'package.json'), JSON.stringify({ name, private: true, ...manifest }));
    await run('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--loglevel=error',
        tarball], { cwd: folder });
    for (const [file, text] of Object.entries(files)) {
        mkdirSync(join(folder, file, '..'), { recursive: true });
        writeFileSync(join(folder, file), text);
    }
    return folder;
}

async function printed(command, args, options) {
    const { stdout } = await run(command, args, { timeout: 60000, ...options });
    return JSON.parse(stdout.trim().split('\n').pop());
}

describe('the tarball in its consumers', { skip, concurrency: true }, () => {
    const nodes = [['this machine\'s Node', process.execPath],
        ...['node22', 'node24', 'node26'].map((name) => [name, tool(name, 'bin', 'node')])];
    let plain;

    before(async () => {
        plain = await project('plain', {}, {
            'main.mjs': `import * as api from 'quorvel-hwid';\n${summary}`,
            'main.cjs': `const api = require('quorvel-hwid');\n${summary}`,
        });
    });

    for (const [name, node] of nodes) {
        it(`require and import on ${name}`, async () => {
            const { stdout } = await run(node, ['--version']);
            for (const main of ['main.cjs', 'main.mjs']) {
                assert.deepEqual(await printed(node, [main], { cwd: plain }), expected, `${stdout.trim()} ${main}`);
            }
        });
    }

    it('Node without WebAssembly (--jitless): the call and ready() say what is missing, and no policy advice', async () => {
        const folder = await project('jitless', { type: 'module' }, {
            'main.mjs': `import { check, ready } from 'quorvel-hwid';
const seen = {};
try {
    check('WIN');
} catch (error) {
    seen.call = [error.code, error.message];
}
seen.ready = await ready().then(() => 'fulfilled', (error) => [error.code, error.message]);
console.log(JSON.stringify(seen));
`,
        });
        const seen = await printed(process.execPath, ['--jitless', 'main.mjs'], { cwd: folder });
        const refusal = ['ERR_HWID_MODULE_UNAVAILABLE',
            'the hwid module cannot be loaded here: this JavaScript runtime has no WebAssembly ' +
            '(Node.js has none under --jitless)'];
        assert.deepEqual(seen, { call: refusal, ready: refusal });
    });

    // Jest with the jsdom environment, which has no TextEncoder: the
    // "browser" condition comes first there, in both module systems.
    for (const jest of ['jest29', 'jest30']) {
        it(`${jest} with jsdom: require and import`, async () => {
            const environment = tool(`jest-environment-${jest.replace('jest', 'jsdom')}`);
            const check = `
test('the package under jsdom', () => {
    expect(typeof window).toBe('object');
${summaryBody.replace(/^/gm, '    ')}
    expect(out).toEqual(${JSON.stringify(expected)});
});
`;
            const folder = await project(`${jest}-jsdom`, {}, {
                'hwid.test.cjs': `const api = require('quorvel-hwid');
${check}`,
                'hwid.test.mjs': `import * as api from 'quorvel-hwid';
${check}`,
                'jest.config.json': JSON.stringify({ testEnvironment: environment, transform: {},
                    testMatch: ['**/*.test.cjs', '**/*.test.mjs'] }),
            });
            const args = [tool(jest, 'bin', 'jest.js'), '--ci', '--watchman=false', '--config', 'jest.config.json',
                '--cacheDirectory', join(folder, 'jest-cache'), '--json', '--outputFile', 'results.json'];
            await run(process.execPath, ['--experimental-vm-modules', ...args], { cwd: folder, timeout: 120000,
                env: { ...process.env, NODE_NO_WARNINGS: '1' } }).catch((error) => {
                throw new Error(`${jest} failed:\n${error.stdout}${error.stderr}`);
            });
            const results = JSON.parse(readFileSync(join(folder, 'results.json'), 'utf8'));
            assert.deepEqual(results.testResults.map((r) => [r.name.split('/').pop(), r.status]).sort(),
                [['hwid.test.cjs', 'passed'], ['hwid.test.mjs', 'passed']]);
        });
    }

    it('Bun: require and import', async () => {
        const bun = tool('@oven', 'bun-linux-x64', 'bin', 'bun');
        for (const main of ['main.cjs', 'main.mjs']) {
            assert.deepEqual(await printed(bun, [main], { cwd: plain, env: { ...process.env, BUN_INSTALL_CACHE_DIR: join(root, 'bun-cache') } }),
                expected, main);
        }
    });

    it('Deno: require and import, from node_modules', async () => {
        const deno = tool('@deno', 'linux-x64-glibc', 'deno');
        const env = { ...process.env, DENO_DIR: join(root, 'deno-dir'), DENO_NO_UPDATE_CHECK: '1', NO_COLOR: '1' };
        for (const main of ['main.cjs', 'main.mjs']) {
            assert.deepEqual(await printed(deno, ['run', '--allow-read', '--cached-only', main], { cwd: plain, env }),
                expected, main);
        }
    });

    // TypeScript: the declarations of the entry each project resolves, used
    // as a server would, then the output run.
    const typed = `import * as api from 'quorvel-hwid';
import type { CompareResult, HwidError, HwidErrorCode } from 'quorvel-hwid';
const result: CompareResult = api.compare('${machine}', '${machine}', { minMatching: 5 });
try {
    api.explain('WIN');
} catch (error) {
    if (error instanceof api.HwidFormatError) {
        const where: 'ID' | 'STORED' | 'REPORTED' = error.argument;
        const code: HwidErrorCode = (error as HwidError).code;
        void where;
        void code;
    }
}
void result;
const ready: Promise<void> = api.ready();
void ready;
function refused(): void {
    // @ts-expect-error: minMatching is a number
    api.compare('', '', { minMatching: '4' });
}
void refused;
${summary.replace('const out = {', 'const out: Record<string, unknown> = {').replace('catch (error) {', 'catch (error: any) {')}`;
    const tsc = (folder, config) => run(process.execPath, [tool('typescript', 'bin', 'tsc'), '-p', config], { cwd: folder })
        .catch((error) => {
            throw new Error(`tsc -p ${config} failed:\n${error.stdout}${error.stderr}`);
        });
    const tsconfig = (options) => JSON.stringify({
        compilerOptions: { strict: true, target: 'es2022', types: [], skipLibCheck: false, outDir: 'out', ...options },
        files: ['main.ts'],
    });

    it('TypeScript module node16 in a CommonJS project', async () => {
        const folder = await project('ts-cjs', {}, { 'main.ts': typed, 'tsconfig.json': tsconfig({ module: 'node16' }) });
        await tsc(folder, 'tsconfig.json');
        assert.match(readFileSync(join(folder, 'out', 'main.js'), 'utf8'), /require\("quorvel-hwid"\)/);
        assert.deepEqual(await printed(process.execPath, ['out/main.js'], { cwd: folder }), expected);
    });

    it('TypeScript module node16 in an ES module project, and moduleResolution bundler', async () => {
        const folder = await project('ts-esm', { type: 'module' }, {
            'main.ts': typed,
            'tsconfig.json': tsconfig({ module: 'node16' }),
            'tsconfig.bundler.json': JSON.stringify({
                compilerOptions: { strict: true, target: 'es2022', types: [], skipLibCheck: false, module: 'esnext',
                    moduleResolution: 'bundler', noEmit: true },
                files: ['main.ts', 'wasm.ts'],
            }),
            // The module itself, as a bundler for Workers imports it.
            'wasm.ts': `import hwidModule from 'quorvel-hwid/quorvel-hwid.wasm';
const compiled: WebAssembly.Module = hwidModule;
void compiled;
// @ts-expect-error: a module, not its bytes
const bytes: Uint8Array = hwidModule;
void bytes;
`,
        });
        await tsc(folder, 'tsconfig.json');
        assert.match(readFileSync(join(folder, 'out', 'main.js'), 'utf8'), /from 'quorvel-hwid'/);
        assert.deepEqual(await printed(process.execPath, ['out/main.js'], { cwd: folder }), expected);
        await tsc(folder, 'tsconfig.bundler.json');
    });

    describe('bundles and pages', () => {
        let folder;
        let browser;
        const esbuild = (...args) => run(tool('@esbuild', 'linux-x64', 'bin', 'esbuild'),
            ['--bundle', '--log-level=warning', ...args], { cwd: folder });

        before(async () => {
            folder = await project('bundles', { type: 'module' }, {
                'app.js': `import * as api from 'quorvel-hwid';\n${summary}`,
                // A worker answers each request with the summary, or with the
                // error its call threw.
                'worker.js': `import * as api from 'quorvel-hwid';
export default {
    async fetch() {
        try {
${summaryBody.replace(/^/gm, '            ')}
            return new Response(JSON.stringify(out));
        } catch (error) {
            return new Response(JSON.stringify({ thrown: error.code, message: error.message }));
        }
    },
};
`,
                // A page whose policy does not allow WebAssembly: the module
                // loads, and the call throws an error it can catch.
                'csp.js': `import * as api from './node_modules/quorvel-hwid/index.js';
const seen = {};
try {
    api.check('${machine}');
} catch (error) {
    seen.call = [error.code, error.message];
}
seen.ready = await api.ready().then(() => 'fulfilled', (error) => error.code);
console.log(JSON.stringify(seen));
`,
            });
            browser = await chromium.launch({ executablePath: findChromium(), headless: true,
                args: ['--disable-gpu', '--no-first-run', '--disable-background-networking'] });
        });
        after(async () => {
            await browser?.close();
        });

        // Serves the project's files at http://consumer.test/ with the given
        // policy, from the test itself: no server, no network.
        async function inBrowser(html, policy) {
            const context = await browser.newContext();
            await context.route('http://consumer.test/**', (route) => {
                const path = new URL(route.request().url()).pathname;
                const file = path === '/' ? null : join(folder, path);
                if (file && !existsSync(file)) {
                    return route.fulfill({ status: 404 });
                }
                return route.fulfill({
                    status: 200,
                    headers: { 'content-type': file ? (file.endsWith('.wasm') ? 'application/wasm' : 'text/javascript')
                        : 'text/html', 'content-security-policy': policy },
                    body: file ? readFileSync(file) : html,
                });
            });
            const tab = await context.newPage();
            const lines = [];
            tab.on('console', (message) => lines.push(message.text()));
            tab.on('pageerror', (error) => lines.push(`pageerror: ${error.message}`));
            await tab.goto('http://consumer.test/');
            await tab.waitForFunction(() => document.readyState === 'complete');
            for (let wait = 0; lines.length === 0 && wait < 100; ++wait) {
                await tab.waitForTimeout(50);
            }
            await context.close();
            return lines;
        }

        it('esbuild\'s default browser IIFE and an es2020 target, in Chromium under a strict policy', async () => {
            await esbuild('app.js', '--outfile=iife.js');
            await esbuild('app.js', '--target=es2020', '--outfile=es2020.js');
            for (const bundle of ['iife.js', 'es2020.js']) {
                const lines = await inBrowser(`<!DOCTYPE html><script src="/${bundle}"></script>`,
                    "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'");
                assert.deepEqual(lines.map((line) => JSON.parse(line)), [expected], bundle);
            }
        });

        it('a page whose policy lacks \'wasm-unsafe-eval\' catches the error at the call', async () => {
            const lines = await inBrowser('<!DOCTYPE html><script type="module" src="/csp.js"></script>',
                "default-src 'none'; script-src 'self'");
            assert.equal(lines.length, 1, lines.join('\n'));
            const seen = JSON.parse(lines[0]);
            assert.equal(seen.call[0], 'ERR_HWID_MODULE_UNAVAILABLE');
            assert.match(seen.call[1], /'wasm-unsafe-eval'/);
            assert.equal(seen.ready, 'ERR_HWID_MODULE_UNAVAILABLE');
        });

        it('webpack 5 with target webworker, the bundle run in a worker in Chromium', async () => {
            const webpack = createRequire(import.meta.url)(tool('webpack'));
            writeFileSync(join(folder, 'webworker-app.js'),
                `import * as api from 'quorvel-hwid';\n${summaryBody}postMessage(JSON.stringify(out));\n`);
            writeFileSync(join(folder, 'webworker-page.js'),
                "new Worker('/dist/webworker.js').onmessage = (event) => console.log(event.data);\n");
            const stats = await new Promise((resolve, reject) => webpack({
                mode: 'production', target: 'webworker', context: folder, entry: './webworker-app.js',
                output: { path: join(folder, 'dist'), filename: 'webworker.js' }, infrastructureLogging: { level: 'error' },
            }, (error, result) => (error ? reject(error) : resolve(result))));
            assert.equal(stats.hasErrors(), false, stats.toString('errors-only'));
            const lines = await inBrowser('<!DOCTYPE html><script src="/webworker-page.js"></script>',
                "default-src 'none'; script-src 'self' 'wasm-unsafe-eval'; worker-src 'self'");
            assert.deepEqual(lines.map((line) => JSON.parse(line)), [expected]);
        });

        it('esbuild\'s default Node CommonJS bundle, run', async () => {
            await esbuild('app.js', '--platform=node', '--outfile=app.cjs');
            assert.deepEqual(await printed(process.execPath, ['app.cjs'], { cwd: folder }), expected);
        });

        it('a Worker under workerd serve on 127.0.0.1, with the raw module; the base64 entry refused at the call', async () => {
            // As Workers tools bundle it: their conditions, the .wasm kept
            // as a module of its own.
            mkdirSync(join(folder, 'workers'), { recursive: true });
            await esbuild('worker.js', '--format=esm', '--conditions=workerd,worker,browser', '--external:*.wasm',
                '--outfile=workers/raw.js', '--metafile=workers/raw.json');
            const kept = Object.values(JSON.parse(readFileSync(join(folder, 'workers', 'raw.json'), 'utf8')).outputs)
                .flatMap((output) => output.imports.map((imported) => imported.path));
            assert.deepEqual(kept, ['./quorvel-hwid.wasm']);
            // Without them: the package's default entry, which compiles bytes.
            await esbuild('worker.js', '--format=esm', '--outfile=workers/base64.js');
            const [rawPort, base64Port] = await Promise.all([freePort(), freePort()]);
            writeFileSync(join(folder, 'workers', 'config.capnp'), `using Workerd = import "/workerd/workerd.capnp";
const config :Workerd.Config = (
  services = [(name = "raw", worker = .raw), (name = "base64", worker = .base64)],
  sockets = [(name = "raw", address = "127.0.0.1:${rawPort}", http = (), service = "raw"),
             (name = "base64", address = "127.0.0.1:${base64Port}", http = (), service = "base64")],
);
const raw :Workerd.Worker = (
  modules = [(name = "worker.js", esModule = embed "raw.js"),
             (name = "quorvel-hwid.wasm", wasm = embed "../node_modules/quorvel-hwid/quorvel-hwid.wasm")],
  compatibilityDate = "2026-12-01",
);
const base64 :Workerd.Worker = (
  modules = [(name = "worker.js", esModule = embed "base64.js")],
  compatibilityDate = "2026-12-01",
);
`);
            const workerd = spawn(tool('@cloudflare', 'workerd-linux-64', 'bin', 'workerd'),
                ['serve', join(folder, 'workers', 'config.capnp')], { stdio: ['ignore', 'ignore', 'pipe'] });
            let stderr = '';
            workerd.stderr.on('data', (data) => { stderr += data; });
            try {
                assert.deepEqual(await answer(rawPort, workerd, () => stderr), expected);
                const refused = await answer(base64Port, workerd, () => stderr);
                assert.equal(refused.thrown, 'ERR_HWID_MODULE_UNAVAILABLE', JSON.stringify(refused));
                assert.match(refused.message, /the hwid module cannot be loaded here \(.*Wasm code generation disallowed/);
            } finally {
                workerd.kill();
            }
        });
    });
});

function freePort() {
    return new Promise((resolve, reject) => {
        const server = createServer();
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () => {
            const { port } = server.address();
            server.close(() => resolve(port));
        });
    });
}

// The worker's answer, once workerd listens (it is given 30 s to start).
async function answer(port, workerd, stderr) {
    for (let attempt = 0; attempt < 300; ++attempt) {
        if (workerd.exitCode !== null) {
            throw new Error(`workerd exited ${workerd.exitCode}: ${stderr()}`);
        }
        try {
            const response = await fetch(`http://127.0.0.1:${port}/`);
            return JSON.parse(await response.text());
        } catch (error) {
            if (error instanceof SyntaxError) {
                throw error;
            }
            await new Promise((resolve) => setTimeout(resolve, 100));
        }
    }
    throw new Error(`workerd did not answer on 127.0.0.1:${port}: ${stderr()}`);
}
