// The command line from the host to the program: --help and --version, host
// paths as DOS names, and the command tail's limit said out loud.
#include "desktop/commandline.h"

#include <cstring>

#include "hostfs/hostfs.h"
#include "pc/dos.h"
#include "pc/startup.h"

namespace pchost {

namespace {

namespace hostfs = pc::hostfs;

// murplay's switches: a '/' and one character. A longer word that starts
// with '/' is a host path when it names something.
bool isSwitch(const std::string& a) { return !a.empty() && a[0] == '/' && a.size() <= 2; }

std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The host file or directory an argument names, without symbolic links; a
// host path whose last name has no point also names the file it gets with
// ".mur" or ".MUR", as the program adds its default extension. "" for none.
std::string hostTarget(const std::string& arg, hostfs::Kind& kind) {
    if (arg.empty()) return "";
    hostfs::Status s = hostfs::statusOf(arg);
    if (s.kind != hostfs::Kind::File && s.kind != hostfs::Kind::Directory) {
        size_t slash = arg.rfind('/');
        if (slash == std::string::npos || slash + 1 == arg.size() || arg.find('.', slash) != std::string::npos)
            return "";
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

constexpr size_t kMurplayNameChars = 39;  // what murplay takes of a name
constexpr const char* kNoDosName =
    ": no DOS name reaches this file (a name on its way starts with a point, or is hidden by one that differs "
    "only in case)";

}  // namespace

std::vector<std::string> translateArguments(const CommandLineProgram& program, const std::vector<std::string>& args,
                                            std::vector<std::string>& notes) {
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
            std::string name = dosNameOf(target);
            if (name.empty()) notes.push_back(args[0] + kNoDosName);
            words.push_back(name.empty() ? args[0] : name);
        }
    } else {
        pc::dosResetFiles();
    }
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& a = args[i];
        hostfs::Kind kind = hostfs::Kind::Missing;
        std::string target = program.startsInFileDirectory || isSwitch(a) ? "" : hostTarget(a, kind);
        if (target.empty()) {
            words.push_back(a);
            continue;
        }
        std::string name = dosNameOf(target);
        if (name.empty()) {
            notes.push_back(a + kNoDosName);
            words.push_back(a);
            continue;
        }
        if (name.size() > kMurplayNameChars)
            notes.push_back(a + ": its DOS name " + name + " is longer than the " + std::to_string(kMurplayNameChars) +
                            " characters that are read of a name");
        words.push_back(name);
    }
    return words;
}

int prepareCommandLine(const CommandLineProgram& program, int argc, const char* const* argv,
                       std::vector<std::string>& words, std::FILE* out, std::FILE* err) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(program.usage, out);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::fprintf(out, "%s %s\n", program.name, MURMEX_VERSION);
        return 0;
    }
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
    std::vector<std::string> notes;
    words = translateArguments(program, args, notes);
    for (const std::string& note : notes) std::fprintf(err, "%s: %s\n", program.name, note.c_str());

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
                     pc::kMaxTailChars, pc::kMaxWords - 1, left.c_str());
        words.resize(size_t(fitting));
    }
    return -1;
}

std::vector<char*> argumentVector(const char* programName, std::vector<std::string>& words) {
    std::vector<char*> v;
    v.push_back(const_cast<char*>(programName));
    for (std::string& w : words) v.push_back(w.data());
    v.push_back(nullptr);
    return v;
}

}  // namespace pchost
