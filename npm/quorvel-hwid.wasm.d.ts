// quorvel-hwid/quorvel-hwid.wasm: the rules' WebAssembly module, as runtimes
// and bundlers that import .wasm files as modules give it (Workers,
// workerd); the package's "workerd" entry imports it so.
declare const hwidModule: WebAssembly.Module;
export default hwidModule;
