// Host files for murconv: whole reads, writes that leave nothing
// half-written, and the 8.3 names of the outputs of a batch.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace murconv {

// Whether `path` can be opened for reading as a file: false with the reason.
bool readableFile(const std::string& path, std::string& why);

// Writes `bytes` to `path` so that it is either its old self (or absent) or
// the whole new file: a temporary file in the same directory, synced and
// renamed over `path` at the end, removed on any failure (and on SIGINT,
// SIGTERM or SIGHUP while it exists). Without `force` an existing `path` is
// an error. A replaced file keeps its permissions; a symbolic link stays a
// link and the file it names is replaced. "-" writes to standard output.
bool writeWholeFile(const std::string& path, const std::vector<uint8_t>& bytes, bool force, std::string& why);
// The same in steps, for an output written as it is made: a temporary
// file beside `path` (beside the file a symbolic link names, so that the
// link stays a link), written, then put in place by finishOutput. Where
// the host has unnamed files it has no name until then, so that a run
// killed even by SIGKILL leaves nothing behind; elsewhere a hidden
// ".NAME.murconv-XXXXXX" that the signal handlers remove. A
// missing directory is an error that says so. "-" is standard output;
// with `spoolStandardOutput` (for a file whose header is written last) an
// unnamed temporary file that finishOutput copies to standard output.
struct OutputFile {
    int fd = -1;
    bool toStdout = false;
    bool spooled = false;  // fd is the temporary file for standard output
    bool force = false;
    std::string path, temporary;  // temporary is empty for an unnamed file
    int slot = -1;
};
bool beginOutput(const std::string& path, bool force, OutputFile& out, std::string& why,
                 bool spoolStandardOutput = false);
bool writeOutput(OutputFile& out, const uint8_t* bytes, size_t count, std::string& why);
// Flushes, closes and renames; false with the reason (then call abandonOutput).
bool finishOutput(OutputFile& out, std::string& why);
// Removes the temporary file.
void abandonOutput(OutputFile& out);
// Flushes the directories that took new names, so that the names last
// through a crash too; called once at the end.
void syncWrittenDirectories();
// Installs the signal handlers that remove the temporary files, and
// ignores SIGXFSZ and SIGPIPE so that a file size limit or a closed pipe
// is a failed write that murconv reports.
void prepareSignals();


bool isDirectory(const std::string& path);
bool exists(const std::string& path);

// The name of an output in a batch: for a .MUR or .BIN file the input's name
// without its directory and last extension, in upper case, cut to an 8.3
// name of the characters DOS allows ("my take 2.wav" becomes MYTAKE2.MUR);
// a name already in `used` becomes NAME~1, NAME~2, ... For audio, the
// input's name with the new extension. `used` holds upper-case names.
std::string batchOutputName(const std::string& input, const char* extension, bool dosName,
                            std::set<std::string>& used);

}  // namespace murconv
