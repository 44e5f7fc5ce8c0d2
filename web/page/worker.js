// The machine's worker: murmex runs here, blocking where the program waits
// (on the shared buffers with Atomics.wait), so that the page stays free.
// It fetches the program at once (from `page`, the page's address, which
// index.html puts before this script: the worker is started from a blob, so
// that it needs no request of its own), and starts its runtime; the page's
// message brings the shared buffers, and the program runs once both are
// there (drive C:'s files come after it, through the transfer area, as
// another tab's files do):
//   control   Int32Array: [0] events written, [1] events read, [2] a store's
//             answer (1 kept, 2 refused), [3] the microphone (0 closed,
//             1 asked, 2 open, 3 refused), [4] audio may run, [5] its rate,
//             [6] audio awake; from [64] a ring of 256 events of 4 words
//   playHead, playData   the played sound's ring
//   recHead, recData     the recorded sound's ring
//   transfer  an import, a file of drive C: that another tab wrote, or one
//             to export as WAV:
//             [0..7] its length and its name's, [8..] the name,
//             [128..] the bytes
"use strict";

let runtimeReady = false;

function runWhenReady() {
    if (!self.murmex || !runtimeReady) return;
    let code = 1;
    try {
        code = self.Module.callMain([]);
    } finally {
        postMessage({ended: code});
    }
}

self.onmessage = (message) => {
    const init = message.data;
    self.murmex = {
        control: new Int32Array(init.control),
        sleeper: new Int32Array(new SharedArrayBuffer(4)),
        playHead: new Int32Array(init.playHead),
        playData: new Float32Array(init.playData),
        recHead: new Int32Array(init.recHead),
        recData: new Float32Array(init.recData),
        transfer: new Uint8Array(init.transfer),
    };
    self.onmessage = null;
    runWhenReady();
};

// The wasm compiled as it arrives; murmex.js read as a blob meanwhile, so
// that the worker is free to start the compile as soon as the first bytes
// come, and run as soon as it is there.
const wasmAnswer = fetch(new URL("murmex.wasm", page));
const compiled = wasmAnswer.then((r) => WebAssembly.compileStreaming(r.clone()))
    .catch(() => wasmAnswer.then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)));
self.Module = {
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    instantiateWasm: (imports, receive) => {
        compiled.then((module) => WebAssembly.instantiate(module, imports)).then(receive);
        return {};
    },
    onRuntimeInitialized: () => {
        runtimeReady = true;
        runWhenReady();
    },
};
fetch(new URL("murmex.js", page)).then((r) => r.blob()).then((script) => importScripts(URL.createObjectURL(script)));
