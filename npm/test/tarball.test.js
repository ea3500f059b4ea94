// The tarball npm pack made: just the shipped files, no dependencies, and
// it installs and answers in a project of its own, offline.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, it } from 'node:test';

import { machine } from './fixtures.js';

const tarball = process.env.QUORVEL_TARBALL;
const project = mkdtempSync(join(tmpdir(), 'quorvel-hwid-install-'));
after(() => rmSync(project, { recursive: true, force: true }));

it('holds the shipped files and nothing else', { skip: !tarball && 'QUORVEL_TARBALL unset' }, () => {
    const files = execFileSync('tar', ['-tzf', tarball], { encoding: 'utf8' }).trim().split('\n').sort();
    assert.deepEqual(files, ['package/LICENSE', 'package/README.md', 'package/THIRD-PARTY-NOTICES.txt',
        'package/index.cjs', 'package/index.d.cts',
        'package/index.d.ts', 'package/index.js', 'package/native.cjs', 'package/package.json', 'package/quorvel-hwid.wasm',
        'package/quorvel-hwid.wasm.d.ts', 'package/support.html', 'package/worker.js',
        ...['postgresql', 'sqlite'].flatMap((db) => ['candidates', 'clones', 'common', 'index', 'layout', 'store']
            .map((name) => `package/sql/${db}/${name}.sql`))].sort());
    // Nothing in it is a program to run.
    const modes = execFileSync('tar', ['-tvzf', tarball], { encoding: 'utf8' }).trim().split('\n')
        .map((line) => line.split(/\s+/)).map((fields) => [fields[fields.length - 1], fields[0]]);
    assert.deepEqual(modes.filter(([, mode]) => mode !== '-rw-r--r--'), []);
    const manifest = JSON.parse(execFileSync('tar', ['-xzOf', tarball, 'package/package.json'], { encoding: 'utf8' }));
    assert.equal(manifest.dependencies, undefined, 'no runtime dependency');
    // Nothing that only the repository's build can use.
    assert.deepEqual([manifest.scripts, manifest.devDependencies], [undefined, undefined]);
    // The MIT licence, named in the manifest and shipped as the repository has it.
    assert.equal(manifest.license, 'MIT');
    const license = execFileSync('tar', ['-xzOf', tarball, 'package/LICENSE'], { encoding: 'utf8' });
    assert.match(license, /^MIT License\n\nCopyright \(c\) the QuorvelHwidGenerator authors\n/);
    if (process.env.QUORVEL_LICENSE) {
        assert.equal(license, readFileSync(process.env.QUORVEL_LICENSE, 'utf8'));
    }
    // The module links parts of wasi-libc and libc++'s templates: their
    // notices, each with its Debian copyright file.
    const notices = execFileSync('tar', ['-xzOf', tarball, 'package/THIRD-PARTY-NOTICES.txt'], { encoding: 'utf8' });
    for (const [component, copyright] of [['wasi-libc', '/usr/share/doc/wasi-libc/copyright'],
        ['LLVM libc++ for wasm32', '/usr/share/doc/libc++-14-dev-wasm32/copyright']]) {
        const lines = notices.split('\n');
        const at = lines.findIndex((line) => line.startsWith(component));
        assert.ok(at >= 0 && lines[at + 1].startsWith('    inside:  quorvel-hwid.wasm, index.js'), component);
        assert.ok(notices.includes(readFileSync(copyright, 'utf8')), `${copyright} is in the notices`);
    }
    assert.equal(manifest.type, 'module');
    // The raw module and the base64 one in each entry are the same bytes;
    // each entry is one file, importing nothing but the Workers' module.
    const raw = execFileSync('tar', ['-xzOf', tarball, 'package/quorvel-hwid.wasm']);
    assert.ok(WebAssembly.validate(raw));
    for (const entry of ['index.js', 'index.cjs', 'worker.js']) {
        const text = execFileSync('tar', ['-xzOf', tarball, `package/${entry}`], { encoding: 'utf8' });
        const base64 = text.match(/moduleBase64 = '([^']+)'/);
        assert.equal(base64 && base64[1], entry === 'worker.js' ? null : raw.toString('base64'), entry);
        assert.deepEqual(text.match(/^import .*$|require\(/gm) ?? [],
            entry === 'worker.js' ? ["import hwidModule from './quorvel-hwid.wasm';"] : [], entry);
    }
    // Where the project is published, as the build was told, and nothing
    // made up where it was not.
    const url = process.env.QUORVEL_PACKAGE_URL;
    if (url) {
        assert.deepEqual([manifest.homepage, manifest.bugs, manifest.repository], [`${url}/tree/main/npm#readme`,
            { url: `${url}/issues` }, { type: 'git', url: `git+${url}.git`, directory: 'npm' }]);
    } else {
        assert.deepEqual([manifest.homepage, manifest.bugs, manifest.repository], [undefined, undefined, undefined]);
    }
    // Every file the exports name is in the package.
    const named = JSON.stringify(manifest.exports).match(/"\.\/[^"]+"/g).map((path) => `package/${JSON.parse(path).slice(2)}`);
    for (const path of named) {
        assert.ok(files.includes(path), path);
    }
    const page = execFileSync('tar', ['-xzOf', tarball, 'package/support.html'], { encoding: 'utf8' });
    assert.equal(page, readFileSync('support.html', 'utf8'));
});

it('installs offline and answers', { skip: !tarball && 'QUORVEL_TARBALL unset' }, () => {
    writeFileSync(join(project, 'package.json'), JSON.stringify({ name: 'host', private: true, type: 'module' }));
    execFileSync('npm', ['install', '--offline', '--no-audit', '--no-fund', '--ignore-scripts', '--loglevel=error',
        tarball], { cwd: project, stdio: 'pipe' });
    writeFileSync(join(project, 'host.js'),
        "import { compare } from 'quorvel-hwid';\n" +
        `console.log(JSON.stringify(compare('${machine}', '${machine}')));\n`);
    const printed = JSON.parse(execFileSync(process.execPath, ['host.js'], { cwd: project, encoding: 'utf8' }));
    assert.equal(printed.match, true);
    assert.equal(printed.identical, true);
});
