// The command line from the host to the program: the options, names as
// typed where DOS opens them so, host paths as DOS names, and murplay's
// words spread over as many runs as they need.
#include "desktop/commandline.h"

#include <strings.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/audio_mark.h"
#include "desktop/keep.h"
#include "desktop/sound/driver.h"
#include "hostfs/hostfs.h"
#include "pc/cp437.h"
#include "pc/dos.h"
#include "pc/startup.h"

namespace desktop {

namespace {


// murplay's switches: a '/' and at most one character. A longer word that
// starts with '/' is a host path, of something or of nothing.
bool isSwitch(const std::string& a) {
    return !a.empty() && a[0] == '/' && a.size() <= 2 && hostfs::statusOf(a).kind != hostfs::Kind::File;
}

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lastNameOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The host file or directory an argument names, without symbolic links; a
// host path whose last name has no point also names the file it gets with
// ".mur" or ".MUR", as the program adds its default extension. "" for none.
std::string hostTarget(const std::string& arg, hostfs::Kind& kind) {
    kind = hostfs::Kind::Missing;
    if (arg.empty()) return "";
    hostfs::Status s = hostfs::statusOf(arg);
    if (s.kind == hostfs::Kind::Missing) {
        std::string last = lastNameOf(arg);
        if (last.empty() || last.find('.') != std::string::npos) return "";
        for (const char* ext : {".mur", ".MUR"}) {
            if (hostfs::statusOf(arg + ext).kind == hostfs::Kind::File) {
                kind = hostfs::Kind::File;
                return hostfs::canonicalPath(arg + ext);
            }
        }
        return "";
    }
    kind = s.kind;
    return hostfs::canonicalPath(arg);
}

// The DOS name of a host path from where DOS now stands, or "".
std::string dosNameOf(const std::string& hostPath) {
    char name[256];
    return pc::dosNameOfHostPath(hostPath.c_str(), name, sizeof name) ? std::string(name) : std::string();
}

// A word that can reach DOS as typed: one word of the command tail (no
// blank), printable ASCII.
bool typeable(const std::string& word) {
    if (word.empty()) return false;
    for (char c : word)
        if (uint8_t(c) <= 0x20 || uint8_t(c) >= 0x7F) return false;
    return true;
}

// What the programs open for a word: murplay takes its first 39 characters
// (`cut`), and both add ".MUR" to a name with no point anywhere.
constexpr size_t kMurplayNameChars = 39;
std::string openedName(const std::string& word, size_t cut) {
    std::string name = word.substr(0, cut);
    if (name.find('.') == std::string::npos) name += ".MUR";
    return name;
}

// The host path that DOS reaches by a name, without symbolic links; "" for none.
std::string reachedBy(const std::string& dosName) {
    char path[4096];
    return pc::dosHostPathOf(dosName.c_str(), path, sizeof path) ? hostfs::canonicalPath(path) : std::string();
}

constexpr const char* kNoDosName =
    ": no DOS name reaches this file (a name on its way starts with a point, or is hidden by one that differs "
    "only in case)";

// What is wrong with a host file as a .MUR file: nothing (an empty `why`),
// or why it is none, and whether the program is still given it (it names
// such a file and plays nothing of it).
struct NotMur {
    std::string why;  // "not a .MUR file (...)"
    bool given = false;
};

// A .MUR file has no mark of its own, so this knows only what cannot be
// one: a file too short for the 86-byte header, a negative sample count,
// and the marks of the sound files it is most often taken for.
NotMur checkMur(const std::string& hostPath, hostfs::Kind kind) {
    auto none = [](const char* why, bool given = false) {
        return NotMur{std::string("not a .MUR file (") + why + ")", given};
    };
    if (kind == hostfs::Kind::Directory) return none("a directory");
    if (kind != hostfs::Kind::File) return none("not a regular file");
    int fd = hostfs::openFile(hostPath, 0);
    if (fd < 0) return {};  // unreadable: the program says so itself
    uint8_t head[86] = {};
    int32_t got = hostfs::readFile(fd, head, sizeof head);
    hostfs::closeFile(fd);
    struct Named {
        codec::AudioMark mark;
        const char* kind;
    };
    // mark                 what the file is
    constexpr Named kNamed[] = {
        {codec::AudioMark::Wav, "a WAV file; murconv makes a .MUR file of it"},
        {codec::AudioMark::Rf64, "a WAV file; murconv makes a .MUR file of it"},
        {codec::AudioMark::Aiff, "an AIFF file; murconv makes a .MUR file of it"},
        {codec::AudioMark::Ogg, "an Ogg file"},
        {codec::AudioMark::Flac, "a FLAC file; murconv makes a .MUR file of it"},
        {codec::AudioMark::Id3, "an MP3 file"},
        {codec::AudioMark::Au, "an AU file; murconv makes a .MUR file of it"},
    };
    static_assert(sizeof kNamed / sizeof kNamed[0] == 7);
    const codec::AudioMark mark = codec::audioMarkOf(head, size_t(got > 0 ? got : 0));
    for (const Named& n : kNamed)
        if (n.mark == mark) return none(n.kind);
    if (got >= 1 && head[0] == 0xFD) return none("a .BIN file; murmex loads it");  // the BLOAD id
    if (got < int32_t(sizeof head)) return none("too short for the 86-byte header; nothing of it is played", true);
    if (head[85] & 0x80) return none("its header gives a negative length; nothing of it is played", true);
    return {};
}

// What murmex makes of the file it is to start with: a .BIN file (its
// BLOAD id), a file named .MUR (Load says what is wrong with it, if
// anything, and a description may begin as a sound file's mark), or one
// whose header counts exactly the bytes behind it at a
// speed above 0 (a .MUR file of another name) go to the editor; a file
// with the mark of a sound file is a sound; any other is of no kind it
// knows. An unreadable file goes to the editor, which says so.
StartFile::Kind startFileKind(const std::string& hostPath) {
    int fd = hostfs::openFile(hostPath, 0);
    if (fd < 0) return StartFile::Kind::None;
    uint8_t head[86] = {};
    int32_t got = hostfs::readFile(fd, head, sizeof head);
    hostfs::closeFile(fd);
    const size_t count = size_t(got > 0 ? got : 0);
    if (count >= 1 && head[0] == 0xFD) return StartFile::Kind::None;  // the BLOAD id
    // A .MUR file's description may start as a sound file's mark does.
    std::string last = lastNameOf(hostPath);
    if (last.size() > 4 && strcasecmp(last.c_str() + last.size() - 4, ".mur") == 0) return StartFile::Kind::None;
    if (codec::audioMarkOf(head, count) != codec::AudioMark::None) return StartFile::Kind::Sound;
    if (count == sizeof head) {
        const int64_t speed = int16_t(head[80] | head[81] << 8);
        const int64_t samples = int32_t(uint32_t(head[82]) | uint32_t(head[83]) << 8 | uint32_t(head[84]) << 16 |
                                        uint32_t(head[85]) << 24);
        if (speed > 0 && samples == hostfs::statusOf(hostPath).sizeBytes - int64_t(sizeof head))
            return StartFile::Kind::None;
    }
    return StartFile::Kind::Unknown;
}

}  // namespace

std::vector<std::string> translateArguments(const CommandLineProgram& program, const std::vector<std::string>& args,
                                            std::vector<std::string>& notes, StartFile* start) {
    std::vector<std::string> words;
    std::string home = hostfs::homeDirectory();
    size_t first = 0;
    if (program.startsInFileDirectory && !args.empty()) {
        // murmex: its one file, and the directory it starts in.
        hostfs::Kind kind = hostfs::Kind::Missing;
        std::string target = hostTarget(args[0], kind);
        first = 1;
        if (target.empty()) {
            pc::dosResetFiles();
            words.push_back(args[0]);
        } else if (kind == hostfs::Kind::Directory) {
            // There, with no file to load; the words behind it, which the
            // editor ignores, must not move up into the file's place.
            pc::dosStartIn(target.c_str(), home.c_str());
            return words;
        } else {
            pc::dosStartIn(parentOf(target).c_str(), home.c_str());
            // No .MUR or .BIN file: the editor starts empty there, and the
            // host says what the file is.
            if (start && kind == hostfs::Kind::File) {
                *start = StartFile{startFileKind(target), target, args[0]};
                if (start->kind != StartFile::Kind::None) return words;
            }
            // Its last name as typed, where DOS opens the same file by it.
            std::string typed = lastNameOf(args[0]);
            if (typeable(typed) && reachedBy(openedName(typed, std::string::npos)) == target) {
                words.push_back(typed);
            } else {
                std::string name = dosNameOf(target);
                if (name.empty()) notes.push_back(args[0] + kNoDosName);
                words.push_back(name.empty() ? args[0] : name);
            }
        }
    } else {
        pc::dosResetFiles();
    }
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        hostfs::Kind kind = hostfs::Kind::Missing;
        std::string target = program.startsInFileDirectory || isSwitch(a) ? "" : hostTarget(a, kind);
        bool asTyped = typeable(a) && a[0] != '/';
        if (target.empty() || (asTyped && reachedBy(openedName(a, kMurplayNameChars)) == target)) {
            words.push_back(a);
            continue;
        }
        std::string name = dosNameOf(target);
        if (name.empty()) {
            notes.push_back(a + kNoDosName);
            words.push_back(a);
            continue;
        }
        words.push_back(name);
    }
    return words;
}

namespace {

// The device an option names, looked up among the sound card's devices and
// put where the driver reads it; kUsageStatus, said on `err`, when the
// card has none of that name, else -1. Where nothing can list the devices
// (no sound server), the name goes to the driver as given, which says so
// when the card is used.
int chooseDevice(const CommandLineProgram& program, bool capture, const std::string& asked, std::FILE* err) {
    const char* variable = capture ? "MURMEX_AUDIO_IN_DEVICE" : "MURMEX_AUDIO_OUT_DEVICE";
    const char* kind = capture ? "input" : "output";
    std::vector<SoundDevice> devices;
    std::string source, why;
    if (!listSoundDevices(devices, source, why)) {
        setenv(variable, asked.c_str(), 1);
        return -1;
    }
    const int picked = pickSoundDevice(devices, asked, capture);
    if (picked >= 0) {
        setenv(variable, devices[size_t(picked)].name.c_str(), 1);
        return -1;
    }
    if (picked == kDeviceNotOne) {
        std::string names;
        for (const SoundDevice& d : devices)
            if (d.capture == capture && d.description == asked) names += (names.empty() ? "" : ", ") + d.name;
        std::fprintf(err, "%s: more than one sound %s device is described as \"%s\": name one of them (%s)\n",
                     program.name, kind, pc::terminalTextOf(asked).c_str(), pc::terminalTextOf(names).c_str());
    } else {
        std::fprintf(err, "%s: no sound %s device is named \"%s\" (%s --list-devices lists them)\n", program.name,
                     kind, pc::terminalTextOf(asked).c_str(), program.name);
    }
    return kUsageStatus;
}

// Whether `out` took what was written; else said on `err`.
bool written(const CommandLineProgram& program, std::FILE* out, std::FILE* err) {
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    std::fprintf(err, "%s: cannot write to standard output (%s)\n", program.name, std::strerror(errno));
    return false;
}

}  // namespace

int takeOptions(const CommandLineProgram& program, int argc, const char* const* argv, std::vector<std::string>& args,
                std::FILE* out, std::FILE* err) {
    args.clear();
    bool options = true, listDevices = false, listKept = false;
    std::string device[2];  // output, input: as named, "" for none
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (!options || a.empty() || a[0] != '-' || hostfs::statusOf(a).kind != hostfs::Kind::Missing) {
            args.push_back(a);
            continue;
        }
        const size_t equals = a.find('=');
        const std::string option = a.substr(0, equals);
        if (a == "--") {
            options = false;
        } else if (a == "--help" || a == "-h" || a == "--version") {
            if (a == "--version")
                std::fprintf(out, "%s %s\n", program.name, MURMEX_VERSION);
            else
                std::fputs(program.usage, out);
            return written(program, out, err) ? 0 : 1;
        } else if (a == "--list-devices") {
            listDevices = true;
        } else if (a == "--kept" && program.records) {
            listKept = true;
        } else if (option == "--output" || (option == "--input" && program.records)) {
            std::string name;
            if (equals != std::string::npos)
                name = a.substr(equals + 1);
            else if (i + 1 < argc)
                name = argv[++i];
            if (name.empty()) {
                std::fprintf(err, "%s: %s needs a device's name (%s --list-devices lists them)\n", program.name,
                             option.c_str(), program.name);
                return kUsageStatus;
            }
            device[option == "--input" ? 1 : 0] = name;
        } else if (option == "--input") {
            std::fprintf(err, "%s: --input is murmex's: %s only plays (%s --help lists what it takes)\n",
                         program.name, program.name, program.name);
            return kUsageStatus;
        } else {
            std::fprintf(err, "%s: unknown option %s (%s --help lists what it takes)\n", program.name,
                         pc::terminalTextOf(a).c_str(), program.name);
            return kUsageStatus;
        }
    }
    if (listDevices || listKept) {
        if (listDevices) {
            std::vector<SoundDevice> devices;
            std::string source, why;
            if (!listSoundDevices(devices, source, why)) {
                std::fprintf(err, "%s: no sound device can be listed: %s\n", program.name, why.c_str());
                return 1;
            }
            printSoundDevices(out, devices, source, program.records);
        }
        if (listKept && !listKeptFiles(program.name, out, err)) return 1;
        return written(program, out, err) ? 0 : 1;
    }
    for (int half = 0; half < 2; ++half)
        if (!device[half].empty())
            if (int code = chooseDevice(program, half == 1, device[half], err); code >= 0) return code;
    return -1;
}

int prepareCommandLine(const CommandLineProgram& program, int argc, const char* const* argv,
                       std::vector<std::string>& words, std::FILE* out, std::FILE* err, StartFile* start) {
    std::vector<std::string> args;
    if (int code = takeOptions(program, argc, argv, args, out, err); code >= 0) return code;
    std::vector<std::string> notes;
    words = translateArguments(program, args, notes, start);
    for (const std::string& note : notes) std::fprintf(err, "%s: %s\n", program.name, pc::terminalTextOf(note).c_str());

    // Whole words only, and the user hears of every one left out.
    std::vector<const char*> pointers;
    for (const std::string& w : words) pointers.push_back(w.c_str());
    int fitting = pc::argumentsThatFit(int(pointers.size()), pointers.data());
    if (size_t(fitting) < words.size()) {
        // The words line up with the arguments from the end (murmex may
        // have taken its first argument as the directory to start in).
        size_t from = args.size() - (words.size() - size_t(fitting));
        std::string left;
        for (size_t i = from; i < args.size(); ++i) left += " " + args[i];
        std::fprintf(err, "%s: the DOS command line holds %d characters and %d words; left out:%s\n", program.name,
                     pc::kMaxTailChars, pc::kMaxWords - 1, pc::terminalTextOf(left).c_str());
        words.resize(size_t(fitting));
    }
    return -1;
}

namespace {

// What murplay gets for the file argument `a` from where DOS stands, or ""
// with `problem` set when it is left out, or "" with `noDrive` set when it
// needs a drive of its own and none is left in this run. A word with
// `problem` set too names a file that is not played whole.
std::string playerWordFor(const std::string& a, std::string& problem, bool& noDrive) {
    hostfs::Kind kind = hostfs::Kind::Missing;
    std::string target = hostTarget(a, kind);
    bool typed = typeable(a) && a[0] != '/';
    std::string reached = typed ? reachedBy(openedName(a, kMurplayNameChars)) : "";
    hostfs::Kind reachedKind = reached.empty() ? hostfs::Kind::Missing : hostfs::statusOf(reached).kind;
    // As typed, where DOS opens by it the file the shell means (or, for a
    // name of nothing on the host, a file that DOS finds without regard to
    // case), or a name of nothing that the program reports itself.
    if (typed && ((!reached.empty() && (reached == target || target.empty() ||
                                        (kind != hostfs::Kind::File && reachedKind == hostfs::Kind::File))) ||
                  target.empty())) {
        NotMur check = reached.empty() ? NotMur{} : checkMur(reached, reachedKind);
        problem = check.why;
        return problem.empty() || check.given ? a : "";
    }
    if (target.empty()) {
        problem = "no such file";
        return "";
    }
    NotMur check = checkMur(target, kind);
    problem = check.why;
    if (!problem.empty() && !check.given) return "";
    // A path to a file that the program would not give its extension
    // (a point elsewhere in it: "./b"), with the host's extension added.
    if (typed && kind == hostfs::Kind::File && lastNameOf(a).find('.') == std::string::npos) {
        std::string last = lastNameOf(target);
        size_t point = last.rfind('.');
        std::string withExtension = a + (point == std::string::npos ? "" : last.substr(point));
        if (withExtension.size() <= kMurplayNameChars && reachedBy(withExtension) == target) return withExtension;
    }
    std::string name = dosNameOf(target);
    if (!name.empty() && name.size() <= kMurplayNameChars) return name;
    // Too long for the 39 characters murplay reads, or no way from C: or
    // D:: on a drive of its directory's own.
    char own[32];
    if (pc::dosNameOnOwnDrive(target.c_str(), own, sizeof own, &noDrive)) return own;
    if (!noDrive) problem = kNoDosName + 2;
    return "";
}

}  // namespace

bool nextPlayerRun(PlayerCommandLine& line, std::vector<std::string>& words, std::FILE* err) {
    pc::dosResetFiles();  // each run starts where the program starts; aliases stay
    words.clear();
    if (line.descriptions) words.push_back("/D");
    size_t carried = words.size();
    auto fits = [&words] {
        std::vector<const char*> pointers;
        for (const std::string& w : words) pointers.push_back(w.c_str());
        return pc::argumentsThatFit(int(pointers.size()), pointers.data()) == int(words.size());
    };
    while (line.next < line.args.size()) {
        const std::string& a = line.args[line.next];
        std::string word, problem;
        if (isSwitch(a)) {
            word = a;
        } else {
            bool noDrive = false;
            word = playerWordFor(a, problem, noDrive);
            // Every drive is given to a directory of this run's files: the
            // next run has them all again.
            if (noDrive) break;
        }
        if (!word.empty()) {
            words.push_back(word);
            if (!fits()) {
                words.pop_back();
                if (words.size() > carried) break;  // the next run takes it
                word.clear();
                problem = "too long for the DOS command line";
            }
        }
        if (!problem.empty()) {
            std::fprintf(err, "murplay: %s: %s\n", pc::terminalTextOf(a).c_str(), problem.c_str());
            ++line.notPlayed;
        }
        if (word.size() >= 2 && word[0] == '/' && (word[1] == 'D' || word[1] == 'd')) line.descriptions = true;
        ++line.next;
    }
    return words.size() > carried;
}

std::vector<char*> argumentVector(const char* programName, std::vector<std::string>& words) {
    std::vector<char*> v;
    v.push_back(const_cast<char*>(programName));
    for (std::string& w : words) v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

}  // namespace desktop
