// The page's two AudioWorklet processors: the player drains the ring that
// the machine's sound driver fills, the capture fills the ring that its
// recording drains. Both rings are a shared Int32Array head (written and
// read sample counts) and a shared Float32Array of samples.
"use strict";

class Player extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.head = new Int32Array(options.processorOptions.head);
        this.data = new Float32Array(options.processorOptions.data);
        this.idleQuanta = 0;
    }

    process(inputs, outputs) {
        const out = outputs[0][0];
        let read = Atomics.load(this.head, 1);
        const queued = (Atomics.load(this.head, 0) - read) | 0;
        const n = Math.min(queued, out.length);
        for (let i = 0; i < n; i++, read++) out[i] = this.data[(read >>> 0) % this.data.length];
        out.fill(0, n);
        for (let c = 1; c < outputs[0].length; c++) outputs[0][c].set(out);
        if (n > 0) {
            Atomics.store(this.head, 1, read | 0);
            Atomics.notify(this.head, 1);
            this.idleQuanta = 0;
        } else if (++this.idleQuanta === 200) {
            // About half a second without sound: the page may let the audio sleep.
            this.port.postMessage("idle");
        }
        return true;
    }
}

class Capture extends AudioWorkletProcessor {
    constructor(options) {
        super();
        this.head = new Int32Array(options.processorOptions.head);
        this.data = new Float32Array(options.processorOptions.data);
    }

    process(inputs) {
        const channels = inputs[0];
        if (channels.length === 0) return true;
        const length = channels[0].length;
        let write = Atomics.load(this.head, 0);
        // Mixed to mono, as the desktop mixes a sound file's channels.
        for (let i = 0; i < length; i++, write++) {
            let sum = 0;
            for (let c = 0; c < channels.length; c++) sum += channels[c][i];
            this.data[(write >>> 0) % this.data.length] = sum / channels.length;
        }
        Atomics.store(this.head, 0, write | 0);
        Atomics.notify(this.head, 0);
        return true;
    }
}

registerProcessor("murmex-player", Player);
registerProcessor("murmex-capture", Capture);
