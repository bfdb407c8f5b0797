// Stands in for the engine's generated glue where the WebAssembly build is absent (unit tests mock it).
export default function createEngine() {
  return Promise.reject(new Error('the fitting engine was not built'));
}
