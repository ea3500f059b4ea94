// generateHwid() and generateHwidSync(): this Windows machine's identifier,
// from the library itself, prebuilt as a Node-API addon in one npm package
// per Windows architecture, which npm installs as an optional dependency
// where it fits. Nothing is loaded before the first call; a platform without
// the addon learns so at the call, never at import.
//
// getRequire() gives the entry's require (resolving from the package's own
// folder), or null where the runtime has none.
function createNativeHwid(getRequire) {
    const addonPackages = {
        x64: 'quorvel-hwid-win32-x64',
        ia32: 'quorvel-hwid-win32-ia32',
        arm64: 'quorvel-hwid-win32-arm64',
    };
    let addon = null;

    function coded(error, code) {
        error.code = code;
        return error;
    }
    function unsupported(message, cause) {
        return coded(new Error(`generateHwid: ${message}`, cause === undefined ? undefined : { cause }),
            'ERR_HWID_UNSUPPORTED_PLATFORM');
    }

    function loadAddon() {
        if (addon !== null) {
            return addon;
        }
        const proc = globalThis.process;
        const platform = proc && typeof proc.platform === 'string' ? proc.platform : 'this runtime';
        const arch = proc && typeof proc.arch === 'string' ? proc.arch : '';
        if (platform !== 'win32') {
            throw unsupported(`the hardware identifier is made on Windows only, not on ${platform}`);
        }
        if (!Object.prototype.hasOwnProperty.call(addonPackages, arch)) {
            throw unsupported(`no addon is built for Windows on ${arch} (only x64, ia32 and arm64)`);
        }
        const requireHere = getRequire();
        if (typeof requireHere !== 'function') {
            throw unsupported('an ES module needs Node.js 20.16, 22.3 or later to load the addon ' +
                '(process.getBuiltinModule); load the package with require instead');
        }
        const name = addonPackages[arch];
        try {
            addon = requireHere(name);
        } catch (error) {
            throw unsupported(`the addon package ${name} could not be loaded (${error && error.message}); ` +
                'npm installs it with quorvel-hwid unless optional dependencies are left out ' +
                '(--omit=optional, --no-optional) or the install was made for another platform', error);
        }
        return addon;
    }

    function hex(code) {
        return '0x' + code.toString(16).toUpperCase().padStart(8, '0');
    }

    // The addon's answer, { hwid }, or else { code, transient, codeName,
    // reason, action } with the library's reason (code 0 where it gave
    // none), thrown.
    function identifierOf(result) {
        if (typeof result.hwid === 'string') {
            return result.hwid;
        }
        const { code } = result;
        let error;
        if (code === 0) {
            error = new Error('generateHwid: the library gave no identifier, and no reason');
        } else {
            const transient = result.transient === true;
            const name = typeof result.codeName === 'string' ? `${result.codeName}: ` : '';
            const why = typeof result.reason === 'string' ? ` (${name}${result.reason})` : '';
            const action = typeof result.action === 'string' ? ` ${result.action}` :
                transient ? ' Another call may succeed.' : ' Another call will fail too.';
            error = new Error(`generateHwid: the library gave no identifier: ${hex(code)}${why}, ` +
                `${transient ? 'transient' : 'lasting'}:${action}`);
            error.hresult = code;
            error.hresultHex = hex(code);
            if (name) {
                error.codeName = result.codeName;
            }
            error.transient = transient;
        }
        throw coded(error, 'ERR_HWID_UNAVAILABLE');
    }

    async function generateHwid() {
        return identifierOf(await loadAddon().generate());
    }

    function generateHwidSync() {
        return identifierOf(loadAddon().generateSync());
    }

    return { generateHwid, generateHwidSync };
}

export { createNativeHwid };
