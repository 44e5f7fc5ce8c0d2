// What the recording in the buffer is known by, for the window's title: the
// file last loaded or saved, and whether the recording is unsaved.
#pragma once

// The file the buffer now holds: the last part of `path` (after its drive
// and directories), in capitals, as DOS shows its names. Load and Save
// name the recording; Record and Ctrl-C leave it with no name.
void nameRecording(const char* path);
void forgetRecordingName();

// The title's part for the recording, at most `room` - 1 characters and a
// NUL (code page 437): the file's name ("SPEECH.MUR"), marked with a "*"
// in front while the exit question would warn that the recording is not
// saved ("*SPEECH.MUR"; "*Untitled" for a new recording that has no name
// yet), and empty with neither a name nor an unsaved recording.
void recordingTitle(char* text, int room);
