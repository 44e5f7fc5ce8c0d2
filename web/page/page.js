// The page around the machine: where it can run (else a line says why), it
// takes up the machine that index.html started (its worker and the shared
// buffers), gives it drive C:'s files from the browser's store, draws the
// overview of the recording and the pictures it
// posts, sends it keys, the mouse, touch keys and imports, plays and records
// through Web Audio, keeps the files it saves (and hears of those that other
// tabs save), exports and deletes them, keeps a draft of an unsaved
// recording, and warns before a recording that is not saved is left.
"use strict";

const EVENT_KEY = 1, EVENT_TEXT = 2, EVENT_IMPORT_FILE = 3, EVENT_IMPORT_AUDIO = 4;
const EVENT_DRIVE_FILE = 5, EVENT_DRIVE_REMOVED = 6, EVENT_CLICK = 7, EVENT_WHEEL = 8, EVENT_EXPORT_WAV = 9;
const EVENT_VIEW_AT = 10;
const STORE_KEPT = 1, STORE_REFUSED = 2;
const MIC_OPEN = 2, MIC_REFUSED = 3;
// AUDIO_RATE_HZ and the buffers' sizes: index.html, which makes them.
const TRANSFER_DATA = 128;

const canvas = document.getElementById("screen");
const context2d = canvas.getContext("2d");
const lineText = document.getElementById("line");
const savedList = document.getElementById("saved");
const storageNote = document.getElementById("storage");

// The shared buffers, taken once the page is known to be able to run (start).
let control, playHead, playData, recHead, recData, transfer;

function takeSharedBuffers(b) {
    control = new Int32Array(b.control);
    playHead = new Int32Array(b.playHead);
    playData = new Float32Array(b.playData);
    recHead = new Int32Array(b.recHead);
    recData = new Float32Array(b.recData);
    transfer = new Uint8Array(b.transfer);
}

let unsaved = false;
let pictures = 0;

function say(text, isError) {
    lineText.textContent = text;
    lineText.className = isError ? "error" : "";
}

// Until drive C:'s files are in the worker (start), every other event
// waits, so that the program sees its drive before any key.
let driveIn = false;
const heldEvents = [];

function sendEvent(kind, a, b = 0, c = 0) {
    if (!driveIn && kind !== EVENT_DRIVE_FILE) {
        heldEvents.push([kind, a, b, c]);
        document.body.dataset.eventsSent = Atomics.load(control, 0) + heldEvents.length;
        return;
    }
    const written = Atomics.load(control, 0);
    const at = 64 + 4 * (written % 256);
    control[at] = kind;
    control[at + 1] = a;
    control[at + 2] = b;
    control[at + 3] = c;
    Atomics.store(control, 0, written + 1);
    Atomics.notify(control, 0);
    document.body.dataset.eventsSent = written + 1;
}

// ---- Drive C:'s store: IndexedDB, one record a file -----------------------------

// A record is {bytes, version}; the version is new at every write. Every tab
// of the page has drive C: in its worker, and knows the version of each file
// that its worker holds (`known`): a write replaces only that version, so a
// file that another tab wrote meanwhile is never replaced unasked. Records
// kept before versions were are bare bytes, of this version.
const FIRST_VERSION = "0";
const known = new Map();

function recordOf(value) {
    return value instanceof Uint8Array ? {bytes: value, version: FIRST_VERSION} : value;
}

const store = {
    db: null,
    // Two object stores: drive C:'s files, and the drafts of unsaved
    // recordings ("kept", by tab and number), apart from the drive.
    open() {
        return new Promise((resolve, reject) => {
            const request = indexedDB.open("murmex", 2);
            request.onupgradeneeded = () => {
                const db = request.result;
                for (const name of ["driveC", "kept"]) if (!db.objectStoreNames.contains(name)) db.createObjectStore(name);
            };
            request.onsuccess = () => {
                this.db = request.result;
                // A newer page in another tab needs the store: this one lets it go.
                this.db.onversionchange = () => {
                    this.db.close();
                    say("murmex was updated in another tab: reload this page before you save.", true);
                };
                resolve(this.db);
            };
            request.onerror = () => reject(request.error);
            // A tab of an older page holds the store at its old layout until it closes.
            request.onblocked = () => say("Close murmex's other tabs (of an older page) to start this one.", true);
        });
    },
    // `action` makes its requests in one transaction and sets what it gives
    // through `give`; the promise resolves with that once the transaction
    // is complete.
    run(mode, action) {
        return new Promise((resolve, reject) => {
            let result;
            try {
                const t = this.db.transaction("driveC", mode);
                action(t.objectStore("driveC"), (r) => { result = r; });
                t.oncomplete = () => resolve(result);
                t.onerror = t.onabort = () => reject(t.error);
            } catch (e) {
                reject(e);
            }
        });
    },
    // Every file, as [name, record].
    all() {
        return this.run("readonly", (s, give) => {
            const files = [];
            give(files);
            s.openCursor().onsuccess = (e) => {
                const cursor = e.target.result;
                if (!cursor) return;
                files.push([cursor.key, recordOf(cursor.value)]);
                cursor.continue();
            };
        });
    },
    // Keeps `bytes` as `name` if the store holds it at `version` (undefined:
    // not at all): the new version, or null when it holds another.
    replace(name, bytes, version) {
        return this.run("readwrite", (s, give) => {
            give(null);
            const read = s.get(name);
            read.onsuccess = () => {
                if (read.result === undefined ? version !== undefined : recordOf(read.result).version !== version) return;
                const next = crypto.randomUUID();
                try {
                    s.put({bytes, version: next}, name);
                    give(next);
                } catch (e) {
                    s.transaction.abort();  // a refusal (the storage full), as a failed put
                }
            };
        });
    },
    get(name) {
        return this.run("readonly", (s, give) => {
            const read = s.get(name);
            read.onsuccess = () => give(read.result === undefined ? undefined : recordOf(read.result));
        });
    },
    remove(name) { return this.run("readwrite", (s) => s.delete(name)); },
    keepDraft(key, bytes) {
        return new Promise((resolve, reject) => {
            const t = this.db.transaction("kept", "readwrite");
            t.objectStore("kept").put(bytes, key);
            t.oncomplete = resolve;
            t.onerror = t.onabort = () => reject(t.error);
        });
    },
    dropDraft(key) {
        const t = this.db.transaction("kept", "readwrite");
        t.objectStore("kept").delete(key);
    },
    // The drafts of tabs that are gone, onto drive C: as RECnnnnn.MUR (the
    // next numbers free), in one transaction: the names they took.
    adoptDrafts(isGone) {
        return new Promise((resolve, reject) => {
            const t = this.db.transaction(["kept", "driveC"], "readwrite");
            const kept = t.objectStore("kept"), drive = t.objectStore("driveC");
            const taken = [];
            const names = drive.getAllKeys();
            names.onsuccess = () => {
                const used = new Set(names.result);
                let n = 0;
                kept.openCursor().onsuccess = (e) => {
                    const cursor = e.target.result;
                    if (!cursor) return;
                    if (isGone(String(cursor.key).split("/")[0])) {
                        let name;
                        do name = "REC" + String(++n).padStart(5, "0") + ".MUR"; while (used.has(name));
                        used.add(name);
                        drive.put({bytes: cursor.value, version: crypto.randomUUID()}, name);
                        cursor.delete();
                        taken.push(name);
                    }
                    cursor.continue();
                };
            };
            t.oncomplete = () => resolve(taken);
            t.onerror = t.onabort = () => reject(t.error);
        });
    },
    names() {
        return this.run("readonly", (s, give) => {
            const read = s.getAllKeys();
            read.onsuccess = () => give(read.result);
        });
    },
};

async function listSaved() {
    const names = await store.names();
    const chosen = savedList.value;
    savedList.replaceChildren(...names.map((name) => new Option(name, name)));
    if (names.includes(chosen)) savedList.value = chosen;
}

// The other tabs hear of every write and removal by name (a browser
// without the channel has no tabs to tell).
const drive = typeof BroadcastChannel === "function" ? new BroadcastChannel("murmex-drive-c")
                                                     : {postMessage() {}, onmessage: null};

// The transfer area (worker.js) carries one thing at a time to the worker:
// `use` fills it and sends its event, true when it did, and the area is free
// again once the worker has taken the event. Waits for the worker's start.
let machineStarted;
let transferQueue = new Promise((resolve) => { machineStarted = resolve; });
let transferTaken = null;

function withTransfer(use) {
    const run = transferQueue.then(async () => {
        const taken = new Promise((resolve) => { transferTaken = resolve; });
        const sent = await use();
        if (sent) await taken;
        transferTaken = null;
        return sent;
    });
    transferQueue = run.catch(() => {});
    return run;
}

// The store's `name` to this tab's worker when another tab changed it, so
// that the editor sees it before it writes that file itself: the version
// is this tab's once the worker has taken it.
function refresh(name) {
    let record;
    return withTransfer(async () => {
        record = await store.get(name);
        if (record?.version === known.get(name)) return false;
        putInTransfer(name, record ? record.bytes : new Uint8Array(0));
        sendEvent(record ? EVENT_DRIVE_FILE : EVENT_DRIVE_REMOVED, record ? record.bytes.length : 0);
        return true;
    }).then((sent) => {
        if (!sent) return;
        if (record) known.set(name, record.version);
        else known.delete(name);
        listSaved();
    }, () => {});  // no store: nothing to tell
}

drive.onmessage = (e) => refresh(e.data.name);

// ---- Drafts: an unsaved recording kept apart from drive C: -------------------------

// Each tab holds a lock of its own while it lives, so that a tab that starts
// knows which drafts are of tabs that are gone.
const TAB = self.crypto?.randomUUID ? crypto.randomUUID() : String(Math.random()).slice(2);  // no crypto: the page does not run
let drafts = 0, draft = null;

async function keepDraft(bytes) {
    const key = TAB + "/" + ++drafts;
    draft = key;
    try {
        await store.keepDraft(key, bytes);
        document.body.dataset.drafts = drafts;
    } catch (e) {
        // Without the store nothing is kept, as nothing is saved.
    }
}

// Drafts of closed tabs go onto drive C:.
async function adoptDrafts() {
    if (!navigator.locks) return [];
    const alive = new Set();
    await new Promise((resolve) => {
        navigator.locks.request("murmex-tab-" + TAB, () => {
            resolve();
            return new Promise(() => {});  // held while the tab lives
        });
    });
    for (const lock of (await navigator.locks.query()).held) alive.add(lock.name);
    return store.adoptDrafts((tab) => !alive.has("murmex-tab-" + tab));
}

// A file the worker wrote, kept if the store still holds the version that
// the worker had; the answer to the worker's close.
async function keep(name, bytes) {
    let answer = STORE_REFUSED;
    try {
        const version = await store.replace(name, bytes, known.get(name));
        if (version === null) {
            say(name + " was changed in another tab, and was not replaced: Save again to be asked.", true);
            refresh(name);
        } else {
            known.set(name, version);
            answer = STORE_KEPT;
            drive.postMessage({name});
            listSaved();
            askToPersist();
        }
    } catch (e) {
        say("The browser's storage refused " + name + ".", true);
    }
    Atomics.store(control, 2, answer);
    Atomics.notify(control, 2);
}

// ---- Audio: the player always there, the microphone only for Record ------------

// The audio context is made at the first key, click or sound, and sleeps
// whenever nothing plays or records: an idle page has no audio running.
const audio = {
    context: null,
    ready: null,
    player: null,
    microphone: null,
    capture: null,
    ensure() {
        if (!this.context) {
            this.context = new AudioContext({sampleRate: AUDIO_RATE_HZ, latencyHint: "interactive"});
            this.ready = this.start();
        }
        return this.ready;
    },
    async start() {
        await this.context.audioWorklet.addModule("audio.js");
        this.player = new AudioWorkletNode(this.context, "murmex-player", {
            numberOfInputs: 0, outputChannelCount: [1],
            processorOptions: {head: playHead.buffer, data: playData.buffer},
        });
        this.player.connect(this.context.destination);
        this.player.port.onmessage = () => this.sleepWhenIdle();
        this.context.onstatechange = () => this.noteState();
        this.noteState();
    },
    noteState() {
        if (this.context.state === "running" && this.player) {
            Atomics.store(control, 6, 1);
            Atomics.store(control, 4, 1);
        }
    },
    // Played sound may need a user's key or click before the browser lets it run.
    allow() {
        if (Atomics.load(control, 4) === 0) this.wake();
    },
    async wake() {
        await this.ensure();
        this.context.resume().then(() => this.noteState(), () => {});
    },
    // Asleep is said before the ring is looked at: sound queued after that
    // look finds the audio asleep and wakes it (the worker's playPush).
    sleepWhenIdle() {
        if (this.microphone) return;
        Atomics.store(control, 6, 0);
        const queued = (Atomics.load(playHead, 0) - Atomics.load(playHead, 1)) | 0;
        if (queued > 0) {
            Atomics.store(control, 6, 1);
            return;
        }
        this.context.suspend();
    },
    async openMicrophone() {
        try {
            if (!navigator.mediaDevices) throw new Error("no media devices");
            this.microphone = await navigator.mediaDevices.getUserMedia({
                audio: {echoCancellation: false, noiseSuppression: false, autoGainControl: false},
            });
            await this.ensure();
            await this.context.resume();
            const source = this.context.createMediaStreamSource(this.microphone);
            this.capture = new AudioWorkletNode(this.context, "murmex-capture", {
                numberOfInputs: 1, numberOfOutputs: 0,
                processorOptions: {head: recHead.buffer, data: recData.buffer},
            });
            source.connect(this.capture);
            this.capture.source = source;
            Atomics.store(recHead, 1, Atomics.load(recHead, 0));
            Atomics.store(control, 3, MIC_OPEN);
            Atomics.notify(control, 3);
        } catch (e) {
            this.closeMicrophone();
            Atomics.store(control, 3, MIC_REFUSED);
            Atomics.notify(control, 3);
            say("The microphone is " + (e && e.name === "NotAllowedError" ? "not allowed" : "not there") +
                ": Record records quiet.", true);
        }
    },
    closeMicrophone() {
        if (this.capture) {
            this.capture.source.disconnect();
            this.capture.disconnect();
            this.capture = null;
        }
        if (this.microphone) this.microphone.getTracks().forEach((t) => t.stop());
        this.microphone = null;
        if (this.player) this.sleepWhenIdle();
    },
};

// ---- The overview: the whole recording under the screen ---------------------------

// Drawn when the worker tells of a change (the recording, the view or the
// marks, at the editor's waits for a key), never on a timer, so that an
// idle page does no work. Each column is the least and the most 1 bits of
// a byte among the bytes under it (rows 36 to 4: 0 bits to 8, as the
// waveform draws a byte), over the marked block's colour; the window that
// the waveform shows is framed.
const overview = document.getElementById("overview");
const overview2d = overview.getContext("2d");
const OVERVIEW_COLUMNS = 640, OVERVIEW_ROWS = 40, WINDOW_BYTES = 640;
// The screen's palette, as the canvas's words (0xAABBGGRR).
const OVERVIEW_BACK = 0xff000000, OVERVIEW_MARKED = 0xffaa00aa, OVERVIEW_SOUND = 0xffffff55, OVERVIEW_WINDOW = 0xffffffff;
let overviewTold = null, overviewDraws = 0;

function drawOverview(m) {
    const image = new ImageData(OVERVIEW_COLUMNS, OVERVIEW_ROWS);
    const pixels = new Uint32Array(image.data.buffer);
    pixels.fill(OVERVIEW_BACK);
    const n = m.length;
    const column = (at) => Math.min(OVERVIEW_COLUMNS - 1, Math.max(0, Math.floor(at * OVERVIEW_COLUMNS / n)));
    const upright = (x, from, to, colour) => {
        for (let y = from; y <= to; y++) pixels[y * OVERVIEW_COLUMNS + x] = colour;
    };
    if (n > 0) {
        // The block from one mark to the other; one mark alone, a line.
        const marks = [m.markStart, m.markEnd].filter((at) => at >= 0 && at < n).sort((a, b) => a - b);
        if (marks.length) {
            const last = marks.length === 2 && marks[1] > marks[0] ? marks[1] - 1 : marks[marks.length - 1];
            for (let x = column(marks[0]); x <= column(last); x++) upright(x, 1, OVERVIEW_ROWS - 2, OVERVIEW_MARKED);
        }
        for (let x = 0; x < OVERVIEW_COLUMNS; x++) upright(x, 36 - 4 * m.overview[2 * x + 1], 36 - 4 * m.overview[2 * x], OVERVIEW_SOUND);
        if (m.view < n && m.view + WINDOW_BYTES > 0) {
            const left = column(m.view), right = column(m.view + WINDOW_BYTES - 1);
            for (let x = left; x <= right; x++) {
                pixels[x] = OVERVIEW_WINDOW;
                pixels[(OVERVIEW_ROWS - 1) * OVERVIEW_COLUMNS + x] = OVERVIEW_WINDOW;
            }
            upright(left, 0, OVERVIEW_ROWS - 1, OVERVIEW_WINDOW);
            upright(right, 0, OVERVIEW_ROWS - 1, OVERVIEW_WINDOW);
        }
    }
    overview2d.putImageData(image, 0, 0);
    document.body.dataset.overviewDraws = ++overviewDraws;
}

// A click or a tap there moves the view to the bytes under it, as the
// editor's own keys move it (web/host.cpp); the keys stay on the screen.
overview.addEventListener("pointerdown", (e) => {
    e.preventDefault();
    canvas.focus();
    if (!control || !overviewTold || overviewTold.length <= 0 || e.button !== 0) return;
    const box = overview.getBoundingClientRect();
    const x = Math.floor((e.clientX - box.left) / box.width * OVERVIEW_COLUMNS);
    if (x >= 0 && x < OVERVIEW_COLUMNS) sendEvent(EVENT_VIEW_AT, Math.floor((x + 0.5) * overviewTold.length / OVERVIEW_COLUMNS));
});

// ---- The machine's messages ----------------------------------------------------

function onMachineMessage(message) {
    const m = message.data;
    if (m.picture) {
        context2d.putImageData(new ImageData(m.picture, 640, 200), 0, 0);
        if (pictures++ === 0) performance.mark("murmex-first-picture");
        document.body.dataset.pictures = pictures;
    } else if (m.overview) {
        overviewTold = m;
        drawOverview(m);
    } else if ("waiting" in m) {
        // The machine waits for a key with every event taken up (tests wait for this).
        document.body.dataset.eventsTaken = m.waiting;
    } else if ("unsaved" in m) {
        unsaved = m.unsaved;
        document.body.dataset.unsaved = unsaved ? 1 : 0;
    } else if ("line" in m) {
        say(m.line, m.isError);
    } else if (m.draft) {
        keepDraft(m.draft);
    } else if (m.draftDone) {
        // Saved: the draft goes; cleared unsaved: it stays, for the next start.
        if (m.saved && draft && store.db) store.dropDraft(draft);
        draft = null;
    } else if (m.wav) {
        download(m.wav.replace(/\.[^.]*$/, "") + ".WAV", m.bytes, "audio/wav");
    } else if (m.transferTaken) {
        if (transferTaken) transferTaken();
    } else if (m.store) {
        keep(m.store, m.bytes);
    } else if ("microphone" in m) {
        if (m.microphone) audio.openMicrophone();
        else audio.closeMicrophone();
    } else if (m.playing) {
        audio.wake();
    } else if ("ended" in m) {
        unsaved = false;
        say("murmex has ended: reload the page to start it again.", false);
    }
}

// ---- Keys, imports, exports --------------------------------------------------------

// Keys go to the machine wherever the page has the focus, except in its
// buttons and list. F12, which the PCjr's keyboard does not have, leaves the
// screen for the buttons (Tab and Shift+Tab stay the editor's: a second
// forward and back); Escape or F12 there comes back.
const LEAVE_KEY = "F12";

document.addEventListener("keydown", (e) => {
    if (!control) return;  // the machine does not run
    const inControls = e.target instanceof HTMLButtonElement || e.target instanceof HTMLSelectElement;
    if (e.key === LEAVE_KEY || (inControls && e.key === "Escape")) {
        e.preventDefault();
        if (inControls) {
            canvas.focus();
        } else {
            if (document.fullscreenElement) document.exitFullscreen();
            document.getElementById("import").focus();
        }
        return;
    }
    if (inControls) return;
    // A phone's keyboard says no key (229): the field's input event takes what it writes.
    if (e.target === typed && (e.keyCode === 229 || e.key === "Unidentified")) return;
    audio.allow();
    if (e.altKey && e.key === "Enter") {
        e.preventDefault();
        if (document.fullscreenElement) document.exitFullscreen();
        else document.getElementById("stage").requestFullscreen().catch(() => {});
        return;
    }
    const press = pressOf(e);
    if (!press) return;
    e.preventDefault();
    if (press.code !== undefined) sendEvent(EVENT_KEY, press.code);
    else sendEvent(EVENT_TEXT, press.text);
});

// ---- Touch: the keys as buttons, and a field for typed text ------------------------

// A button's key, without taking the focus (the field keeps the phone's
// keyboard open while its buttons are pressed).
const touchKeys = document.getElementById("touch-keys");
touchKeys.addEventListener("pointerdown", (e) => { if (e.target instanceof HTMLButtonElement) e.preventDefault(); });
touchKeys.addEventListener("click", (e) => {
    const button = e.target.closest("button");
    if (!control || !button) return;
    audio.allow();
    if (button.dataset.code) sendEvent(EVENT_KEY, Number(button.dataset.code));
    else sendEvent(EVENT_TEXT, button.dataset.text.codePointAt(0));
});

// Keys typed into the field go to the machine as anywhere else; what a
// phone's keyboard writes into it without a key (a key of 229, or text
// put in at once) is sent as typed text and the field emptied again.
const typed = document.getElementById("typed");
typed.addEventListener("input", (e) => {
    if (!control || e.isComposing) return;
    for (const character of typed.value) sendEvent(EVENT_TEXT, character.codePointAt(0));
    typed.value = "";
});
typed.addEventListener("compositionend", () => typed.dispatchEvent(new Event("input")));
typed.addEventListener("beforeinput", (e) => {
    if (control && e.inputType === "deleteContentBackward" && typed.value === "") sendEvent(EVENT_KEY, 0x0008);
});
document.getElementById("typing").addEventListener("submit", (e) => {
    e.preventDefault();
    if (control) sendEvent(EVENT_KEY, 0x000D);
});

// The picture fills the canvas's box, in full screen too (the stage around
// it is what is made full screen, page.css).
function pictureBox() {
    return canvas.getBoundingClientRect();
}

// The mouse as the desktop's window takes it: a press of the main button
// at a pixel of the picture, the wheel in steps (forward: down or right).
canvas.addEventListener("pointerdown", (e) => {
    canvas.focus();
    if (!control) return;
    audio.allow();
    if (e.button !== 0) return;
    const box = pictureBox();
    const x = Math.floor((e.clientX - box.left) / box.width * 640);
    const y = Math.floor((e.clientY - box.top) / box.height * 200);
    if (x >= 0 && x < 640 && y >= 0 && y < 200) sendEvent(EVENT_CLICK, x, y);
});

// Wheel deltas come in pixels, lines or pages; a notch is about 100
// pixels or 3 lines. What is left of a step waits for the next turn.
const WHEEL_STEP = [100, 3, 1];
let wheelTurned = 0;
canvas.addEventListener("wheel", (e) => {
    if (!control) return;
    e.preventDefault();  // neither the page's scrolling nor, with Ctrl, its zoom
    wheelTurned += (e.deltaY + e.deltaX) / (WHEEL_STEP[e.deltaMode] || 1);
    const steps = Math.trunc(wheelTurned);
    wheelTurned -= steps;
    if (steps !== 0) sendEvent(EVENT_WHEEL, steps, e.ctrlKey ? 1 : 0);
}, {passive: false});

function isSoundFile(name) { return /\.(mur|bin)$/i.test(name); }

// The name in at most 112 bytes (web/bridge.h's kTransferNameRoom): a longer
// one loses characters before its extension, which says what the file is.
function transferNameBytes(name) {
    const encoder = new TextEncoder();
    let chars = [...name];
    const point = name.lastIndexOf(".");
    let cut = point > 0 ? [...name.slice(0, point)].length : chars.length;
    while (encoder.encode(chars.join("")).length > 120 - 8 && cut > 0) chars.splice(--cut, 1);
    return encoder.encode(chars.join("")).slice(0, 120 - 8);
}

function putInTransfer(name, bytes) {
    const nameBytes = transferNameBytes(name);
    const head = new Int32Array(transfer.buffer, 0, 2);
    head[0] = bytes.length;
    head[1] = nameBytes.length;
    transfer.set(nameBytes, 8);
    transfer.set(bytes, TRANSFER_DATA);
}

// A WAV file of 16-bit or 32-bit float samples, read as the desktop reads
// it: samples scaled by 1 / 32768, channels mixed in single precision, at
// the file's own rate (a browser's decoder scales positive samples by
// 1 / 32767 and resamples to its own rate). Null for any other file.
function readWav(bytes) {
    const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    const tag = (at) => String.fromCharCode(...bytes.subarray(at, at + 4));
    if (bytes.length < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
    let format = null;
    for (let at = 12; at + 8 <= bytes.length;) {
        const length = view.getUint32(at + 4, true);
        if (tag(at) === "fmt " && length >= 16) {
            format = {code: view.getUint16(at + 8, true), channels: view.getUint16(at + 10, true),
                      rate: view.getUint32(at + 12, true), bits: view.getUint16(at + 22, true)};
        } else if (tag(at) === "data" && format && format.channels > 0) {
            const pcm16 = format.code === 1 && format.bits === 16, float32 = format.code === 3 && format.bits === 32;
            if (!pcm16 && !float32) return null;
            const size = format.bits / 8, frames = Math.floor(Math.min(length, bytes.length - at - 8) / (size * format.channels));
            const mono = new Float32Array(frames);
            for (let i = 0, p = at + 8; i < frames; i++) {
                let sum = 0;
                for (let c = 0; c < format.channels; c++, p += size) {
                    const x = pcm16 ? view.getInt16(p, true) / 32768 : view.getFloat32(p, true);
                    sum = Math.fround(sum + x);
                }
                mono[i] = Math.fround(sum / format.channels);
            }
            return {rate: format.rate, mono};
        }
        at += 8 + length + (length & 1);
    }
    return null;
}

// Any other sound file, as the browser decodes it (at the page's rate).
async function decodeAudio(bytes) {
    await audio.ensure();
    const decoded = await audio.context.decodeAudioData(bytes.buffer.slice(0));
    const mono = new Float32Array(decoded.length);
    for (let c = 0; c < decoded.numberOfChannels; c++) {
        const data = decoded.getChannelData(c);
        for (let i = 0; i < mono.length; i++) mono[i] = Math.fround(mono[i] + data[i]);
    }
    for (let i = 0; i < mono.length; i++) mono[i] = Math.fround(mono[i] / decoded.numberOfChannels);
    return {rate: decoded.sampleRate, mono};
}

// The largest sound file (not .MUR or .BIN) read for an import: the next
// Record takes at most 5.8 minutes of it, and a browser reads no file above
// 2 GB into memory.
const LARGEST_AUDIO_FILE = 1 << 30;

async function importOne(file) {
    // Sizes are known before a file is read: one too large is refused at once.
    if (isSoundFile(file.name) && file.size + TRANSFER_DATA > TRANSFER_BYTES) {
        say(file.name + " was not imported: it is too long for the editor.", true);
        return;
    }
    if (!isSoundFile(file.name) && file.size > LARGEST_AUDIO_FILE) {
        say(file.name + " was not imported: it is above 1 GB, too large to read as sound.", true);
        return;
    }
    let bytes;
    try {
        bytes = new Uint8Array(await file.arrayBuffer());
    } catch (e) {
        say(`${file.name} was not imported: it cannot be read (${e.name}).`, true);
        return;
    }
    let sound = null;
    if (!isSoundFile(file.name)) {
        sound = readWav(bytes);
        try {
            if (!sound) sound = await decodeAudio(bytes);
        } catch (e) {
            say(file.name + " was not imported: it is no sound file that this browser can read.", true);
            return;
        }
    }
    await withTransfer(() => {
        if (!sound) {
            putInTransfer(file.name, bytes);
            sendEvent(EVENT_IMPORT_FILE, bytes.length);
        } else {
            const length = Math.min(sound.mono.length, (TRANSFER_BYTES - TRANSFER_DATA) / 4);
            putInTransfer(file.name, new Uint8Array(sound.mono.buffer, 0, length * 4));
            sendEvent(EVENT_IMPORT_AUDIO, length, sound.rate);
        }
        return true;
    });
}

document.getElementById("import").addEventListener("click", () => document.getElementById("import-file").click());
document.getElementById("import-file").addEventListener("change", async (e) => {
    for (const file of [...e.target.files]) await importOne(file);
    e.target.value = "";
    canvas.focus();
});

// Files dropped anywhere on the page are imported as the button imports them.
document.addEventListener("dragover", (e) => {
    if (!control || !e.dataTransfer.types.includes("Files")) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
});
document.addEventListener("drop", async (e) => {
    if (!control || !e.dataTransfer.files.length) return;
    e.preventDefault();
    for (const file of [...e.dataTransfer.files]) await importOne(file);
    canvas.focus();
});

function download(name, bytes, type) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([bytes], {type}));
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 0);
}

// The file chosen in the list, as the store holds it; null (said) when
// there is none.
async function chosenFile() {
    const name = savedList.value;
    const record = name ? await store.get(name) : undefined;
    if (!record) {
        say("Drive C: holds no file yet: Save one first.", true);
        return null;
    }
    return {name, bytes: record.bytes};
}

document.getElementById("export").addEventListener("click", async () => {
    const file = await chosenFile();
    if (file) download(file.name, file.bytes, "application/octet-stream");
    canvas.focus();
});

// The machine's worker decodes the file as it plays it and sends the WAV back.
document.getElementById("export-wav").addEventListener("click", async () => {
    const file = await chosenFile();
    if (!file) return;
    await withTransfer(() => {
        putInTransfer(file.name, file.bytes);
        sendEvent(EVENT_EXPORT_WAV, file.bytes.length);
        return true;
    });
    canvas.focus();
});

document.getElementById("delete").addEventListener("click", async () => {
    const file = await chosenFile();
    if (!file || !confirm(`Delete ${file.name} from drive C:? This cannot be undone.`)) {
        canvas.focus();
        return;
    }
    try {
        await store.remove(file.name);
    } catch (e) {
        say("The browser's storage did not delete " + file.name + ".", true);
        return;
    }
    drive.postMessage({name: file.name});
    await refresh(file.name);
    say(file.name + " is deleted from drive C:.", false);
    canvas.focus();
});

// Asked once, at the first Save: whether the browser keeps drive C: even
// when space runs short. A refusal is said beside the line.
let persistenceAsked = false;

async function askToPersist() {
    if (persistenceAsked || !navigator.storage?.persist) return;
    persistenceAsked = true;
    let kept = false;
    try {
        kept = (await navigator.storage.persisted()) || (await navigator.storage.persist());
    } catch (e) {
        kept = false;
    }
    if (!kept)
        storageNote.textContent = "This browser may clear drive C: when its space runs short: " +
                                  "Export the files to keep.";
}

window.addEventListener("beforeunload", (e) => {
    if (!unsaved) return;
    e.preventDefault();
    e.returnValue = "";
});

// ---- Start ------------------------------------------------------------------------

// Why the page cannot run where it is, or null when it can: a shared
// buffer needs a secure address (https, or the loopback) and the headers of
// cross-origin isolation, which the page's service worker adds where the
// server sends none.
function whyNotHere() {
    if (location.protocol === "file:")
        return "murmex cannot run from a file opened in the browser: serve its folder " +
               "(python3 -m http.server in it, or ./dev web) and open the page at its http://localhost address.";
    if (!self.isSecureContext)
        return "murmex runs only from a secure address (https, or localhost on the machine itself): " +
               "this browser gives the shared memory it needs nowhere else. Open the page over https, " +
               "or through an ssh tunnel to localhost.";
    if (typeof SharedArrayBuffer === "undefined" && self.crossOriginIsolated)
        return "This browser has no SharedArrayBuffer, which murmex needs: open the page in a current " +
               "Firefox, Chrome, Edge or Safari.";
    if (!("serviceWorker" in navigator))
        return "This browser allows no service worker here (a private window?), and the server does not send " +
               "the headers Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: " +
               "require-corp that murmex needs: open it in a normal window, or serve it with those headers " +
               "(web/serve.py does).";
    return null;
}

// Where the server sends no isolation headers, the page's service worker
// adds them (and keeps the page's files for offline use): a page that it
// does not control yet is loaded once more through it, once a visit. True
// when that reload is under way. Where the server sends the headers, no
// service worker is taken: one would cost every load some milliseconds
// before the first picture.
const RELOADED = "murmex-reloaded";

// Whether this load is that reload; the mark is cleared for the next visit.
function reloadedOnce() {
    try {
        const reloaded = sessionStorage.getItem(RELOADED) !== null;
        sessionStorage.removeItem(RELOADED);
        return reloaded;
    } catch (e) {
        return performance.getEntriesByType("navigation")[0]?.type === "reload";
    }
}

async function isolateByServiceWorker() {
    try {
        await navigator.serviceWorker.register("sw.js");
    } catch (e) {
        return false;
    }
    await navigator.serviceWorker.ready;
    if (!navigator.serviceWorker.controller)
        await new Promise((resolve) => navigator.serviceWorker.addEventListener("controllerchange", resolve, {once: true}));
    try {
        sessionStorage.setItem(RELOADED, "1");
    } catch (e) {
        // Without session storage, the navigation's type says it.
    }
    location.reload();
    return true;
}

async function start() {
    const why = whyNotHere();
    if (why) {
        say(why, true);
        self.machine?.worker.terminate();
        return;
    }
    const reloaded = reloadedOnce();
    if (!self.crossOriginIsolated) {
        if (!reloaded && await isolateByServiceWorker()) return;
        say("The page's service worker did not make it cross-origin isolated: serve it with the headers " +
            "Cross-Origin-Opener-Policy: same-origin and Cross-Origin-Embedder-Policy: require-corp " +
            "(web/serve.py does).", true);
        return;
    }
    // The machine has run since index.html started it: its first picture
    // waits for neither this script nor the store nor drive C:'s files,
    // which follow, one by one as another tab's files come in, before any
    // key or import (sendEvent, withTransfer).
    if (!self.machine) startMachine();
    takeSharedBuffers(self.machine.buffers);
    self.machine.take(onMachineMessage);
    canvas.focus();
    let files = [];
    try {
        await store.open();
        files = await store.all();
        for (const [name, record] of files) known.set(name, record.version);
        listSaved();
    } catch (e) {
        say("The browser keeps no files for this page: Save will fail.", true);
    }
    for (const [name, record] of files) {
        const taken = new Promise((resolve) => { transferTaken = resolve; });
        putInTransfer(name, record.bytes);
        sendEvent(EVENT_DRIVE_FILE, record.bytes.length);
        await taken;
    }
    transferTaken = null;
    driveIn = true;
    for (const held of heldEvents.splice(0)) sendEvent(...held);
    machineStarted();
    if (store.db) takeDrafts();
}

// The drafts of closed tabs, once the machine is under way (its first
// picture does not wait for them): onto drive C:, into this tab's worker
// and every other tab's.
async function takeDrafts() {
    let adopted = [];
    try {
        adopted = await adoptDrafts();
    } catch (e) {
        return;
    }
    for (const name of adopted) {
        drive.postMessage({name});
        refresh(name);
    }
    if (adopted.length)
        say((adopted.length === 1 ? adopted[0] + " holds a recording" : adopted.join(", ") + " hold recordings") +
            " not saved when murmex's page was last closed: L loads it.", false);
}

start();
