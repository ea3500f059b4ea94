// generateHwid() and generateHwidSync() as every entry has them, inline and
// small: on Windows the first call loads native.cjs (native.js), which finds
// and loads the addon, from the entry's own folder; elsewhere it fails at
// once. The comment above the function is left out of the entries.
function createNativeEntry(getRequire) {
    let native = null;
    const load = () => {
        if (native === null) {
            const proc = globalThis.process;
            const windows = proc != null && proc.platform === 'win32';
            const requireHere = windows ? getRequire() : null;
            if (typeof requireHere !== 'function') {
                throw Object.assign(new Error(windows ? 'generateHwid: an ES module needs process.getBuiltinModule ' +
                    '(Node.js 20.16, 22.3 or later) to load the addon; load the package with require instead' :
                    `generateHwid: the hardware identifier is made on Windows only, not on ${
                        proc != null && typeof proc.platform === 'string' ? proc.platform : 'this runtime'}`),
                { code: 'ERR_HWID_UNSUPPORTED_PLATFORM' });
            }
            native = requireHere('./native.cjs');
        }
        return native;
    };
    return { generateHwid: async () => load().generateHwid(), generateHwidSync: () => load().generateHwidSync() };
}

export { createNativeEntry };
