// generateHwid() and generateHwidSync() as every entry has them, inline and
// small: on Windows the first call loads native.cjs (native.js), which finds
// and loads the addon, from the entry's own folder; elsewhere it fails at
// once. The comment above the function is left out of the entries. In
// parentheses, as createHwid is: compiled as the entry loads.
const createNativeEntry = (function createNativeEntry(getRequire) {
    let native = null;
    const load = () => {
        if (native === null) {
            const platform = globalThis.process == null ? 'this runtime' : process.platform;
            const requireHere = platform === 'win32' ? getRequire() : null;
            if (typeof requireHere !== 'function') {
                throw Object.assign(new Error(`generateHwid: ${platform === 'win32' ? 'an ES module needs Node.js ' +
                    '20.16, 22.3 or later to load the addon; load the package with require instead' :
                    `the hardware identifier is made on Windows only, not on ${platform}`}`),
                { code: 'ERR_HWID_UNSUPPORTED_PLATFORM' });
            }
            native = requireHere('./native.cjs');
        }
        return native;
    };
    return { generateHwid: async () => load().generateHwid(), generateHwidSync: () => load().generateHwidSync() };
});

export { createNativeEntry };
