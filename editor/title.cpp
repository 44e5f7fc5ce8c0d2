// The recording's name and mark for the window's title. The mark follows
// `unsaved`, the flag that the exit question and the window's close warn
// by, so that the title says what closing would ask about; it goes in front
// of the name, as GNOME's editors put it.
#include "editor/title.h"

#include <cstring>

#include "editor/state.h"

namespace {
constexpr char kUnnamed[] = "Untitled";
}  // namespace

void nameRecording(const char* path) {
    const char* last = path;
    for (const char* p = path; *p; ++p)
        if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    int n = 0;
    for (; last[n] && n < kFileNameBytes - 1; ++n) {
        char c = last[n];
        editorState.fileName[n] = c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
    }
    editorState.fileName[n] = 0;
}

void forgetRecordingName() { editorState.fileName[0] = 0; }

void recordingTitle(char* text, int room) {
    if (room <= 0) return;
    const bool unsaved = editorState.unsaved != 0;
    const char* name = editorState.fileName[0] ? editorState.fileName : unsaved ? kUnnamed : "";
    int n = 0;
    if (unsaved && n < room - 1) text[n++] = '*';
    for (const char* p = name; *p && n < room - 1; ++p) text[n++] = *p;
    text[n] = 0;
}
