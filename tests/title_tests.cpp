// The recording's part of the window's title (editor/title.h): the name
// that Load and Save give the recording, and the unsaved mark, as the
// commands change them, typed as a user types them.
#include <cstring>
#include <iterator>
#include <string>

#include "editor/loop.h"
#include "editor/state.h"
#include "editor/title.h"
#include "tests/editor_fixture.h"
#include "tests/machine.h"

namespace {

std::string title() {
    char text[96];
    recordingTitle(text, int(sizeof text));
    return text;
}

class Title : public testmachine::StartedEditorOnDisk {};

// One session, command after command; each row's keys run in the command
// loop until they are used up, and the title is then as the row says.
TEST_F(Title, FollowsTheCommandsOfASession) {
    struct Step {
        const char* what;
        const char* keys;   // typed into the command loop: \r Enter, \x1b Esc, \x03 Ctrl-C
        const char* title;  // recordingTitle afterwards
    };
    constexpr Step steps[] = {
        // what                                   keys                               title
        {"nothing loaded or recorded",            "",                                ""},
        {"Record at its prompt, Esc",             "r\x1b",                           ""},
        {"a recording",                           "r ",                              "*Untitled"},
        {"saved as speech, described",            "sspeech\rA word\r",               "SPEECH.MUR"},
        {"another recording: a new one",          "r ",                              "*Untitled"},
        {"saved into a path, in any case",        "sC:\\Take2\rTwo\r",               "TAKE2.MUR"},
        {"Ctrl-C clears it, and its name",        "\x03",                            ""},
        {"Load's browser, its first file",        "l\r ",                            "SPEECH.MUR"},
        {"Record over the loaded file",           "r ",                              "*Untitled"},
        // Load keeps `unsaved` set (the exit question still warns), and so
        // the mark stays, now on the loaded file's name.
        {"Load after an unsaved recording",       "l\r ",                            "*SPEECH.MUR"},
        {"saved again: no mark",                  "sspeech\ry Again\r",              "SPEECH.MUR"},
        {"a Save left at its name: as it was",    "s\x1b",                           "SPEECH.MUR"},
    };
    static_assert(std::size(steps) == 12);
    editorState.bufferBytes = 3600;  // one second a recording
    for (const Step& s : steps) {
        testmachine::typeText(s.keys);
        EXPECT_FALSE(testmachine::runUntilOutOfKeys(commandLoop)) << s.what;
        EXPECT_EQ(title(), s.title) << s.what;
    }
}

// The name is the path's last part, after its drive and directories, in
// capitals; a longer one is cut to what the editor keeps.
TEST_F(Title, NamesAreTheLastPartOfThePathInCapitals) {
    struct Case {
        const char* path;
        const char* name;
    };
    constexpr Case cases[] = {
        // path                     name
        {"speech.MUR",              "SPEECH.MUR"},
        {"C:\\SOUNDS\\take2.mur",   "TAKE2.MUR"},
        {"d:take.BIN",              "TAKE.BIN"},
        {"sub/dir/x.mur",           "X.MUR"},
        {"\x82t\xe9.mur",           "\x82T\xe9.MUR"},  // code page 437 letters stay as they are
        {"C:\\",                    ""},
    };
    static_assert(std::size(cases) == 6);
    for (const Case& c : cases) {
        nameRecording(c.path);
        EXPECT_STREQ(editorState.fileName, c.name) << c.path;
    }
    std::string longName(200, 'a');
    nameRecording(longName.c_str());
    EXPECT_EQ(std::strlen(editorState.fileName), size_t(kFileNameBytes - 1));
}

// The text fits the room it is given, its NUL included.
TEST_F(Title, FitsItsRoom) {
    nameRecording("speech.mur");
    editorState.unsaved = 1;
    struct Case {
        int room;
        const char* text;
    };
    constexpr Case cases[] = {
        // room  text
        {12,     "*SPEECH.MUR"},
        {5,      "*SPE"},
        {2,      "*"},
        {1,      ""},
    };
    static_assert(std::size(cases) == 4);
    for (const Case& c : cases) {
        char text[16];
        std::memset(text, 'z', sizeof text);
        recordingTitle(text, c.room);
        EXPECT_STREQ(text, c.text) << c.room;
        EXPECT_EQ(text[c.room], 'z') << "wrote past the room of " << c.room;
    }
}

}  // namespace
