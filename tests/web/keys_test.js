// The page's key map against the desktop's: browser key presses as the PC
// keyboard BIOS reports them, typed text, and presses that give nothing.
"use strict";
const test = require("node:test");
const assert = require("node:assert");
const {pressOf} = require("../../web/page/keys.js");

function press(key, code, mods = {}) {
    return {key, code, altKey: !!mods.alt, ctrlKey: !!mods.ctrl, shiftKey: !!mods.shift,
            getModifierState: (m) => m === "AltGraph" && !!mods.altGraph};
}

test("presses give the desktop's KeyCodes, typed text and nothing", () => {
    const cases = [
        // what                         press                                           gives
        ["F1",                          press("F1", "F1"),                              {code: 0x3B00}],
        ["F10",                         press("F10", "F10"),                            {code: 0x4400}],
        ["Shift-F5",                    press("F5", "F5", {shift: true}),               {code: 0x5800}],
        ["Ctrl-F2",                     press("F2", "F2", {ctrl: true}),                {code: 0x5F00}],
        ["Alt-F10 (the end mark)",      press("F10", "F10", {alt: true}),               {code: 0x7100}],
        ["Up",                          press("ArrowUp", "ArrowUp"),                    {code: 0x4800}],
        ["Shift-Left moves as Left",    press("ArrowLeft", "ArrowLeft", {shift: true}), {code: 0x4B00}],
        ["Ctrl-Right",                  press("ArrowRight", "ArrowRight", {ctrl: true}),{code: 0x7400}],
        ["Ctrl-Home",                   press("Home", "Home", {ctrl: true}),            {code: 0x7700}],
        ["Ctrl-End",                    press("End", "End", {ctrl: true}),              {code: 0x7500}],
        ["PgDn",                        press("PageDown", "PageDown"),                  {code: 0x5100}],
        ["Tab",                         press("Tab", "Tab"),                            {code: 0x0009}],
        ["Shift-Tab",                   press("Tab", "Tab", {shift: true}),             {code: 0x0F00}],
        ["Enter",                       press("Enter", "Enter"),                        {code: 0x000D}],
        ["keypad Enter",                press("Enter", "NumpadEnter"),                  {code: 0x000D}],
        ["Ctrl-Enter",                  press("Enter", "Enter", {ctrl: true}),          {code: 0x000A}],
        ["Esc",                         press("Escape", "Escape"),                      {code: 0x001B}],
        ["Backspace",                   press("Backspace", "Backspace"),                {code: 0x0008}],
        ["Ctrl-Backspace",              press("Backspace", "Backspace", {ctrl: true}),  {code: 0x007F}],
        ["Ctrl-C (clear all)",          press("c", "KeyC", {ctrl: true}),               {code: 0x0003}],
        ["Ctrl-R (redraw)",             press("r", "KeyR", {ctrl: true}),               {code: 0x0012}],
        ["Ctrl-R on a Cyrillic layout", press("к", "KeyR", {ctrl: true}),               {code: 0x0012}],
        ["Alt-X",                       press("x", "KeyX", {alt: true}),                {code: 0x2D00}],
        ["Ctrl-[ is no letter",         press("[", "KeyP", {ctrl: true}),               null],
        ["r is typed",                  press("r", "KeyR"),                             {text: 0x72}],
        ["Shift-R is typed",            press("R", "KeyR", {shift: true}),              {text: 0x52}],
        ["[ is typed",                  press("[", "BracketLeft"),                      {text: 0x5B}],
        ["a digit is typed",            press("7", "Digit7"),                           {text: 0x37}],
        ["a space is typed",            press(" ", "Space"),                            {text: 0x20}],
        ["AltGr gives its character",   press("@", "KeyQ", {ctrl: true, alt: true, altGraph: true}), {text: 0x40}],
        ["Shift alone gives nothing",   press("Shift", "ShiftLeft", {shift: true}),     null],
        ["Alt-Escape gives nothing",    press("Escape", "Escape", {alt: true}),         null],
        ["F11 is the browser's",        press("F11", "F11"),                            null],
    ];
    for (const [what, e, gives] of cases) assert.deepStrictEqual(pressOf(e), gives, what);
});
