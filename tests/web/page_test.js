// The page in Debian's chromium, headless, against the desktop's pictures
// and saved file of the same steps (web_reference): the start screen,
// Record from a fake microphone fed from a WAV file and F, Save, Save on a
// full store, the leave warning, a reload, Load in C:\, Export (also as
// WAV), imports that are refused and ones that are taken (by the button and
// dropped), and a microphone that is refused; Save's paths of drive C:, the
// persistence asked, an unsaved recording kept as a REC file, Delete; a
// microphone that hears the same sound in real time (the desktop's bytes,
// the countdown's seconds, an Esc); two tabs over one drive; the mouse, F12 and full screen; the import table's
// names, sizes and damages; the main walk in Firefox; a phone-sized
// screen; then the
// page as a file, from an address that is not secure, from a server that
// sends no headers, and offline.
//   node page_test.js URL REFERENCE_DIR SOUND.WAV SECONDS WORK_DIR PAGE_DIR
"use strict";
const childProcess = require("child_process");
const fs = require("fs");
const os = require("os");
const path = require("path");
const puppeteer = require("puppeteer-core");

const [url, referenceDir, soundFile, secondsText, workDir, pageDir] = process.argv.slice(2);
const seconds = Number(secondsText);
const failures = [];

// Chromium's profiles and its own temporary files (the singleton's socket
// among them, whose path may not pass 107 bytes) go in a short private
// directory under /tmp whatever TMPDIR says, removed at the end.
const browserDir = fs.mkdtempSync("/tmp/mxb-");
process.on("exit", () => {
    try {
        fs.rmSync(browserDir, {recursive: true, force: true});
    } catch (e) {
        console.log(`could not remove ${browserDir}: ${e.message}`);
    }
});

function check(condition, what, detail = "") {
    if (!condition) failures.push(what);
    console.log((condition ? "ok    " : "FAILED ") + what + (condition || !detail ? "" : ` (${detail})`));
}

function chromium() {
    for (const dir of ["/usr/bin", ...(process.env.PATH || "").split(":")]) {
        const candidate = path.join(dir, "chromium");
        if (fs.existsSync(candidate)) return candidate;
    }
    throw new Error("no chromium: ./dev test installs it");
}

async function launch(extraArgs) {
    const args = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--use-fake-device-for-media-stream", "--autoplay-policy=no-user-gesture-required",
                  ...extraArgs];
    if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
    return puppeteer.launch({executablePath: chromium(), userDataDir: fs.mkdtempSync(path.join(browserDir, "u")),
                             env: {...process.env, TMPDIR: browserDir}, args, headless: true});
}

async function open(browser) {
    const page = await browser.newPage();
    page.on("pageerror", (e) => check(false, "the page threw: " + e.message));
    await page.setViewport({width: 1024, height: 900});
    await page.goto(url);
    await settle(page);
    return page;
}

// Waits until the machine waits for a key with every event sent taken up.
async function settle(page) {
    const sent = await page.evaluate(() => Number(document.body.dataset.eventsSent || 0));
    await page.waitForFunction((n) => Number(document.body.dataset.eventsTaken ?? -1) >= n,
                               {timeout: 120000, polling: 50}, sent);
}

async function keys(page, ...names) {
    for (const name of names) await page.keyboard.press(name);
    await settle(page);
}

async function typeText(page, text) {
    await page.keyboard.type(text);
}

// The canvas's 640 x 200 pixels as RGBA bytes.
async function picture(page) {
    const base64 = await page.evaluate(() => {
        const data = document.getElementById("screen").getContext("2d").getImageData(0, 0, 640, 200).data;
        let s = "";
        for (let i = 0; i < data.length; i += 8192) s += String.fromCharCode(...data.subarray(i, i + 8192));
        return btoa(s);
    });
    return Buffer.from(base64, "base64");
}

function samePicture(got, name) {
    const want = fs.readFileSync(path.join(referenceDir, name));
    let differing = 0, first = -1;
    for (let i = 0; i < want.length; i += 4)
        if (want.compare(got, i, i + 4, i, i + 4) !== 0) {
            if (first < 0) first = i / 4;
            differing++;
        }
    if (differing) {
        fs.writeFileSync(path.join(workDir, "page-" + name), got);
        console.log(`  ${differing} pixels differ, the first at x ${first % 640}, y ${Math.floor(first / 640)}`);
    }
    return got.length === want.length && differing === 0;
}

// The text rows `from` up to `to` of the screen (8 pixels each) are the
// desktop's.
function sameRows(got, name, from, to) {
    const want = fs.readFileSync(path.join(referenceDir, name));
    const start = from * 8 * 640 * 4, end = to * 8 * 640 * 4;
    const same = got.length === want.length && want.compare(got, start, end, start, end) === 0;
    if (!same) fs.writeFileSync(path.join(workDir, "page-" + name), got);
    return same;
}

async function line(page) { return page.evaluate(() => document.getElementById("line").textContent); }
async function savedNames(page) {
    return page.evaluate(() => [...document.getElementById("saved").options].map((o) => o.value).join(" "));
}

async function importFile(page, file) {
    const before = await line(page);
    const input = await page.$("#import-file");
    await input.uploadFile(file);
    await page.waitForFunction((b) => document.getElementById("line").textContent !== b, {timeout: 20000}, before);
    await settle(page);
    return line(page);
}

async function exported(page, cdp, name, dir, button = "export", downloaded = name) {
    await cdp.send("Browser.setDownloadBehavior", {behavior: "allow", downloadPath: dir});
    await page.select("#saved", name);
    await page.click("#" + button);
    const file = path.join(dir, downloaded);
    for (let i = 0; i < 400 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 50));
    return fs.existsSync(file) ? fs.readFileSync(file) : Buffer.alloc(0);
}

// Save as NAME.MUR with the description "said"; `over` answers the
// question of a file that exists.
async function save(page, name, over) {
    await keys(page, "s");
    await typeText(page, name);
    await keys(page, "Enter", ...(over ? ["y"] : []));
    await typeText(page, "said");
    await keys(page, "Enter");
}

async function editParms(page, bufferSeconds) {
    await keys(page, "e", "End", ...Array(6).fill("Backspace"));
    await typeText(page, String(bufferSeconds * 3600));
    await keys(page, "Enter", "Escape");
}

async function storedLength(page, name) {
    return page.evaluate(async (n) => (await store.get(n))?.bytes.length ?? 0, name);
}

async function unsavedIn(page) { return page.evaluate(() => document.body.dataset.unsaved); }

// Two tabs of one browser: each sees the files the other saved before it
// writes, and never replaces one that the other changed unasked.
async function twoTabs() {
    const browser = await launch([]);
    await browser.defaultBrowserContext().overridePermissions(new URL(url).origin, []);
    const a = await open(browser), b = await open(browser);
    // Quiet recordings of 1 s in A, 2 s in B: their files' lengths tell them apart.
    const aLength = 86 + 3600, bLength = 86 + 7200;
    await editParms(a, 1);
    await keys(a, "r", " ");
    await editParms(b, 2);
    await keys(b, "r", " ");
    const asks = async (page) => {
        await keys(page, "s");
        await typeText(page, "SAME");
        await keys(page, "Enter");
        return sameRows(await picture(page), "asked.rgba", 18, 20);
    };

    await save(a, "SAME", false);
    check(await asks(b), "B is asked before it replaces the file that A saved");
    await keys(b, "n");
    check((await storedLength(b, "SAME.MUR")) === aLength && (await unsavedIn(b)) === "1",
          "B's No leaves A's file and B's recording unsaved");
    await keys(b, "Escape");
    await save(b, "SAME", true);
    check((await storedLength(a, "SAME.MUR")) === bLength, "B's Yes replaces it");
    check(await asks(a), "A is asked in turn before it replaces B's");
    await keys(a, "n");

    // B does not hear of A's next write: its own write is refused, not made
    // over A's, and B is asked the next time.
    await b.evaluate(() => { drive.onmessage = null; });
    await keys(b, "r", " ");
    await save(a, "SAME", true);
    check((await storedLength(a, "SAME.MUR")) === aLength, "A's Yes replaces B's file");
    await save(b, "SAME", true);
    check(sameRows(await picture(b), "full.rgba", 21, 23) && (await storedLength(b, "SAME.MUR")) === aLength &&
          (await unsavedIn(b)) === "1" &&
          /^SAME\.MUR was changed in another tab/.test(await line(b)),
          "B's write over a file it did not see changed is refused", await line(b));
    await keys(b, " ");
    check(await asks(b), "after the refusal, B has A's file and is asked");
    await keys(b, "y");
    await typeText(b, "said");
    await keys(b, "Enter");
    check((await storedLength(a, "SAME.MUR")) === bLength && (await unsavedIn(b)) === "0", "then B's Yes replaces it");
    await browser.close();
}

// A microphone that hears SOUND.WAV as it comes in real time: the page's
// capture ring fed on the clock with the file's samples, read as the page
// reads a WAV file (the real capture's worklet is not started), then
// quiet. The drafts the page keeps are taken as `lastDraft`, and the times
// of the pictures since `picturesFrom` as `pictureTimes`.
async function hearSound(page, wav) {
    await page.evaluate((base64) => {
        const sound = readWav(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
        audio.openMicrophone = async function () {
            this.microphone = {getTracks: () => []};
            Atomics.store(recHead, 1, Atomics.load(recHead, 0));
            const start = performance.now();
            let fed = 0;
            this.feeding = setInterval(() => {
                const due = Math.floor((performance.now() - start) * sound.rate / 1000);
                let write = Atomics.load(recHead, 0);
                for (; fed < due; fed++, write++)
                    recData[(write >>> 0) % recData.length] = fed < sound.mono.length ? sound.mono[fed] : 0;
                Atomics.store(recHead, 0, write | 0);
                Atomics.notify(recHead, 0);
            }, 5);
            Atomics.store(control, 3, MIC_OPEN);
            Atomics.notify(control, 3);
        };
        const close = audio.closeMicrophone;
        audio.closeMicrophone = function () {
            clearInterval(this.feeding);
            close.call(this);
        };
        const keep = keepDraft;
        keepDraft = (bytes) => {
            window.lastDraft = bytes.slice();
            return keep(bytes);
        };
        window.pictureTimes = [];
        new MutationObserver(() => pictureTimes.push(performance.now()))
            .observe(document.body, {attributes: true, attributeFilter: ["data-pictures"]});
    }, wav.toString("base64"));
}

// Record with the microphone that hears SOUND.WAV: the key's time to the
// menu back, the times of the pictures after the key, and the recorded
// bytes (the draft's). `escAfterMs` presses Esc that long after the key.
async function timedRecord(page, escAfterMs) {
    await keys(page, "r");
    await page.evaluate(() => { window.lastDraft = null; window.pictureTimes = []; });
    const start = await page.evaluate(() => performance.now());
    await page.keyboard.press(" ");
    let escAt = null;
    if (escAfterMs !== undefined) {
        await new Promise((r) => setTimeout(r, escAfterMs));
        escAt = (await page.evaluate(() => performance.now())) - start;
        await page.keyboard.press("Escape");
    }
    await settle(page);
    const end = await page.evaluate(() => performance.now());
    await page.waitForFunction(() => window.lastDraft, {timeout: 20000});
    const got = await page.evaluate(() => ({pictures: pictureTimes, draft: btoa(String.fromCharCode(...lastDraft))}));
    return {ms: end - start, escAt, pictures: got.pictures.map((t) => t - start),
            bytes: Buffer.from(got.draft, "base64").subarray(86)};
}

// The overview under the screen as RGBA words (0xRRGGBBAA), 640 x 40.
async function overviewPixels(page) {
    const base64 = await page.evaluate(() => {
        const data = document.getElementById("overview").getContext("2d").getImageData(0, 0, 640, 40).data;
        return btoa(String.fromCharCode(...data));
    });
    const bytes = Buffer.from(base64, "base64");
    return (x, y) => bytes.readUInt32BE(4 * (640 * y + x));
}

const SOUND_COLOUR = 0x55ffffff, MARKED_COLOUR = 0xaa00aaff, WINDOW_COLOUR = 0xffffffff;

// The columns of the overview that do not show `bytes` (the recording): in
// each, rows 36 to 4 lit from the least to the most 1 bits of a byte under
// it, nothing else lit but the marked block's colour from `marks` (two
// positions, or none) and the frame of the 640-byte window from `view`.
function overviewFaults(at, bytes, view, marks) {
    const n = bytes.length, columnOf = (p) => Math.min(639, Math.max(0, Math.floor(p * 640 / n)));
    const density = (b) => [...b.toString(2)].filter((c) => c === "1").length;
    const left = columnOf(view), right = columnOf(view + 639);
    const faults = [];
    for (let x = 0; x < 640; x++) {
        const from = Math.floor(x * n / 640), to = Math.max(Math.floor((x + 1) * n / 640), Math.min(from + 1, n));
        const d = [...bytes.subarray(from, to)].map(density);
        const top = 36 - 4 * Math.max(...d), bottom = 36 - 4 * Math.min(...d);
        const marked = marks.length === 2 && x >= columnOf(marks[0]) && x <= columnOf(marks[1] - 1);
        const framed = x >= left && x <= right;
        for (let y = 0; y < 40; y++) {
            const edge = framed && (y === 0 || y === 39 || x === left || x === right);
            const want = edge ? WINDOW_COLOUR : y >= top && y <= bottom ? SOUND_COLOUR
                                                : marked && y > 0 && y < 39 ? MARKED_COLOUR : 0x000000ff;
            if (at(x, y) !== want) {
                faults.push(`column ${x} row ${y}: ${at(x, y).toString(16)}, not ${want.toString(16)}`);
                break;
            }
        }
    }
    return faults;
}

// The overview: after a recording it shows the recording's bytes and the
// view; a click on it moves the view as the loop's own keys do (steps of 8
// bytes to the clicked byte's nearest at the window's centre), the block
// that F marks shows, and an idle page redraws nothing and works no more
// than about:blank.
async function overviewStrip(browser, page, bytes) {
    const told = () => page.evaluate(() => ({view: overviewTold.view, marks: [overviewTold.markStart, overviewTold.markEnd]}));
    const before = await told();
    let faults = overviewFaults(await overviewPixels(page), bytes, before.view, []);
    check(faults.length === 0, "after a recording the overview shows its bytes and the view window", faults.slice(0, 3).join("; "));

    const screen = await picture(page);
    const box = await page.evaluate(() => {
        const b = document.getElementById("overview").getBoundingClientRect();
        return {left: b.left, top: b.top, width: b.width, height: b.height};
    });
    const column = 480, target = Math.floor((column + 0.5) * bytes.length / 640);
    const want = before.view + 8 * Math.round((target - before.view - 320) / 8);
    await page.mouse.click(box.left + (column + 0.5) * box.width / 640, box.top + box.height / 2);
    await settle(page);
    const after = await told();
    faults = overviewFaults(await overviewPixels(page), bytes, after.view, []);
    check(after.view === want && !(await picture(page)).equals(screen) && faults.length === 0,
          "a click on the overview moves the view there in steps of 8 bytes, and its frame with it",
          `view ${before.view} to ${after.view}, wanted ${want}; ${faults.slice(0, 2).join("; ")}`);
    check((await page.evaluate(() => document.activeElement.id)) === "screen", "after a click on the overview the keys are the screen's");

    await keys(page, "f");
    const found = await told();
    faults = overviewFaults(await overviewPixels(page), bytes, found.view, found.marks);
    check(found.marks[0] >= 0 && found.marks[1] > found.marks[0] && faults.length === 0,
          "the block that F marks shows on the overview", `${found.marks}; ${faults.slice(0, 2).join("; ")}`);

    // Idle: nothing drawn, and the page's main thread works as little as
    // about:blank's over the same two seconds.
    const blank = await browser.newPage();
    await blank.goto("about:blank");
    const draws = await page.evaluate(() => document.body.dataset.overviewDraws);
    const [pageBefore, blankBefore] = [await page.metrics(), await blank.metrics()];
    await new Promise((r) => setTimeout(r, 2000));
    const [pageAfter, blankAfter] = [await page.metrics(), await blank.metrics()];
    const busy = pageAfter.TaskDuration - pageBefore.TaskDuration, blankBusy = blankAfter.TaskDuration - blankBefore.TaskDuration;
    console.log(`  idle for 2 s: the page's main thread busy ${(busy * 1000).toFixed(1)} ms, about:blank's ${(blankBusy * 1000).toFixed(1)} ms`);
    check((await page.evaluate(() => document.body.dataset.overviewDraws)) === draws && busy <= blankBusy + 0.01,
          "an idle page draws no overview and works as little as about:blank");
    await blank.close();
    await keys(page, "c");
}

// The microphone's sound as it comes: the desktop's bytes for the same
// sound, byte for byte (the look-ahead of the codec's detector holds a
// call's last bytes back, and they are written after the call returns);
// each second of the countdown takes a second, and a recording of 5 s ends
// within 5.5 s of its key (5.15 s on a quiet machine: the margin is for a
// busy one); an Esc stops a Record at once, with the sound heard up to then
// and quiet after it.
async function liveRecording() {
    const browser = await launch([]);
    const page = await open(browser);
    await hearSound(page, fs.readFileSync(soundFile));
    const recorded = fs.readFileSync(path.join(referenceDir, "recorded.bin"));
    await editParms(page, seconds);
    const same = await timedRecord(page);
    check(same.bytes.equals(recorded), "the microphone's sound gives the desktop's bytes for it, byte for byte",
          `${same.bytes.length} bytes, the desktop's ${recorded.length}`);
    await overviewStrip(browser, page, same.bytes);

    await editParms(page, 5);
    const five = await timedRecord(page);
    // The countdown's digits: "4" to "1" drawn as the calls return.
    const steps = five.pictures.filter((t) => t > 500).slice(0, 4);
    console.log(`  a 5 s recording took ${Math.round(five.ms)} ms from its key to the menu; ` +
                `the countdown's steps at ${steps.map(Math.round).join(", ")} ms`);
    check(five.ms <= 5500, "a recording of 5 s ends within 5.5 s of its key", `${Math.round(five.ms)} ms`);
    check(steps.length === 4 && steps.every((t, i) => Math.abs(t - 1000 * (i + 1)) <= 250),
          "each second of Record's countdown takes a second", steps.map(Math.round).join(", "));
    check(five.bytes.subarray(0, recorded.length - 3600).equals(recorded.subarray(0, recorded.length - 3600)),
          "a longer recording of the same sound begins with the same bytes");

    // In the word (1.0 s to 1.4 s of SOUND.WAV): the bytes before the
    // look-ahead's reach are those heard, and from the Esc on quiet where
    // the word went on.
    const stopped = await timedRecord(page, 1200);
    const heard = Math.floor(0.3 * 3600), quietFrom = Math.ceil((stopped.escAt / 1000 + 0.1) * 3600);
    const after = stopped.bytes.subarray(quietFrom, 1.45 * 3600);
    check(stopped.ms - stopped.escAt <= 300 && stopped.bytes.subarray(0, heard).equals(recorded.subarray(0, heard)) &&
          after.length > 0 && after.every((b) => b === 0x55) &&
          recorded.subarray(quietFrom, 1.45 * 3600).some((b) => b !== 0x55),
          "an Esc in Record stops it at once, with what was heard and quiet after it",
          `menu ${Math.round(stopped.ms - stopped.escAt)} ms after the Esc`);
    await browser.close();
}

// The CSS pixel of the page at the picture's pixel (x, y).
async function atPixel(page, x, y) {
    return page.evaluate((px, py) => {
        const box = document.getElementById("screen").getBoundingClientRect();
        return {x: box.left + (px + 0.5) * box.width / 640, y: box.top + (py + 0.5) * box.height / 200};
    }, x, y);
}

// The mouse as on the desktop: a click on a menu label is Down or Up to it
// and Enter, a wheel's step over the waveform is Right; F12 leaves the
// screen for the buttons and Escape comes back.
async function mouseAndKeys() {
    const browser = await launch([]);
    await browser.defaultBrowserContext().overridePermissions(new URL(url).origin, []);
    const clicked = await open(browser), typed = await open(browser);
    // "Edit Parms", the third label of the menu at rows 18 on, centred on column 40.
    const at = await atPixel(clicked, 8 * (40 - 5) + 40, 8 * 20 + 4);
    await clicked.bringToFront();
    await clicked.mouse.click(at.x, at.y);
    await settle(clicked);
    await keys(typed, "ArrowDown", "ArrowDown", "Enter");
    const parms = await picture(typed);
    check(!parms.equals(fs.readFileSync(path.join(referenceDir, "start.rgba"))) && (await picture(clicked)).equals(parms),
          "a click on Edit Parms opens it");
    for (const page of [clicked, typed]) {
        await keys(page, "Escape");
        await editParms(page, 2);
        await keys(page, "r", " ");
    }
    const before = await picture(typed);
    const band = await atPixel(clicked, 320, 24);
    await clicked.bringToFront();
    await clicked.mouse.move(band.x, band.y);
    await clicked.mouse.wheel({deltaY: 100});
    await settle(clicked);
    await typed.bringToFront();
    await keys(typed, "ArrowRight");
    const stepped = await picture(typed);
    check(!stepped.equals(before) && (await picture(clicked)).equals(stepped),
          "a step of the wheel over the waveform is Right");

    await typed.keyboard.press("F12");
    const sent = await typed.evaluate(() => document.body.dataset.eventsSent);
    await typed.keyboard.press("e");
    const focused = await typed.evaluate(() => document.activeElement.id);
    const stillSent = await typed.evaluate(() => document.body.dataset.eventsSent);
    check(focused === "import" && stillSent === sent, "F12 takes the keys to the Import button", focused);
    await typed.keyboard.press("Tab");
    check((await typed.evaluate(() => document.activeElement.id)) === "saved", "Tab walks the buttons from there");
    await typed.keyboard.press("Escape");
    await keys(typed, "e");
    check((await typed.evaluate(() => document.activeElement.id)) === "screen" && !(await picture(typed)).equals(stepped),
          "Escape brings the keys back to the screen");

    // Alt+Enter: full screen at 4:3, letterboxed and centred, and back.
    await typed.keyboard.down("Alt");
    await typed.keyboard.press("Enter");
    await typed.keyboard.up("Alt");
    await typed.waitForFunction(() => document.fullscreenElement, {timeout: 5000}).catch(() => {});
    const full = await typed.evaluate(() => {
        const box = document.getElementById("screen").getBoundingClientRect();
        return {full: !!document.fullscreenElement, width: box.width, height: box.height, left: box.left, top: box.top,
                screenWidth: window.innerWidth, screenHeight: window.innerHeight};
    });
    const fits = Math.abs(full.width - Math.min(full.screenWidth, full.screenHeight * 4 / 3)) < 2 &&
                 Math.abs(full.width / full.height - 4 / 3) < 0.01 &&
                 Math.abs(full.left * 2 + full.width - full.screenWidth) < 2 &&
                 Math.abs(full.top * 2 + full.height - full.screenHeight) < 2;
    check(full.full && fits, "Alt+Enter makes the screen full at 4:3, letterboxed", JSON.stringify(full));
    await typed.keyboard.down("Alt");
    await typed.keyboard.press("Enter");
    await typed.keyboard.up("Alt");
    await typed.waitForFunction(() => !document.fullscreenElement, {timeout: 5000}).catch(() => {});
    check(!(await typed.evaluate(() => document.fullscreenElement)), "Alt+Enter again leaves full screen");
    await browser.close();
}

// Imports by name, size and damage, on an empty drive C:: a long name takes
// the name that Load shows, a hidden one is refused, a file too large is
// refused before it is read, a file that ends early is taken with Load's
// warning. `saved` is the desktop's .MUR file of the main walk.
async function importTable(saved) {
    const dir = fs.mkdtempSync(path.join(workDir, "i"));
    const sparse = (name, bytes) => {
        const file = path.join(dir, name);
        fs.writeFileSync(file, "");
        fs.truncateSync(file, bytes);
        return file;
    };
    const named = (name, bytes) => {
        const file = path.join(dir, name);
        fs.writeFileSync(file, bytes);
        return file;
    };
    const seventy = "a".repeat(66) + ".mur";
    const truncated = saved.subarray(0, saved.length - 100);
    const cases = [
        // file                                        what the page's line says
        [named(seventy, saved),                        new RegExp(`^${seventy} is on drive C: as AAAAAA~1\\.MUR: L loads it\\.$`)],
        [named(".mur", saved),                         /^\.mur was not imported: a name that starts with a point is hidden on drive C:\.$/],
        [named("my recording (1).mur", saved),         /^my recording \(1\)\.mur is on drive C: as MYRECO~1\.MUR: L loads it\.$/],
        [named("TRUNCATED.MUR", truncated),            /^TRUNCATED\.MUR is on drive C: as TRUNCA~1\.MUR: L loads it, with "WARNING: File is shorter than its header says"\.$/],
        [sparse("big.mur", 1 << 30),                   /^big\.mur was not imported: it is too long for the editor\.$/],
        [sparse("huge.wav", 2.5 * (1 << 30)),          /^huge\.wav was not imported: it is above 1 GB, too large to read as sound\.$/],
    ];
    const browser = await launch([]);
    const page = await open(browser);
    for (const [file, says] of cases) {
        const said = await importFile(page, file);
        check(says.test(said), `importing ${path.basename(file)}: "${said}"`);
    }
    check((await savedNames(page)) === "AAAAAA~1.MUR MYRECO~1.MUR TRUNCA~1.MUR",
          "drive C: holds the imports under the names that Load shows", await savedNames(page));
    await browser.close();
    fs.rmSync(dir, {recursive: true, force: true});
}

// On a phone-sized screen: the menu's keys as buttons, and a field whose
// text (put in as a phone's keyboard puts it, without key presses) goes to
// the editor as typed.
async function onAPhone() {
    const browser = await launch([]);
    await browser.defaultBrowserContext().overridePermissions(new URL(url).origin, []);
    const wide = await open(browser);
    check((await wide.evaluate(() => getComputedStyle(document.getElementById("touch")).display)) === "none",
          "a wide screen shows no touch keys");
    await keys(wide, "e");
    const parms = await picture(wide);
    await wide.close();

    const page = await browser.newPage();
    page.on("pageerror", (e) => check(false, "the page threw: " + e.message));
    await page.setViewport({width: 390, height: 844, isMobile: true, hasTouch: true});
    await page.goto(url);
    await settle(page);
    const tap = async (label) => {
        const [button] = await page.$$(`xpath/.//div[@id="touch-keys"]/button[normalize-space()="${label}"]`);
        await button.tap();
        await settle(page);
    };
    await tap("Parms");
    check((await picture(page)).equals(parms), "the Parms button opens Edit Parms");
    await tap("Esc");
    await editParms(page, 1);
    await tap("Record");
    await tap("Space");
    await tap("Save");
    await page.focus("#typed");
    for (const c of "TOUCH") await page.keyboard.sendCharacter(c);
    await settle(page);
    await tap("Enter");
    for (const c of "said") await page.keyboard.sendCharacter(c);
    await settle(page);
    await tap("Enter");
    check((await savedNames(page)) === "TOUCH.MUR" && (await unsavedIn(page)) === "0",
          "a name typed into the field saves TOUCH.MUR", await savedNames(page));
    await browser.close();
}

// A plain static server of the page's folder, which sends no headers of
// its own: {url, stop}.
async function plainServer(address = "127.0.0.1") {
    const server = childProcess.spawn("python3", ["-u", "-m", "http.server", "0", "--bind", address,
                                                  "--directory", pageDir], {stdio: ["ignore", "pipe", "ignore"]});
    let said = "";
    const port = await new Promise((resolve, reject) => {
        server.stdout.on("data", (d) => {
            said += d;
            const m = / port (\d+) /.exec(said);
            if (m) resolve(m[1]);
        });
        server.on("exit", () => reject(new Error("the plain server ended: " + said)));
    });
    return {url: `http://${address}:${port}/`,
            stop: () => new Promise((resolve) => { server.on("exit", resolve); server.kill(); })};
}

// web/serve.py over `dir`, as ./dev web serves the page.
async function pageServer(dir) {
    const server = childProcess.spawn("python3", ["-u", path.join(__dirname, "../../web/serve.py"), dir, "0"],
                                      {stdio: ["ignore", "pipe", "ignore"]});
    let said = "";
    const url = await new Promise((resolve, reject) => {
        server.stdout.on("data", (d) => {
            said += d;
            const m = /(http:\/\/\S+)/.exec(said);
            if (m) resolve(m[1]);
        });
        server.on("exit", () => reject(new Error("serve.py ended: " + said)));
    });
    return {url, stop: () => new Promise((resolve) => { server.on("exit", resolve); server.kill(); })};
}

// The least a page can do to show a picture from a worker: one frame of
// 640 x 200 posted by a worker and drawn on a canvas.
const MINIMAL_PAGE = {
    "index.html": `<!doctype html><canvas id="screen" width="640" height="200"></canvas><script>
const worker = new Worker("worker.js");
worker.onmessage = (e) => {
    document.getElementById("screen").getContext("2d").putImageData(new ImageData(e.data, 640, 200), 0, 0);
    performance.mark("murmex-first-picture");
};
</script>`,
    "worker.js": `const rgba = new Uint8ClampedArray(640 * 200 * 4).fill(255);
postMessage(rgba, [rgba.buffer]);`,
};

// The first picture of a first visit (a fresh profile, nothing kept), in
// ms after the page began loading: on this machine's loopback, or over a
// link of 150 ms and 1.6 Mbit/s each way (chromium's network emulation).
async function firstPicture(url, slow) {
    const browser = await launch([]);
    const page = await browser.newPage();
    const cdp = await page.target().createCDPSession();
    if (slow) {
        await cdp.send("Network.enable");
        await cdp.send("Network.emulateNetworkConditions",
                       {offline: false, latency: 150, downloadThroughput: 1.6e6 / 8, uploadThroughput: 1.6e6 / 8});
    }
    await page.goto(url);
    await page.waitForFunction(() => performance.getEntriesByName("murmex-first-picture").length > 0,
                               {timeout: 60000, polling: 20});
    const ms = await page.evaluate(() => performance.getEntriesByName("murmex-first-picture")[0].startTime);
    await browser.close();
    return ms;
}

// The main walk in Debian's firefox-esr, which puppeteer drives over
// WebDriver BiDi: Record from Firefox's fake microphone (a tone), F, B,
// Save, a reload, Export. Skipped, and said so, where it is not installed.
async function inFirefox() {
    const firefox = "/usr/bin/firefox-esr";
    if (!fs.existsSync(firefox)) {
        console.log("skipped: the walk in Firefox (no firefox-esr: ./dev test installs it)");
        return;
    }
    // Its AudioContext never runs without a sound server: page_test.sh starts one.
    if (!process.env.MURMEX_FIREFOX_SOUND) {
        console.log("skipped: the walk in Firefox (no pulseaudio for its sound: ./dev test installs it)");
        return;
    }
    const browser = await puppeteer.launch({
        browser: "firefox", executablePath: firefox, headless: true,
        userDataDir: fs.mkdtempSync(path.join(browserDir, "f")),
        env: {...process.env, TMPDIR: browserDir, XDG_RUNTIME_DIR: process.env.MURMEX_FIREFOX_SOUND},
        extraPrefsFirefox: {"media.navigator.streams.fake": true, "media.navigator.permission.disabled": true,
                            "media.autoplay.default": 0},
    });
    const page = await browser.newPage();
    page.on("pageerror", (e) => check(false, "the page threw in Firefox: " + e.message));
    await page.goto(url);
    await settle(page);
    const start = await picture(page);
    check(samePicture(start, "start.rgba"), "in Firefox, the start screen is the desktop's");
    await editParms(page, 2);
    await keys(page, "r", " ");
    const recorded = await picture(page);
    await keys(page, "f");
    const found = await picture(page);
    check(!found.equals(recorded), "in Firefox, F marks a block of what was recorded");
    await keys(page, "b");
    check((await picture(page)).equals(found), "in Firefox, B plays the block and comes back");
    await save(page, "FOX", false);
    const length = await storedLength(page, "FOX.MUR");
    check(length > 86, "in Firefox, Save keeps FOX.MUR", `${length} bytes`);
    await page.reload();
    await settle(page);
    check((await savedNames(page)) === "FOX.MUR" && (await storedLength(page, "FOX.MUR")) === length,
          "in Firefox, FOX.MUR is still there after a reload", await savedNames(page));
    // Export: the blob the page hands the browser to download.
    const bytes = await page.evaluate(async () => {
        let blob = null;
        const make = URL.createObjectURL;
        URL.createObjectURL = (b) => { blob = b; return make(b); };
        HTMLAnchorElement.prototype.click = function () {};
        const list = document.getElementById("saved");
        list.value = "FOX.MUR";
        list.dispatchEvent(new Event("change"));
        document.getElementById("export").click();
        for (let i = 0; i < 100 && !blob; i++) await new Promise((r) => setTimeout(r, 50));
        const stored = (await store.get("FOX.MUR")).bytes;
        const given = blob ? new Uint8Array(await blob.arrayBuffer()) : new Uint8Array(0);
        return {same: given.length === stored.length && given.every((b, i) => b === stored[i]), length: given.length};
    });
    check(bytes.same && bytes.length === length, "in Firefox, Export hands over FOX.MUR as it is kept",
          JSON.stringify(bytes));
    await browser.close();
}

// The page's first picture against the minimal page's, both from serve.py:
// ten first visits of each, taken in turns so that both see the machine as
// busy as the other; min, median and max.
async function firstPictures() {
    const minimalDir = fs.mkdtempSync(path.join(workDir, "minimal"));
    for (const [name, text] of Object.entries(MINIMAL_PAGE)) fs.writeFileSync(path.join(minimalDir, name), text);
    const minimal = await pageServer(minimalDir), ours = await pageServer(pageDir);
    const spread = (times) => {
        const sorted = [...times].sort((a, b) => a - b);
        return {min: sorted[0], median: (sorted[4] + sorted[5]) / 2, max: sorted[9]};
    };
    const figures = {};
    for (const slow of [false, true]) {
        const page = [], least = [];
        for (let i = 0; i < 10; i++) {
            page.push(await firstPicture(ours.url, slow));
            least.push(await firstPicture(minimal.url, slow));
        }
        figures[slow ? "slow" : "local"] = {page: spread(page), minimal: spread(least)};
    }
    await minimal.stop();
    await ours.stop();
    const said = (f) => `${Math.round(f.min)}/${Math.round(f.median)}/${Math.round(f.max)} ms`;
    const {local, slow} = figures;
    console.log(`  first visit's first picture, min/median/max of ten: ${said(local.page)} (a minimal page ` +
                `${said(local.minimal)}); over 150 ms and 1.6 Mbit/s ${said(slow.page)} (minimal ${said(slow.minimal)})`);
    check(local.page.median <= 1.5 * local.minimal.median,
          "on the loopback the first picture comes within 1.5 times the minimal page's",
          `${Math.round(local.page.median)} ms, the minimal page ${Math.round(local.minimal.median)} ms`);
    check(slow.page.max <= 1500, "over 150 ms and 1.6 Mbit/s the first picture comes within 1.5 s",
          `${Math.round(slow.page.max)} ms at most`);
    return figures;
}

// Opens `address` and waits for the machine to wait for a key, through
// the one reload by which the service worker takes the page.
async function openAnywhere(browser, address) {
    const page = await browser.newPage();
    page.on("pageerror", (e) => check(false, "the page threw: " + e.message));
    await page.setViewport({width: 1024, height: 900});
    await page.goto(address);
    await page.waitForFunction(() => self.crossOriginIsolated && Number(document.body.dataset.eventsTaken ?? -1) >= 0,
                               {timeout: 60000, polling: 50});
    await settle(page);
    return page;
}

// The page where it cannot run says why: opened as a file.
async function asFile(browser) {
    const page = await browser.newPage();
    await page.goto("file://" + path.resolve(pageDir, "index.html"));
    await page.waitForFunction(() => document.getElementById("line").textContent !== "", {timeout: 20000});
    const said = await line(page);
    check(/cannot run from a file.*serve its folder/.test(said), `opened as a file, the page says what to do ("${said}")`);
    await page.close();
}

// From an address that is not secure (this machine's own, not the
// loopback), where no browser gives a shared buffer: the page says why.
async function notSecure(browser) {
    const address = Object.values(os.networkInterfaces()).flat().find((i) => i.family === "IPv4" && !i.internal)?.address;
    if (!address) {
        console.log("  (no address beside the loopback: the page from an address that is not secure is not tried)");
        return;
    }
    const server = await plainServer(address);
    const page = await browser.newPage();
    await page.goto(server.url);
    await page.waitForFunction(() => document.getElementById("line").textContent !== "", {timeout: 20000});
    const said = await line(page);
    check(/only from a secure address/.test(said), `from an address that is not secure, the page says why ("${said}")`);
    await page.close();
    await server.stop();
}

// Without the isolation headers the service worker gives them; after one
// visit the page opens with its server gone.
async function anywhere() {
    const browser = await launch([]);
    await asFile(browser);
    await notSecure(browser);
    const server = await plainServer();
    let page = await openAnywhere(browser, server.url);
    check(samePicture(await picture(page), "start.rgba"), "from a server without headers, the start screen is the desktop's");
    const cdp = await page.target().createCDPSession();
    const installable = await cdp.send("Page.getInstallabilityErrors");
    check(installable.installabilityErrors.length === 0, "the page can be installed",
          JSON.stringify(installable.installabilityErrors));
    await editParms(page, 1);
    await keys(page, "r", " ");
    await save(page, "PLAIN", false);
    check((await savedNames(page)) === "PLAIN.MUR", "from a server without headers, Record and Save work");
    // Offline, with the browser's HTTP cache empty: only the service
    // worker's copies can serve.
    await cdp.send("Network.clearBrowserCache");
    await page.close();
    await server.stop();
    page = await openAnywhere(browser, server.url);
    check(samePicture(await picture(page), "start.rgba"), "with the server gone, the page opens again");
    check((await savedNames(page)) === "PLAIN.MUR", "with the server gone, drive C: is still there");
    await browser.close();
}

async function main() {
    const saved = fs.readFileSync(path.join(referenceDir, "saved.mur"));
    let browser = await launch(["--use-fake-ui-for-media-stream", `--use-file-for-fake-audio-capture=${soundFile}`]);
    let page = await open(browser);
    check(samePicture(await picture(page), "start.rgba"), "the start screen is the desktop's, pixel for pixel");
    const shown = await page.evaluate(() => {
        const canvas = document.getElementById("screen"), box = canvas.getBoundingClientRect();
        return {width: box.width, height: box.height, rendering: getComputedStyle(canvas).imageRendering};
    });
    check(Math.abs(shown.width / shown.height - 4 / 3) < 0.01 && shown.width >= 1000 && shown.rendering === "pixelated",
          "the screen fills the window's width at 4:3 with crisp pixels", JSON.stringify(shown));
    const firstMs = await page.evaluate(() => performance.getEntriesByName("murmex-first-picture")[0]?.startTime);
    check(firstMs !== undefined, "the start screen came without a key or a click");
    console.log(`  first picture ${Math.round(firstMs)} ms after the page began loading`);

    // Record from the fake microphone, then F, then Save: the marked block is
    // the desktop's within 20 ms (the microphone starts when Record asks for it).
    await editParms(page, seconds);
    await keys(page, "r", " ");
    await keys(page, "f");
    // B plays the block through the page's audio and returns when it has been handed over.
    await keys(page, "b");

    // Leaving with the recording not saved asks first.
    let asked = false;
    page.on("dialog", async (d) => {
        if (d.type() === "beforeunload") asked = true;
        await d.dismiss();
    });
    await page.evaluate(() => { setTimeout(() => location.reload(), 0); });
    for (let i = 0; i < 100 && !asked; i++) await new Promise((r) => setTimeout(r, 50));
    check(asked, "leaving with an unsaved recording asks first");

    await save(page, "MIC", false);
    const cdp = await page.target().createCDPSession();
    const mic = await exported(page, cdp, "MIC.MUR", fs.mkdtempSync(path.join(workDir, "m")));
    const markedBytes = (file) => file.length - 86;
    console.log(`  marked ${markedBytes(mic)} bytes from the microphone, the desktop ${markedBytes(saved)}`);
    check(mic.length > 86 && Math.abs(markedBytes(mic) - markedBytes(saved)) <= 72 &&
          mic.subarray(80, 82).equals(saved.subarray(80, 82)),
          "from the microphone, F marks the desktop's block within 20 ms");

    // The same sound imported: Record takes it as the desktop's Record takes
    // the file, and F marks exactly what the desktop marks.
    const took = await importFile(page, soundFile);
    check(took === "The next Record records speech.wav.", `an audio file is taken for the next Record ("${took}")`);
    await keys(page, "r", " ");
    await keys(page, "f");
    check(samePicture(await picture(page), "found.rgba"), "after Record and F the screen is the desktop's");
    await save(page, "SPEECH", false);

    // Esc in a Playback ends its sound at once, as on the desktop's: once the
    // menu is back, no more is left to hear than the cut's 18 ms (and the
    // 128 samples the player takes at a time), not the rest of a piece.
    const queuedToHear = () => page.evaluate(() => (Atomics.load(playHead, 0) - Atomics.load(playHead, 1)) | 0);
    await page.keyboard.press("p");
    await page.waitForFunction(() => ((Atomics.load(playHead, 0) - Atomics.load(playHead, 1)) | 0) > 0,
                               {timeout: 10000, polling: 10});
    await new Promise((r) => setTimeout(r, 1300));
    await keys(page, "Escape");
    const left = await queuedToHear(), rate = await page.evaluate(() => audio.context.sampleRate);
    check(left <= 0.018 * rate + 128, "Esc ends a Playback's sound at once", `${left} samples left to hear`);
    const names = await savedNames(page);
    check(names === "MIC.MUR SPEECH.MUR", "Save keeps its files in the browser's store", names);

    // A store that refuses: Save's disk-full message, and the old file stays.
    await page.evaluate(() => {
        window.keptPut = IDBObjectStore.prototype.put;
        IDBObjectStore.prototype.put = () => { throw new DOMException("The store is full", "QuotaExceededError"); };
    });
    await save(page, "SPEECH", true);
    check(samePicture(await picture(page), "full.rgba"), "a refused store gives Save's disk-full screen");
    await page.evaluate(() => { IDBObjectStore.prototype.put = window.keptPut; });
    await keys(page, " ");

    // Reload (nothing unsaved: no question), Load, Export.
    asked = false;
    await page.reload();
    await settle(page);
    check(!asked, "leaving with nothing unsaved asks nothing");
    check(samePicture(await picture(page), "start.rgba"), "after a reload the start screen is back");
    await keys(page, "l");
    check(sameRows(await picture(page), "load.rgba", 16, 19), "Load's start folder is C:\\, as on the desktop");
    await keys(page, "ArrowRight", "Enter");
    const downloads = fs.mkdtempSync(path.join(workDir, "d"));
    const exportedBytes = await exported(page, await page.target().createCDPSession(), "SPEECH.MUR", downloads);
    check(exportedBytes.equals(saved), "the exported SPEECH.MUR is the desktop's file, byte for byte");
    if (exportedBytes.length) fs.writeFileSync(path.join(workDir, "exported.mur"), exportedBytes);
    // Its sound as a WAV file (page_test.sh plays it with sox).
    const wav = await exported(page, await page.target().createCDPSession(), "SPEECH.MUR", downloads, "export-wav",
                               "SPEECH.WAV");
    check(wav.length > 44 && wav.subarray(0, 4).toString() === "RIFF", "Export as WAV downloads SPEECH.WAV");
    if (wav.length) fs.writeFileSync(path.join(workDir, "exported.wav"), wav);

    // Imports: what is no sound file, or lies in its header, changes nothing.
    const before = await picture(page);
    const lying = Buffer.from(saved);
    lying.writeInt32LE(saved.length - 86 - 10, 82);  // claims 10 bytes fewer than follow
    fs.writeFileSync(path.join(workDir, "LYING.MUR"), lying);
    fs.writeFileSync(path.join(workDir, "notes.txt"), "these are notes, not sound\n");
    const cases = [
        // file          what the page's line says
        ["LYING.MUR",    /^LYING\.MUR was not imported: /],
        ["notes.txt",    /^notes\.txt was not imported: /],
    ];
    for (const [name, says] of cases) {
        const said = await importFile(page, path.join(workDir, name));
        check(says.test(said), `importing ${name} is refused in one line ("${said}")`);
        check((await savedNames(page)) === "MIC.MUR SPEECH.MUR", `importing ${name} leaves drive C: as it was`);
        check((await picture(page)).equals(before), `importing ${name} leaves the screen as it was`);
    }
    fs.writeFileSync(path.join(workDir, "COPY.MUR"), saved);
    const said = await importFile(page, path.join(workDir, "COPY.MUR"));
    check(/^COPY\.MUR is on drive C:/.test(said), `a true .MUR is imported ("${said}")`);
    check((await savedNames(page)) === "COPY.MUR MIC.MUR SPEECH.MUR", "the imported file is in the store");
    // A file dropped on the page is imported as well.
    const dropped = await page.evaluate((bytes) => {
        const before = document.getElementById("line").textContent;
        const files = new DataTransfer();
        files.items.add(new File([new Uint8Array(bytes)], "DROP.MUR"));
        document.getElementById("screen").dispatchEvent(new DragEvent("drop", {dataTransfer: files, bubbles: true,
                                                                               cancelable: true}));
        return before;
    }, [...saved]);
    await page.waitForFunction((b) => document.getElementById("line").textContent !== b, {timeout: 20000}, dropped);
    await settle(page);
    check((await savedNames(page)) === "COPY.MUR DROP.MUR MIC.MUR SPEECH.MUR", "a file dropped on the page is imported",
          await line(page));

    // A recording that a Load takes the place of before a Save is kept
    // (the Save saved the loaded SPEECH.MUR, not the recording).
    const draftsBefore = Number(await page.evaluate(() => document.body.dataset.drafts || 0));
    await keys(page, "r", " ");
    await page.waitForFunction((n) => Number(document.body.dataset.drafts) === n + 1, {timeout: 20000}, draftsBefore);
    await keys(page, "l");
    await keys(page, "ArrowRight", "Enter");
    await save(page, "LOADED", false);
    const loaded = (await storedLength(page, "LOADED.MUR"));
    await page.reload();
    await settle(page);
    await page.waitForFunction(() => / holds a recording/.test(document.getElementById("line").textContent),
                               {timeout: 20000});
    await page.waitForFunction(() => document.getElementById("saved").options.length === 6, {timeout: 20000});
    // Record took the loaded file's length: the kept file is as long as
    // LOADED.MUR, with other samples.
    const keptOther = await page.evaluate(async () => {
        const kept = await store.get("REC00001.MUR"), loaded = await store.get("LOADED.MUR");
        return !!kept && !!loaded && kept.bytes.length === loaded.bytes.length &&
               kept.bytes.subarray(86).some((b, i) => b !== loaded.bytes[86 + i]);
    });
    check(loaded === saved.length && keptOther, "a recording that a Load replaced before the Save is kept as REC00001.MUR",
          `LOADED.MUR ${loaded} bytes, ${await savedNames(page)}`);
    await browser.close();

    // A microphone that is refused: one line, and Record records quiet.
    browser = await launch([]);
    const context = browser.defaultBrowserContext();
    await context.overridePermissions(new URL(url).origin, []);
    page = await open(browser);
    // The browser is asked once, at the first Save, to keep drive C:; it refuses here.
    await page.evaluate(() => {
        window.persistAsked = 0;
        navigator.storage.persisted = async () => false;
        navigator.storage.persist = async () => { window.persistAsked++; return false; };
    });
    await editParms(page, 1);
    await keys(page, "r", " ");
    const refused = await line(page);
    check(/^The microphone is not allowed/.test(refused), `a refused microphone is said in one line ("${refused}")`);
    await save(page, "QUIET", false);
    const quiet = await exported(page, await page.target().createCDPSession(), "QUIET.MUR",
                                 fs.mkdtempSync(path.join(workDir, "q")));
    check(quiet.length === 86 + 3600 && quiet.subarray(86).every((b) => b === 0x55),
          "without a microphone Record records quiet");

    // Every path of drive C: is kept, and one outside it is refused.
    await save(page, "\\OUTSIDE", false);
    check((await savedNames(page)) === "OUTSIDE.MUR QUIET.MUR", "a Save under \\OUTSIDE is in the store");
    const note = await page.evaluate(() => document.getElementById("storage").textContent);
    const persistAsked = await page.evaluate(() => window.persistAsked);
    check(persistAsked === 1 && /may clear drive C:/.test(note), "a refused persistence is asked once and said",
          `asked ${persistAsked}, "${note}"`);
    await keys(page, "r", " ");
    await keys(page, "s");
    await typeText(page, "..\\UP");
    await keys(page, "Enter");
    const up = await page.evaluate(() => document.body.dataset.unsaved);
    await keys(page, " ");
    check(up === "1" && (await savedNames(page)) === "OUTSIDE.MUR QUIET.MUR",
          "a Save above C:\\ fails and the recording stays unsaved", `unsaved ${up}`);
    // Left with that recording unsaved, the page keeps it: the next start
    // puts it onto drive C: as REC00001.MUR and says so.
    await page.waitForFunction(() => Number(document.body.dataset.drafts) === 2, {timeout: 20000});
    page.on("dialog", (d) => d.accept());
    await page.reload();
    await settle(page);
    check((await savedNames(page)).startsWith("OUTSIDE.MUR QUIET.MUR"), "after a reload \\OUTSIDE.MUR is still there");
    await page.waitForFunction(() => / holds a recording/.test(document.getElementById("line").textContent),
                               {timeout: 20000});
    await settle(page);
    await page.waitForFunction(() => document.getElementById("saved").options.length === 3, {timeout: 20000});
    const keptLine = await line(page);
    check((await savedNames(page)) === "OUTSIDE.MUR QUIET.MUR REC00001.MUR" && /^REC00001\.MUR holds a recording/.test(keptLine) &&
          (await storedLength(page, "REC00001.MUR")) === 86 + 3600,
          "the recording left unsaved is kept as REC00001.MUR, and said", keptLine);
    await page.reload();
    await settle(page);
    check((await savedNames(page)) === "OUTSIDE.MUR QUIET.MUR REC00001.MUR",
          "a kept recording is put onto drive C: once");

    // Delete: gone from the store, and from the editor's drive C: (Load
    // lists what it lists after a reload).
    const loadScreen = async () => {
        await keys(page, "l");
        const shown = await picture(page);
        await keys(page, "Escape");
        return shown;
    };
    const withBoth = await loadScreen();
    await page.select("#saved", "OUTSIDE.MUR");
    await page.click("#delete");
    await page.waitForFunction(() => /is deleted/.test(document.getElementById("line").textContent), {timeout: 20000});
    check((await savedNames(page)) === "QUIET.MUR REC00001.MUR", "Delete takes the file from the store");
    const afterDelete = await loadScreen();
    await page.reload();
    await settle(page);
    const fresh = await loadScreen();
    check(!afterDelete.equals(withBoth) && fresh.equals(afterDelete),
          "after Delete, Load lists what it lists after a reload");
    check((await savedNames(page)) === "QUIET.MUR REC00001.MUR", "after a reload the deleted file is still gone");
    await browser.close();

    await liveRecording();
    await twoTabs();
    await mouseAndKeys();
    await importTable(saved);
    await inFirefox();
    // Figures rather than checks of this machine's speed: asked for by name
    // (MURMEX_FIRST_PICTURES=1), forty first visits.
    if (process.env.MURMEX_FIRST_PICTURES) await firstPictures();
    await onAPhone();
    await anywhere();
}

main().then(() => {
    if (failures.length) {
        console.log(`${failures.length} check(s) failed`);
        process.exit(1);
    }
}, (e) => {
    console.log("FAILED: " + (e && e.stack || e));
    process.exit(1);
});
