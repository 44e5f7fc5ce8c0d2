// The machine's worker: murmex runs here, blocking where the program waits
// (on the shared buffers with Atomics.wait), so that the page stays free.
// It fetches the program at once; the first message brings the shared
// buffers and drive C:'s files:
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

// Asked for as the worker starts, while the page still reads drive C:'s
// store: the wasm compiled as it arrives, murmex.js beside it.
const wasmAnswer = fetch("murmex.wasm");
const compiled = wasmAnswer.then((r) => WebAssembly.compileStreaming(r.clone()))
    .catch(() => wasmAnswer.then((r) => r.arrayBuffer()).then((bytes) => WebAssembly.compile(bytes)));
const script = fetch("murmex.js").then((r) => r.blob());

self.onmessage = async (message) => {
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
    self.Module = {
        print: (text) => console.log(text),
        printErr: (text) => console.warn(text),
        preRun: [() => {
            // Drive C:'s files under their store names (a folder's steps
            // joined by /), in lower case as the editor makes its files.
            const FS = self.Module.FS;
            FS.mkdir("/c");
            for (const [name, bytes] of init.files) {
                const path = "/c/" + name.toLowerCase();
                FS.mkdirTree(path.slice(0, path.lastIndexOf("/")));
                FS.writeFile(path, bytes);
            }
        }],
        instantiateWasm: (imports, receive) => {
            compiled.then((module) => WebAssembly.instantiate(module, imports)).then((instance) => receive(instance));
            return {};
        },
        onRuntimeInitialized: () => {
            let code = 1;
            try {
                code = self.Module.callMain([]);
            } finally {
                postMessage({ended: code});
            }
        },
    };
    importScripts(URL.createObjectURL(await script));
};
