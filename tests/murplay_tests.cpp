// The murplay program as a user's shell runs it: command lines of typed
// names, cases, paths, switches and failures, each with the standard output
// byte for byte (DOS text into a file), the exit status, what it says on
// standard error and which samples it played (the driver's trace).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/scratch.h"
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

const std::string kTitle = "Murplay - plays .MUR sound files\r\n\n";

std::string programBeside(const char* name) {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / name).string();
}

std::string textOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

// A .MUR file whose `count` samples all hold `sample`, at 3600 bytes a second.
void writeMur(const fs::path& p, const std::string& description, int count, uint8_t sample) {
    std::string bytes(86, '\0');
    bytes.replace(0, description.size(), description);
    bytes[80] = char(0x10), bytes[81] = char(0x0E);
    for (int i = 0; i < 4; ++i) bytes[size_t(82 + i)] = char(uint32_t(count) >> (8 * i));
    bytes += std::string(size_t(count), char(sample));
    std::ofstream(p, std::ios::binary) << bytes;
}

struct Ran {
    int status = -1;
    std::string out, err, trace;
};

// murplay with `args` in `dir`, standard input from /dev/null, the sound
// silent and unpaced, its driver calls traced; with `closed` (0-2) that
// descriptor closed, and with `soundOut` MURMEX_SOUND_OUT set to it.
// Each of `environment`'s pairs is set after those (a null value unsets).
using Environment = std::vector<std::pair<const char*, const char*>>;
Ran murplay(const std::vector<std::string>& args, const fs::path& dir, const fs::path& scratch, int closed = -1,
            const char* soundOut = nullptr, const Environment& environment = {}) {
    const std::string program = programBeside("murplay");
    const fs::path out = scratch / ".out", err = scratch / ".err", trace = scratch / ".trace";
    fs::remove(trace);
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int i = open("/dev/null", O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(127);
        dup2(i, 0), dup2(o, 1), dup2(e, 2);
        if (closed >= 0) close(closed);
        if (soundOut) setenv("MURMEX_SOUND_OUT", soundOut, 1);
        setenv("MURMEX_SOUND", "silence", 1);
        setenv("MURMEX_SOUND_UNPACED", "1", 1);
        setenv("MURMEX_DOS_TEXT", "1", 1);
        setenv("MURMEX_SOUND_TRACE", trace.c_str(), 1);
        for (const auto& [name, value] : environment) {
            if (value)
                setenv(name, value, 1);
            else
                unsetenv(name);
        }
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    Ran r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = textOf(out), r.err = textOf(err), r.trace = textOf(trace);
    return r;
}

// The byte counts (CX) of the traced driver calls, in order, blank-separated.
std::string playedCounts(const std::string& trace) {
    std::string counts;
    for (size_t at = trace.find("CX="); at != std::string::npos; at = trace.find("CX=", at + 1))
        counts += (counts.empty() ? "" : " ") + trace.substr(at + 3, 4);
    return counts;
}

class Murplay : public ::testing::Test {
protected:
    void SetUp() override {
        root = makeScratchDirectory();
        ASSERT_FALSE(root.empty());
        // Each file has its own sample count, so that the trace shows which played.
        writeMur(root / "a.x", "AX", 0x11, 0x55);
        writeMur(root / "b.mur", "Bee", 0x22, 0x55);
        writeMur(root / "Hello.mur", "Hi", 0x33, 0x55);
        fs::create_directories(root / "sub");
        writeMur(root / "sub/c.mur", "Sea", 0x44, 0x55);
        writeMur(root / "my recording.mur", "Mine", 0x55, 0x55);
        writeMur(root / "toolongname.mur", "Long", 0x66, 0x55);
        fs::create_directories(root / "dir");
        std::ofstream(root / "talk.wav", std::ios::binary) << "RIFF" << std::string(100, '\0');
        std::ofstream(root / "tiny.mur", std::ios::binary) << "tiny";
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

TEST_F(Murplay, CommandLinesGiveTheirTextStatusAndSound) {
    struct Case {
        std::vector<std::string> args;
        std::string out;     // after the title; the whole output when the title is not written
        int status;
        const char* said;    // a part of stderr, or "" for nothing
        const char* played;  // the byte counts played
    };
    const std::string abs = root.string();
    const Case cases[] = {
        // names as typed
        {{"a.x"}, "Loading: a.x \r\n", 0, "", "0011"},
        {{"b.mur"}, "Loading: b.mur \r\n", 0, "", "0022"},
        {{"b"}, "Loading: b.MUR \r\n", 0, "", "0022"},
        {{"B.MUR"}, "Loading: B.MUR \r\n", 0, "", "0022"},
        {{"./b"}, "Loading: ./b.mur \r\n", 0, "", "0022"},
        {{"sub/c"}, "Loading: sub/c.MUR \r\n", 0, "", "0044"},
        {{"SUB\\C.MUR"}, "Loading: SUB\\C.MUR \r\n", 0, "", "0044"},
        // case: DOS finds a name without regard to it
        {{"hello"}, "Loading: hello.MUR \r\n", 0, "", "0033"},
        {{"Hello.mur"}, "Loading: Hello.mur \r\n", 0, "", "0033"},
        // names DOS cannot take as typed
        {{"my recording.mur"}, "Loading: MYRECO~1.MUR \r\n", 0, "", "0055"},
        {{"toolongname.mur"}, "Loading: TOOLON~1.MUR \r\n", 0, "", "0066"},
        {{abs + "/b.mur"}, "Loading: B.MUR \r\n", 0, "", "0022"},
        {{abs + "/sub/c.mur"}, "Loading: SUB\\C.MUR \r\n", 0, "", "0044"},
        // switches
        {{"/D", "a.x", "b"}, "Loading: a.x AX\r\nb.MUR Bee\r\n\r\n", 0, "", "0011 0022"},
        {{"a.x", "/d", "b"}, "Loading: a.x b.MUR Bee\r\n\r\n", 0, "", "0011 0022"},
        {{"/P", "b"}, "Loading: Press a key to continue\r\nb.MUR \r\n", 0, "", "0022"},
        {{"/x", "/", "b"}, "Loading: b.MUR \r\n", 0, "", "0022"},
        {{"--", "b"}, "Loading: b.MUR \r\n", 0, "", "0022"},
        // failures
        {{"nosuch"}, "Loading: \r\nERROR: File nosuch.MUR not found\r\n\r\n", 1, "", ""},
        {{"b", "nosuch", "a.x"}, "Loading: b.MUR \r\nERROR: File nosuch.MUR not found\r\na.x \r\n", 1, "",
         "0022 0011"},
        {{"/no/such/dir/x.mur"}, "Loading: \r\n", 1, "/no/such/dir/x.mur: no such file", ""},
        {{"talk.wav", "b"}, "Loading: b.MUR \r\n", 1, "talk.wav: not a .MUR file (a WAV file", "0022"},
        {{"dir"}, "Loading: \r\n", 1, "dir: not a .MUR file (a directory)", ""},
        {{"/dev/null"}, "Loading: \r\n", 1, "/dev/null: not a .MUR file (not a regular file)", ""},
        {{"tiny.mur"}, "Loading: tiny.mur \r\n", 1, "tiny.mur: not a .MUR file (too short", "0000"},
        {{"-q", "b"}, "", 2, "unknown option -q", ""},
    };
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += " " + a;
        Ran r = murplay(c.args, root, root);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.out, c.status == 2 ? c.out : kTitle + c.out) << label;
        if (*c.said)
            EXPECT_NE(r.err.find(c.said), std::string::npos) << label << ": said " << r.err;
        else
            EXPECT_EQ(r.err, "") << label;
        EXPECT_EQ(playedCounts(r.trace), c.played) << label;
    }
}

// A closed standard output or error is a failed write, of the sound or of
// the text, that murplay reports (exit 1, one line on standard error where
// it is open): no file it opens takes the closed descriptor's number.
TEST_F(Murplay, AClosedStandardStreamIsAFailure) {
    struct Case {
        const char* name;
        int closed;            // the descriptor closed
        const char* soundOut;  // MURMEX_SOUND_OUT, or none
        const char* said;      // the one murplay: line on standard error (where the text goes too)
    };
    const Case cases[] = {
        // name                          closed  soundOut  said
        {"sound into closed stdout",     1,      "-",      "murplay: cannot write the sound to standard output (Bad file descriptor)\n"},
        {"text onto closed stdout",      1,      nullptr,  "murplay: cannot write the text on standard output (Bad file descriptor)\n"},
        {"text onto closed stderr",      2,      "-",      ""},  // nowhere to say it
        {"text onto closed stdout, sound into a file", 1, "played.wav", "murplay: cannot write the text on standard output (Bad file descriptor)\n"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 4);
    for (const Case& c : cases) {
        Ran r = murplay({"b", "a.x"}, root, root, c.closed, c.soundOut);
        EXPECT_EQ(r.status, 1) << c.name;
        if (c.closed == 2) continue;
        const size_t line = r.err.find("murplay: ");
        EXPECT_EQ(line == std::string::npos ? "" : r.err.substr(line), c.said) << c.name << ": said " << r.err;
    }
}

// Two hundred files in deep folders with long names, given as absolute
// paths: every one plays, in order, with one title, and the status is 0.
TEST_F(Murplay, TwoHundredFilesInDeepFoldersAllPlay) {
    std::vector<std::string> args;
    std::string names, counts;
    for (int i = 0; i < 200; ++i) {
        fs::path dir = root / ("Folder With A Long Name " + std::to_string(i % 30)) / "and a deeper one";
        fs::create_directories(dir);
        fs::path file = dir / ("recording number " + std::to_string(i) + ".mur");
        writeMur(file, "", 0x100 + i, 0x55);
        args.push_back(file.string());
        char count[8];
        std::snprintf(count, sizeof count, "%04X", 0x100 + i);
        counts += (counts.empty() ? "" : " ") + std::string(count);
    }
    Ran r = murplay(args, root / "sub", root);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(playedCounts(r.trace), counts);
    EXPECT_EQ(r.out.rfind(kTitle + "Loading: ", 0), 0u) << r.out.substr(0, 80);
    EXPECT_EQ(r.out.find("Murplay", 1), std::string::npos) << "a second title";
    EXPECT_EQ(r.out.substr(r.out.size() - 3), " \r\n");
}

// Without a sound device nothing is heard, and murplay ends 1 after the
// driver's one line, as paplay does; silence chosen, a file to play into
// and a command line that plays nothing are no failure.
TEST_F(Murplay, NoSoundDeviceIsAFailure) {
    const std::string nowhere = (root / "no-runtime").string();
    const Environment noServer = {{"MURMEX_SOUND", nullptr},
                                  {"SDL_AUDIODRIVER", "pulseaudio"},
                                  {"PULSE_SERVER", "unix:/nonexistent/native"},
                                  {"XDG_RUNTIME_DIR", nowhere.c_str()}};
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* soundOut;
        bool silence;  // MURMEX_SOUND=silence
        int status;
        const char* said;  // the murplay: line on standard error, "" for none
    };
    const Case cases[] = {
        // what                       args          sound out   silence  status  said
        {"no device",                 {"b"},        nullptr,    false,   1,      "murplay: no sound card ("},
        {"no device, two files",      {"b", "a.x"}, nullptr,    false,   1,      "murplay: no sound card ("},
        {"no device, nothing to play",{"/D"},       nullptr,    false,   0,      "murplay: no sound card ("},
        {"no device, into a file",    {"b"},        "b.wav",    false,   0,      ""},
        {"silence chosen",            {"b"},        nullptr,    true,    0,      ""},
    };
    static_assert(sizeof cases / sizeof cases[0] == 5);
    for (const Case& c : cases) {
        Environment environment = noServer;
        if (c.silence) environment.push_back({"MURMEX_SOUND", "silence"});
        Ran r = murplay(c.args, root, root, -1, c.soundOut, environment);
        EXPECT_EQ(r.status, c.status) << c.what << ": said " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), *c.said ? 1 : 0) << c.what << ": said " << r.err;
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << c.what << ": said " << r.err;
    }
}

// The host's options are taken before the DOS command line is made: the
// player never sees them, and their words are not played. SDL's dummy
// driver stands for a sound card here (one output, one input).
TEST_F(Murplay, HostOptionsNeverReachThePlayer) {
    const Environment dummyCard = {{"SDL_AUDIODRIVER", "dummy"}};
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;    // standard output, whole
        const char* said;   // standard error, whole
        const char* played;
    };
    const Case cases[] = {
        {{"--output", "System audio output device", "b"}, 0, kTitle + "Loading: b.MUR \r\n", "", "0022"},
        {{"--output=System audio output device", "/D", "b"}, 0, kTitle + "Loading: b.MUR Bee\r\n\r\n", "", "0022"},
        {{"b", "--output", "System audio output device"}, 0, kTitle + "Loading: b.MUR \r\n", "", "0022"},
        {{"--output", "nosuch", "b"}, 2, "",
         "murplay: no sound output device is named \"nosuch\" (murplay --list-devices lists them)\n", ""},
        {{"--input", "System audio capture device", "b"}, 2, "",
         "murplay: --input is murmex's: murplay only plays (murplay --help lists what it takes)\n", ""},
        {{"--list-devices", "b"}, 0,
         "Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from SDL's dummy driver:\n"
         "  System audio output device\n",
         "", ""},
        {{"--", "--output", "b"}, 1, kTitle + "Loading: \r\nERROR: File --output.MUR not found\r\nb.MUR \r\n", "",
         "0022"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 7);
    for (const Case& c : cases) {
        std::string label;
        for (const std::string& a : c.args) label += " " + a;
        Ran r = murplay(c.args, root, root, -1, nullptr, dummyCard);
        EXPECT_EQ(r.status, c.status) << label << ": said " << r.err;
        EXPECT_EQ(r.out, c.out) << label;
        EXPECT_EQ(r.err, c.said) << label;
        EXPECT_EQ(playedCounts(r.trace), c.played) << label;
    }
}

}  // namespace
