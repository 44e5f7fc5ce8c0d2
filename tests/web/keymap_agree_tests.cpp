// The page's key map (web/page/keys.js, run under node) against the
// desktop's (desktop/keymap.cpp): every command key, with every modifier,
// gives the same KeyCode in the page as in the window, and a press that the
// window leaves to its text gives no KeyCode in the page either.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "desktop/keymap.h"

namespace {

// One key as both sides see it: the page's map gets the two DOM texts, the desktop's the two SDL
// codes. Both texts are needed, since the main Enter and the keypad's share the key "Enter" and
// differ in their code alone.
struct HostKey {
    const char* domKey;   // KeyboardEvent.key
    const char* domCode;  // KeyboardEvent.code
    SDL_Keycode sym;
    SDL_Scancode scancode;
};

// The key text stays as listed under each modifier: Shift with Digit7 is sent as "7" with the
// shift flag set. No text here may hold a single quote, because pageCodes puts the whole list
// between single quotes on the command line.
constexpr HostKey kKeys[] = {
    // key          code           SDL key          SDL scan code
    {"F1",          "F1",          SDLK_F1,         SDL_SCANCODE_F1},
    {"F2",          "F2",          SDLK_F2,         SDL_SCANCODE_F2},
    {"F3",          "F3",          SDLK_F3,         SDL_SCANCODE_F3},
    {"F4",          "F4",          SDLK_F4,         SDL_SCANCODE_F4},
    {"F5",          "F5",          SDLK_F5,         SDL_SCANCODE_F5},
    {"F6",          "F6",          SDLK_F6,         SDL_SCANCODE_F6},
    {"F7",          "F7",          SDLK_F7,         SDL_SCANCODE_F7},
    {"F8",          "F8",          SDLK_F8,         SDL_SCANCODE_F8},
    {"F9",          "F9",          SDLK_F9,         SDL_SCANCODE_F9},
    {"F10",         "F10",         SDLK_F10,        SDL_SCANCODE_F10},
    {"ArrowUp",     "ArrowUp",     SDLK_UP,         SDL_SCANCODE_UP},
    {"ArrowDown",   "ArrowDown",   SDLK_DOWN,       SDL_SCANCODE_DOWN},
    {"ArrowLeft",   "ArrowLeft",   SDLK_LEFT,       SDL_SCANCODE_LEFT},
    {"ArrowRight",  "ArrowRight",  SDLK_RIGHT,      SDL_SCANCODE_RIGHT},
    {"Home",        "Home",        SDLK_HOME,       SDL_SCANCODE_HOME},
    {"End",         "End",         SDLK_END,        SDL_SCANCODE_END},
    {"PageUp",      "PageUp",      SDLK_PAGEUP,     SDL_SCANCODE_PAGEUP},
    {"PageDown",    "PageDown",    SDLK_PAGEDOWN,   SDL_SCANCODE_PAGEDOWN},
    {"Insert",      "Insert",      SDLK_INSERT,     SDL_SCANCODE_INSERT},
    {"Delete",      "Delete",      SDLK_DELETE,     SDL_SCANCODE_DELETE},
    {"Tab",         "Tab",         SDLK_TAB,        SDL_SCANCODE_TAB},
    {"Enter",       "Enter",       SDLK_RETURN,     SDL_SCANCODE_RETURN},
    {"Enter",       "NumpadEnter", SDLK_KP_ENTER,   SDL_SCANCODE_KP_ENTER},
    {"Escape",      "Escape",      SDLK_ESCAPE,     SDL_SCANCODE_ESCAPE},
    {"Backspace",   "Backspace",   SDLK_BACKSPACE,  SDL_SCANCODE_BACKSPACE},
    {"[",           "BracketLeft", SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET},
    {"7",           "Digit7",      SDLK_7,          SDL_SCANCODE_7},
    {" ",           "Space",       SDLK_SPACE,      SDL_SCANCODE_SPACE},
};

// `sdl` and the three flags tell the two maps the same thing, so they must agree in each row.
struct Modifier {
    const char* name;
    uint16_t sdl;
    bool shift, ctrl, alt;
};

constexpr Modifier kModifiers[] = {
    // name     SDL         shift  ctrl   alt
    {"",        KMOD_NONE,  false, false, false},
    {"Shift-",  KMOD_LSHIFT, true, false, false},
    {"Ctrl-",   KMOD_LCTRL, false, true,  false},
    {"Alt-",    KMOD_LALT,  false, false, true},
};

// What the page will be asked, next to the desktop's answer, which is worked out when the press is
// made.
struct Press {
    std::string what, domKey, domCode;
    bool shift, ctrl, alt;
    pc::KeyCode desktop;
};

// Every key with every modifier, and every letter with Ctrl and with Alt.
std::vector<Press> presses() {
    std::vector<Press> all;
    // 28 keys with 4 modifier rows give 112 presses; the letters below add 26 x 4 = 104, which
    // makes 216.
    for (const HostKey& k : kKeys)
        for (const Modifier& m : kModifiers)
            all.push_back({std::string(m.name) + k.domCode, k.domKey, k.domCode, m.shift, m.ctrl, m.alt,
                           desktop::keyFromSdl(k.sym, k.scancode, m.sdl)});
    // SDL numbers its letter keys and their scan codes in a row, as ASCII does its letters, so one
    // offset serves all four: 2 gives "c", "KeyC", SDLK_c and SDL_SCANCODE_C.
    for (int letter = 0; letter < 26; ++letter)
        for (const Modifier& m : kModifiers) {
            std::string key(1, char('a' + letter)), code = std::string("Key") + char('A' + letter);
            all.push_back({m.name + code, key, code, m.shift, m.ctrl, m.alt,
                           desktop::keyFromSdl(SDLK_a + letter, SDL_Scancode(SDL_SCANCODE_A + letter), m.sdl)});
        }
    return all;
}

// The backslash before a quote or a backslash suits both the shell and JSON, and pageCodes uses
// this for both. The shell still acts on $ and backquotes inside double quotes, so a word meant
// for it must hold neither.
std::string shellWord(const std::string& s) {
    std::string q = "\"";
    for (char c : s) q += (c == '"' || c == '\\') ? std::string("\\") + c : std::string(1, c);
    return q + "\"";
}

// What the page's map gives for each press: a KeyCode, or -1 for text or nothing.
std::vector<long> pageCodes(const std::vector<Press>& all) {
    // Each press becomes an array such as ["F1","F1",1,0,0] for Shift-F1. The stream writes a bool
    // as 0 or 1, and the script turns it back with !!.
    std::ostringstream json;
    json << "[";
    for (size_t i = 0; i < all.size(); ++i) {
        const Press& p = all[i];
        json << (i ? "," : "") << "[" << shellWord(p.domKey) << "," << shellWord(p.domCode) << "," << p.shift << ","
             << p.ctrl << "," << p.alt << "]";
    }
    json << "]";
    std::string script =
        "const {pressOf} = require(process.argv[1]);"
        "for (const [key, code, shift, ctrl, alt] of JSON.parse(process.argv[2])) {"
        "  const p = pressOf({key, code, shiftKey: !!shift, ctrlKey: !!ctrl, altKey: !!alt,"
        "                    getModifierState: () => false});"
        "  console.log(p && p.code !== undefined ? p.code : -1);"
        "}";
    // With node -e, process.argv[1] is the first word after the script: here the path of keys.js,
    // and then the JSON. Single quotes keep the shell from taking away the JSON's double quotes.
    std::string command = "node -e " + shellWord(script) + " " + shellWord(MURMEX_SOURCE_DIR "/web/page/keys.js") +
                          " '" + json.str() + "'";
    std::vector<long> codes;
    FILE* out = popen(command.c_str(), "r");
    if (!out) return codes;
    long code;
    while (std::fscanf(out, "%ld", &code) == 1) codes.push_back(code);
    pclose(out);
    return codes;
}

TEST(PageKeys, AreTheDesktopsKeys) {
    std::vector<Press> all = presses();
    std::vector<long> page = pageCodes(all);
    // Answers are paired with presses by their index, so a missing one has to stop the test before
    // the loop reads past the end. This also catches a node that did not start, for which
    // pageCodes returns an empty list.
    ASSERT_EQ(page.size(), all.size()) << "node did not answer for every press";
    for (size_t i = 0; i < all.size(); ++i) {
        // A KeyCode of 0 means none on the desktop, where the script prints -1, so 0 is turned
        // into -1 before the two are compared.
        long desktop = all[i].desktop ? long(all[i].desktop) : -1;
        EXPECT_EQ(page[i], desktop) << all[i].what << std::hex << ": the page gives " << page[i]
                                    << ", the desktop " << desktop;
    }
}

}  // namespace
