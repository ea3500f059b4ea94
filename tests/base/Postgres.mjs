// A PostgreSQL server of its own for a test or a benchmark: a cluster in a
// temporary folder, reached on a socket there and on no network, started by
// the caller and stopped (and removed) by stop(). PostgreSQL refuses to run
// as root: as root, the server runs as nobody.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chownSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export function startPostgres(bin, settings = []) {
    const folder = mkdtempSync(join(tmpdir(), 'quorvel-postgres-'));
    const asUser = [];
    if (process.getuid() === 0) {
        const uid = Number(execFileSync('id', ['-u', 'nobody'], { encoding: 'utf8' }));
        const gid = Number(execFileSync('id', ['-g', 'nobody'], { encoding: 'utf8' }));
        chownSync(folder, uid, gid);
        asUser.push('setpriv', `--reuid=${uid}`, `--regid=${gid}`, '--clear-groups');
    }
    const run = (program, args) => {
        const command = [...asUser, join(bin, program), ...args];
        const done = spawnSync(command[0], command.slice(1), { cwd: folder, encoding: 'utf8' });
        assert.equal(done.status, 0, `${program}: ${done.stderr}${done.stdout}`);
    };
    const data = join(folder, 'data');
    run('initdb', ['-D', data, '-A', 'trust', '-U', 'postgres', '--no-sync']);
    const options = [`-k ${folder}`, "-c listen_addresses=''", '-c fsync=off', ...settings.map((s) => `-c ${s}`)];
    run('pg_ctl', ['-D', data, '-o', options.join(' '), '-l', join(folder, 'log'), '-w', 'start']);
    return {
        // The client's host: the socket's folder.
        host: folder,
        stop() {
            run('pg_ctl', ['-D', data, '-m', 'fast', '-w', 'stop']);
            rmSync(folder, { recursive: true, force: true });
        },
    };
}
