// The keyboard as the desktop's window takes it: a browser key press as the
// PC keyboard BIOS reports it (a KeyCode), or typed text, or nothing. Used
// by the page and, under node, by its test.
"use strict";

// Which modifiers a row stands for; the BIOS ranks Alt over Ctrl over Shift.
const Plain = 1, Shift = 2, Ctrl = 4, Alt = 8, PS = Plain | Shift;

const KEY_ROWS = [
    // key           mods         KeyCode
    ["F1",           Plain,       0x3B00], ["F2",  Plain, 0x3C00], ["F3", Plain, 0x3D00],
    ["F4",           Plain,       0x3E00], ["F5",  Plain, 0x3F00], ["F6", Plain, 0x4000],
    ["F7",           Plain,       0x4100], ["F8",  Plain, 0x4200], ["F9", Plain, 0x4300],
    ["F10",          Plain,       0x4400],
    ["F1",           Shift,       0x5400], ["F2",  Shift, 0x5500], ["F3", Shift, 0x5600],
    ["F4",           Shift,       0x5700], ["F5",  Shift, 0x5800], ["F6", Shift, 0x5900],
    ["F7",           Shift,       0x5A00], ["F8",  Shift, 0x5B00], ["F9", Shift, 0x5C00],
    ["F10",          Shift,       0x5D00],
    ["F1",           Ctrl,        0x5E00], ["F2",  Ctrl,  0x5F00], ["F3", Ctrl,  0x6000],
    ["F4",           Ctrl,        0x6100], ["F5",  Ctrl,  0x6200], ["F6", Ctrl,  0x6300],
    ["F7",           Ctrl,        0x6400], ["F8",  Ctrl,  0x6500], ["F9", Ctrl,  0x6600],
    ["F10",          Ctrl,        0x6700],
    ["F1",           Alt,         0x6800], ["F2",  Alt,   0x6900], ["F3", Alt,   0x6A00],
    ["F4",           Alt,         0x6B00], ["F5",  Alt,   0x6C00], ["F6", Alt,   0x6D00],
    ["F7",           Alt,         0x6E00], ["F8",  Alt,   0x6F00], ["F9", Alt,   0x7000],
    ["F10",          Alt,         0x7100],
    ["ArrowUp",      PS,          0x4800],
    ["ArrowDown",    PS,          0x5000],
    ["ArrowLeft",    PS,          0x4B00],
    ["ArrowRight",   PS,          0x4D00],
    ["Home",         PS,          0x4700],
    ["End",          PS,          0x4F00],
    ["PageUp",       PS,          0x4900],
    ["PageDown",     PS,          0x5100],
    ["Insert",       PS,          0x5200],
    ["Delete",       PS,          0x5300],
    ["ArrowLeft",    Ctrl,        0x7300],
    ["ArrowRight",   Ctrl,        0x7400],
    ["End",          Ctrl,        0x7500],
    ["Home",         Ctrl,        0x7700],
    ["PageUp",       Ctrl,        0x8400],
    ["PageDown",     Ctrl,        0x7600],
    ["Tab",          Plain,       0x0009],
    ["Tab",          Shift,       0x0F00],
    ["Enter",        PS,          0x000D],
    ["Enter",        Ctrl,        0x000A],
    ["Escape",       PS | Ctrl,   0x001B],
    ["Backspace",    PS,          0x0008],
    ["Backspace",    Ctrl,        0x007F],
];

// The BIOS scan codes of the letters A-Z, for Alt with a letter.
const LETTER_SCANS = [
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
];

function modsOf(e) {
    if (e.altKey) return Alt;
    if (e.ctrlKey) return Ctrl;
    if (e.shiftKey) return Shift;
    return Plain;
}

// The letter (0-25) of a press, from its key on Latin layouts, else from
// where the key sits ("KeyA"...); -1 for other keys.
function letterOf(e) {
    if (e.key && e.key.length === 1) {
        const c = e.key.toLowerCase().charCodeAt(0);
        if (c >= 0x61 && c <= 0x7A) return c - 0x61;
        if (c < 0x80) return -1;
    }
    const m = /^Key([A-Z])$/.exec(e.code || "");
    return m ? m[1].charCodeAt(0) - 0x41 : -1;
}

// What a keydown gives: {code} for a KeyCode, {text} for a typed character
// (its Unicode code point), or null when the press gives nothing.
function pressOf(e) {
    const altGraph = e.getModifierState ? e.getModifierState("AltGraph") : false;
    const mods = altGraph ? Plain : modsOf(e);
    for (const [key, rowMods, code] of KEY_ROWS)
        if (key === e.key && (rowMods & mods)) return {code};
    if (mods === Ctrl || mods === Alt) {
        const letter = letterOf(e);
        if (letter >= 0) return {code: mods === Ctrl ? letter + 1 : LETTER_SCANS[letter] << 8};
        return null;
    }
    if (e.key && [...e.key].length === 1) return {text: e.key.codePointAt(0)};
    return null;
}

if (typeof module !== "undefined") module.exports = {pressOf};
