// The host's command line as the programs get it: names as typed where DOS
// opens them, host paths as DOS names that open the same files, murmex in
// its file's directory, murplay's arguments spread over runs, files that are
// no .MUR files named on stderr, and the options.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "desktop/commandline.h"
#include "desktop/sound/driver.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/startup.h"
#include "tests/pulse_server.h"
#include "tests/scratch.h"
#include <gtest/gtest.h>

namespace {

const desktop::CommandLineProgram kPlayer{"murplay", "murplay's usage\n", false};
const desktop::CommandLineProgram kEditor{"murmex", "murmex's usage\n", true, true};

// A file that murplay takes for a .MUR file (a header's worth of bytes)
// and that reads as `text` up to its first NUL.
void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text << std::string(100, '\0');
}

// A small tree of host files, the process's current directory while it lives.
//   tree/a.mur  tree/sub/b.mur  tree/real/c.mur  tree/link -> real
//   tree/my recording.mur  tree/.hidden/h.mur  tree/inner/
struct Tree {
    std::string root, previous;
    Tree() {
        root = makeScratchDirectory();
        for (const char* dir : {"sub", "real", ".hidden", "inner", "Long Directory Name/deeper still/and more"})
            std::filesystem::create_directories(root + "/" + dir);
        for (const char* file : {"a.mur", "sub/b.mur", "real/c.mur", "my recording.mur", ".hidden/h.mur",
                                 "Long Directory Name/deeper still/and more/far away.mur"})
            writeFile(root + "/" + file, file);
        std::filesystem::create_directory_symlink("real", root + "/link");
        previous = std::filesystem::current_path().string();
        std::filesystem::current_path(root);
    }
    ~Tree() {
        std::filesystem::current_path(previous);
        pc::dosResetFiles();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
};

// What DOS reads through `name`, or "<none>".
std::string readThrough(const std::string& name) {
    pc::Handle h = pc::dosOpen(name.c_str(), 0);
    if (h == pc::kNoHandle) return "<none>";
    char buffer[128] = {};
    pc::dosRead(h, buffer, sizeof buffer - 1);
    pc::dosClose(h);
    return buffer;
}

std::string captured(std::FILE* f) {
    std::rewind(f);
    std::string s;
    for (int c; (c = std::fgetc(f)) != EOF;) s += char(c);
    std::fclose(f);
    return s;
}

}  // namespace

// Every run murplay makes of `args`, each word with what DOS reads through
// it while that run's drives stand ("<none>" for nothing, "" for a switch).
struct PlayerRuns {
    std::vector<std::vector<std::string>> words;
    std::vector<std::string> reads;
    std::string said;  // on stderr
    int notPlayed = 0;
};
PlayerRuns playerRuns(const std::vector<std::string>& args) {
    PlayerRuns r;
    desktop::PlayerCommandLine line{args};
    std::FILE* err = std::tmpfile();
    std::vector<std::string> words;
    while (desktop::nextPlayerRun(line, words, err)) {
        r.words.push_back(words);
        for (const std::string& w : words) {
            // What murplay opens: 39 characters, and .MUR for a name without a point.
            std::string opened = w.substr(0, 39);
            if (opened.find('.') == std::string::npos) opened += ".MUR";
            r.reads.push_back(w.size() <= 2 && w[0] == '/' ? "" : readThrough(opened));
        }
    }
    r.said = captured(err);
    r.notPlayed = line.notPlayed;
    return r;
}

TEST(CommandLine, MurplayGetsNamesAsTypedWhereDosOpensThemElseDosNames) {
    Tree tree;
    ASSERT_FALSE(tree.root.empty());
    struct Case {
        const char* where;     // the current directory, below the tree
        std::string argument;  // as the shell hands it over
        const char* word;      // what murplay gets; nullptr: a D: name; "": nothing
        const char* reads;     // what opening that word reads; nullptr: nothing
        const char* said;      // on stderr, after "murplay: " and the argument
    };
    const Case cases[] = {
        {"", "a.mur", "a.mur", "a.mur", ""},                           // as typed
        {"", "A.MUR", "A.MUR", "a.mur", ""},                           // DOS opens it without regard to case
        {"", "a", "a", "a.mur", ""},                                   // the program's default extension
        {"", "./sub/b.mur", "./sub/b.mur", "sub/b.mur", ""},           // a relative path DOS takes
        {"", "sub/b", "sub/b", "sub/b.mur", ""},
        {"", "./sub/b", "./sub/b.mur", "sub/b.mur", ""},               // a point elsewhere: no default extension
        {"", "link/c.mur", "link/c.mur", "real/c.mur", ""},            // through a linked directory
        {"", tree.root + "/a.mur", "A.MUR", "a.mur", ""},              // absolute, in the current directory
        {"sub", "../a.mur", nullptr, "a.mur", ""},                     // above the start: on D:
        {"inner", tree.root + "/sub/b.mur", nullptr, "sub/b.mur", ""}, // absolute, elsewhere: on D:
        {"", "my recording.mur", "MYRECO~1.MUR", "my recording.mur", ""},
        {"", ".hidden/h.mur", "E:H.MUR", ".hidden/h.mur", ""},         // no way from C: or D:: a drive of its own
        {"", "/P", "/P", "", ""},                                      // switches
        {"", "/d", "/d", "", ""},
        {"", "nothere.mur", "nothere.mur", "<none>", ""},              // the program reports it
        {"", "/nothere/x.mur", "", nullptr, "no such file"},           // a path of nothing is no switch
        {"", "sub", "", nullptr, "not a .MUR file (a directory)"},
        {"", "/dev/null", "", nullptr, "not a .MUR file (not a regular file)"},
    };
    for (const Case& c : cases) {
        std::filesystem::current_path(tree.root + "/" + c.where);
        std::string label = std::string(c.where) + ": " + c.argument;
        PlayerRuns r = playerRuns({c.argument});
        std::string said = *c.said ? "murplay: " + c.argument + ": " + c.said + "\n" : "";
        EXPECT_EQ(r.said, said) << label;
        EXPECT_EQ(r.notPlayed, *c.said ? 1 : 0) << label;
        if (c.word && !*c.word) {
            EXPECT_TRUE(r.words.empty()) << label;
            continue;
        }
        ASSERT_EQ(r.words.size(), 1u) << label;
        ASSERT_EQ(r.words[0].size(), 1u) << label;
        if (c.word)
            EXPECT_EQ(r.words[0][0], c.word) << label;
        else
            EXPECT_EQ(r.words[0][0].substr(0, 3), "D:\\") << label << " gave " << r.words[0][0];
        EXPECT_EQ(r.reads[0], c.reads) << label << " gave " << r.words[0][0];
    }
}

// Files that murplay would play as noise, or not at all, are named on
// stderr and left out; what it names and plays nothing of is said too.
TEST(CommandLine, MurplaySaysWhatIsNoMurFile) {
    Tree tree;
    struct Case {
        const char* name;
        std::string bytes;
        bool given;  // the program still gets it
        const char* said;
    };
    std::string header(86, '\0');
    std::string negative = header;
    negative[85] = char(0x80);
    const Case cases[] = {
        {"good.mur", header + "abc", true, ""},
        {"talk.wav", "RIFF" + header, false, "not a .MUR file (a WAV file; murconv makes a .MUR file of it)"},
        {"talk.flac", "fLaC" + header, false, "not a .MUR file (a FLAC file; murconv makes a .MUR file of it)"},
        {"old.bin", "\xFD" + header, false, "not a .MUR file (a .BIN file; murmex loads it)"},
        {"short.mur", "abc", true, "not a .MUR file (too short for the 86-byte header; nothing of it is played)"},
        {"minus.mur", negative, true,
         "not a .MUR file (its header gives a negative length; nothing of it is played)"},
    };
    for (const Case& c : cases) {
        std::ofstream(tree.root + "/" + c.name, std::ios::binary) << c.bytes;
        PlayerRuns r = playerRuns({c.name});
        EXPECT_EQ(r.said, *c.said ? std::string("murplay: ") + c.name + ": " + c.said + "\n" : "") << c.name;
        EXPECT_EQ(r.words.size(), c.given ? 1u : 0u) << c.name;
        EXPECT_EQ(r.notPlayed, *c.said ? 1 : 0) << c.name;
    }
}

// However many files and however deep: every argument reaches a run, in
// order, each run's words fit its command tail and open their own files,
// a /D goes on into the later runs, and a directory too deep for the 39
// characters murplay reads gets a drive of its own.
TEST(CommandLine, MurplayRunsTakeEveryArgumentInOrder) {
    Tree tree;
    std::string deep = tree.root + "/Long Directory Name/deeper still/and more";
    std::vector<std::string> args{"/D"}, contents;
    for (int i = 0; i < 60; ++i) {
        std::string name = "take number " + std::to_string(100 + i) + ".mur";
        writeFile(deep + "/" + name, name);
        args.push_back(deep + "/" + name);
        contents.push_back(name);
        std::string shortName = "s" + std::to_string(i) + ".mur";
        writeFile(tree.root + "/inner/" + shortName, shortName);
        args.push_back(shortName);
        contents.push_back(shortName);
    }
    args.push_back("/P");
    std::filesystem::current_path(tree.root + "/inner");
    PlayerRuns r = playerRuns(args);
    EXPECT_EQ(r.said, "");
    ASSERT_GT(r.words.size(), 1u);
    std::vector<std::string> read;
    size_t at = 0;
    for (size_t run = 0; run < r.words.size(); ++run) {
        const std::vector<std::string>& words = r.words[run];
        std::vector<const char*> pointers;
        for (const std::string& w : words) pointers.push_back(w.c_str());
        EXPECT_EQ(pc::argumentsThatFit(int(pointers.size()), pointers.data()), int(words.size())) << "run " << run;
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words[0], "/D") << "run " << run;
        for (size_t i = 0; i < words.size(); ++i, ++at) {
            if (words[i].size() <= 2 && words[i][0] == '/') continue;
            EXPECT_LE(words[i].size(), 39u) << words[i];
            if (r.reads[at].rfind("take", 0) == 0) {
                EXPECT_EQ(words[i].substr(0, 2), "E:") << words[i];
            }
            read.push_back(r.reads[at]);
        }
    }
    EXPECT_EQ(read, contents);
    EXPECT_EQ(r.words.back().back(), "/P");
}

TEST(CommandLine, MurmexStartsInItsFilesDirectoryWithItsDosName) {
    Tree tree;
    struct Case {
        std::string argument;
        std::vector<std::string> words;
        const char* reads;      // what the first word opens
        const char* savedInto;  // where a new file lands
    };
    const Case cases[] = {
        {tree.root + "/sub/b.mur", {"b.mur"}, "sub/b.mur", "sub"},
        {"../real/c.mur", {"c.mur"}, "real/c.mur", "real"},  // its last name as typed
        {tree.root + "/my recording.mur", {"MYRECO~1.MUR"}, "my recording.mur", ""},
        {"../link/c.mur", {"c.mur"}, "real/c.mur", "real"},
        {"../real/c", {"c"}, nullptr, "real"},  // the editor adds its default extension
        {tree.root + "/sub", {}, nullptr, "sub"},  // a directory: started there, nothing loaded
        {"nothere.mur", {"nothere.mur"}, nullptr, "inner"},
    };
    for (const Case& c : cases) {
        std::filesystem::current_path(tree.root + "/inner");
        std::vector<std::string> notes;
        std::vector<std::string> words = desktop::translateArguments(kEditor, {c.argument}, notes);
        EXPECT_EQ(words, c.words) << c.argument;
        if (c.reads) {
            EXPECT_EQ(readThrough(words[0]), c.reads) << c.argument;
        }
        pc::dosClose(pc::dosCreate("NEWFILE.MUR", 0));
        std::string made = tree.root + "/" + c.savedInto + "/newfile.mur";
        EXPECT_TRUE(std::filesystem::exists(made)) << c.argument << ": no " << made;
        std::filesystem::remove(made);
        EXPECT_TRUE(notes.empty()) << c.argument;
    }
    // Only the first word is the editor's file; the rest stay as they were,
    // and never move up into its place.
    std::filesystem::current_path(tree.root);
    std::vector<std::string> notes;
    EXPECT_EQ(desktop::translateArguments(kEditor, {"a.mur", "sub/b.mur"}, notes),
              (std::vector<std::string>{"a.mur", "sub/b.mur"}));
    EXPECT_EQ(desktop::translateArguments(kEditor, {"sub", "a.mur"}, notes), std::vector<std::string>{});
}

TEST(CommandLine, ATailTooLongForThePspLeavesOutWholeWordsAndSaysWhich) {
    Tree tree;
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
        size_t kept;
    };
    std::vector<std::string> forty, thirtyFive, oneTooLong;
    for (int i = 0; i < 40; ++i) forty.push_back("FILE" + std::to_string(100 + i) + ".MUR");  // 11 characters
    for (int i = 0; i < 35; ++i) thirtyFive.push_back("F" + std::to_string(i));
    oneTooLong = {"A", std::string(125, 'x'), "B"};
    const Case cases[] = {
        {"forty names of 11 characters: 10 fit in 126", forty, 10},
        {"thirty-five short names: 31 words fit", thirtyFive, 31},
        {"a long word after a short one", oneTooLong, 1},
        {"exactly 126 characters", {std::string(60, 'a'), std::string(65, 'b')}, 2},
        {"one character more", {std::string(60, 'a'), std::string(66, 'b')}, 1},
    };
    for (const Case& c : cases) {
        std::vector<const char*> argv = {"murplay"};
        for (const std::string& a : c.arguments) argv.push_back(a.c_str());
        std::FILE* err = std::tmpfile();
        std::vector<std::string> words;
        EXPECT_EQ(desktop::prepareCommandLine(kPlayer, int(argv.size()), argv.data(), words, stdout, err), -1);
        std::string said = captured(err);
        EXPECT_EQ(words, std::vector<std::string>(c.arguments.begin(), c.arguments.begin() + long(c.kept))) << c.what;
        if (c.kept == c.arguments.size()) {
            EXPECT_EQ(said, "") << c.what;
            continue;
        }
        std::string left;
        for (size_t i = c.kept; i < c.arguments.size(); ++i) left += " " + c.arguments[i];
        EXPECT_EQ(said, "murplay: the DOS command line holds 126 characters and 31 words; left out:" + left + "\n")
            << c.what;
        // What is kept is what the program's start-up takes, whole.
        std::vector<char*> args = desktop::argumentVector("murplay", words);
        EXPECT_EQ(pc::argumentsThatFit(int(args.size()) - 2, args.data() + 1), int(c.kept)) << c.what;
    }
}

// A word that starts with '-' and names no host file is an option.
TEST(CommandLine, OptionsAnswerOrAreRefusedAndFilesPass) {
    Tree tree;
    writeFile(tree.root + "/-x.mur", "a file");
    struct Case {
        std::vector<const char*> argv;
        int result;
        std::string printed;
        std::string said;
        std::vector<std::string> args;  // what is left for the program
    };
    const std::string version = std::string("murplay ") + MURMEX_VERSION + "\n";
    const Case cases[] = {
        {{"murplay", "--help"}, 0, "murplay's usage\n", "", {}},
        {{"murplay", "-h"}, 0, "murplay's usage\n", "", {}},
        {{"murplay", "a.mur", "--help"}, 0, "murplay's usage\n", "", {}},
        {{"murplay", "--version"}, 0, version, "", {}},
        {{"murplay", "-q", "a.mur"}, 2, "", "murplay: unknown option -q (murplay --help lists what it takes)\n", {}},
        {{"murplay", "-"}, 2, "", "murplay: unknown option - (murplay --help lists what it takes)\n", {}},
        {{"murplay", "--", "-q", "--help"}, -1, "", "", {"-q", "--help"}},
        {{"murplay", "-x.mur", "/P", "a.mur"}, -1, "", "", {"-x.mur", "/P", "a.mur"}},
        {{"murplay", "\x1b[2J-"}, -1, "", "", {"\x1b[2J-"}},  // no '-' first: a name
        {{"murplay", "-\x1b]0;t\x07"},
         2,
         "",
         "murplay: unknown option -\u2190]0;t\u2022 (murplay --help lists what it takes)\n",
         {}},
    };
    for (const Case& c : cases) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::vector<std::string> args;
        int result = desktop::takeOptions(kPlayer, int(c.argv.size()), c.argv.data(), args, out, err);
        std::string label = c.argv[1];
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(captured(out), c.printed) << label;
        EXPECT_EQ(captured(err), c.said) << label;
        if (result < 0) {
            EXPECT_EQ(args, c.args) << label;
        }
    }
}

// murmex's file that is neither a .MUR nor a .BIN file is not given to the
// editor: a sound file is the next Record's (by its mark), any other is
// of no kind (libsndfile may still read it); the editor starts empty in
// its directory either way.
TEST(CommandLine, MurmexTellsSoundFilesAndFilesOfNoKindFromItsOwn) {
    Tree tree;
    auto put = [&tree](const char* name, const std::string& bytes) {
        std::ofstream(tree.root + "/" + name, std::ios::binary) << bytes;
    };
    // A .MUR header: the description, 3600 bytes a second, `count` samples.
    auto murHeader = [](const std::string& description, uint32_t count) {
        std::string h(86, '\0');
        h.replace(0, description.size(), description);
        h[80] = char(0x10), h[81] = char(0x0E);
        for (int i = 0; i < 4; ++i) h[size_t(82 + i)] = char(count >> (8 * i));
        return h;
    };
    put("hello.wav", "RIFF" + std::string(4, '\0') + "WAVEfmt " + std::string(100, '\0'));
    put("song.flac", "fLaC" + std::string(100, '\0'));
    put("notes.txt", "Shopping: milk, bread, and a microphone that works.\n" + std::string(60, 'x'));
    put("riff.mur", murHeader("RIFF solo", 10) + std::string(10, 'U'));  // a .MUR that begins as a WAV
    put("renamed.dat", murHeader("Mine", 20) + std::string(20, 'U'));    // a .MUR by another name
    put("wrong.dat", murHeader("Mine", 21) + std::string(20, 'U'));      // its count is not its length
    put("tiny", "ab");
    put("bload.bin", "\xFD" + std::string(20, '\0'));
    using Kind = desktop::StartFile::Kind;
    struct Case {
        const char* argument;
        Kind kind;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        // argument       kind           words the editor gets
        {"hello.wav",     Kind::Sound,   {}},
        {"song.flac",     Kind::Sound,   {}},
        {"notes.txt",     Kind::Unknown, {}},
        {"wrong.dat",     Kind::Unknown, {}},
        {"tiny",          Kind::Unknown, {}},
        {"riff.mur",      Kind::None,    {"riff.mur"}},
        {"renamed.dat",   Kind::None,    {"renamed.dat"}},
        {"bload.bin",     Kind::None,    {"bload.bin"}},
        {"a",             Kind::None,    {"a"}},  // a.mur
    };
    static_assert(sizeof cases / sizeof cases[0] == 9);
    for (const Case& c : cases) {
        std::filesystem::current_path(tree.root + "/inner");
        std::vector<std::string> notes;
        desktop::StartFile start;
        std::vector<std::string> words =
            desktop::translateArguments(kEditor, {std::string("../") + c.argument}, notes, &start);
        EXPECT_EQ(int(start.kind), int(c.kind)) << c.argument;
        std::vector<std::string> expected;
        for (const std::string& w : c.words) expected.push_back(w);
        EXPECT_EQ(words, expected) << c.argument;
        if (c.kind != Kind::None) {
            EXPECT_EQ(start.hostPath, std::filesystem::canonical(tree.root + "/" + c.argument).string());
            EXPECT_EQ(start.typed, std::string("../") + c.argument);
        }
        // Started in the file's directory: a new file lands beside it.
        pc::dosClose(pc::dosCreate("NEWFILE.MUR", 0));
        EXPECT_TRUE(std::filesystem::exists(tree.root + "/newfile.mur")) << c.argument;
        std::filesystem::remove(tree.root + "/newfile.mur");
    }
}

namespace {

// Devices as a sound server lists them: two outputs of one description,
// and inputs that are only their monitors.
std::vector<desktop::SoundDevice> twoNullOutputs() {
    return {
        {"null", "Null Output", false, false, true},
        {"null.2", "Null Output", false, false, false},
        {"hdmi", "HDMI Out (2)", false, false, false},
        {"null.monitor", "Monitor of Null Output", true, true, true},
        {"null.2.monitor", "Monitor of Null Output", true, true, false},
        {"mic", "Microphone", true, false, false},
    };
}

}  // namespace

// A name picks a device by its server's name, by a description that no
// other device of its kind has, or by SDL's "Description (n)".
TEST(SoundDevices, ANamePicksOneDeviceOfItsKind) {
    const std::vector<desktop::SoundDevice> devices = twoNullOutputs();
    struct Case {
        const char* asked;
        bool capture;
        int picked;  // an index, kNoSuchDevice or kDeviceNotOne
    };
    const Case cases[] = {
        // asked                      capture  picked
        {"null",                      false,   0},
        {"null.2",                    false,   1},
        {"Null Output",               false,   desktop::kDeviceNotOne},
        {"Null Output (2)",           false,   1},
        {"Null Output (3)",           false,   desktop::kNoSuchDevice},
        {"Null Output (1)",           false,   desktop::kNoSuchDevice},
        {"HDMI Out (2)",              false,   2},  // a description that has brackets of its own
        {"null.monitor",              true,    3},
        {"null.monitor",              false,   desktop::kNoSuchDevice},  // an input, not an output
        {"Monitor of Null Output (2)",true,    4},
        {"Microphone",                true,    5},
        {"Microphone",                false,   desktop::kNoSuchDevice},
        {"microphone",                true,    desktop::kNoSuchDevice},  // names are exact
        {"",                          false,   desktop::kNoSuchDevice},
    };
    static_assert(sizeof cases / sizeof cases[0] == 14);
    for (const Case& c : cases)
        EXPECT_EQ(desktop::pickSoundDevice(devices, c.asked, c.capture), c.picked) << c.asked;
}

// The listing: outputs, then inputs (murmex), each by its description and
// the name that picks it, the defaults and the monitors marked.
TEST(SoundDevices, TheListingNamesEachDeviceAndMarksMonitors) {
    std::FILE* out = std::tmpfile();
    desktop::printSoundDevices(out, twoNullOutputs(), "the PulseAudio server", true);
    EXPECT_EQ(captured(out),
              "Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from the PulseAudio server:\n"
              "  Null Output  (null, the default)\n"
              "  Null Output  (null.2)\n"
              "  HDMI Out (2)  (hdmi)\n"
              "Input devices (--input NAME, MURMEX_AUDIO_IN_DEVICE), from the PulseAudio server:\n"
              "  Monitor of Null Output  (null.monitor, the default, a monitor of an output)\n"
              "  Monitor of Null Output  (null.2.monitor, a monitor of an output)\n"
              "  Microphone  (mic)\n");
    // SDL's names are their own descriptions; a kind with none says so.
    out = std::tmpfile();
    desktop::printSoundDevices(out, {{"Speakers", "Speakers", false, false, false}}, "SDL's alsa driver", true);
    EXPECT_EQ(captured(out),
              "Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from SDL's alsa driver:\n"
              "  Speakers\n"
              "Input devices (--input NAME, MURMEX_AUDIO_IN_DEVICE), from SDL's alsa driver:\n"
              "  none\n");
}

namespace {

// A PulseAudio server of the test's own with two null sinks of one
// description, "null" (the default) and "null.2", whose monitors are its
// only sources.
class SoundServerDevices : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("SDL_AUDIODRIVER");
        unsetenv("MURMEX_AUDIO_OUT_DEVICE");
        unsetenv("MURMEX_AUDIO_IN_DEVICE");
        scratch = makeScratchDirectory();
        pulse.start(scratch + "/runtime", "null", 48000);
        if (!pulse.up) GTEST_SKIP() << "no PulseAudio server to start";
        ASSERT_TRUE(pulsetest::run("pactl load-module module-null-sink sink_name=null.2"));
        // The server's stand-in sink goes once real ones are there.
        for (int i = 0; i < 100 && !pulsetest::run("test $(pactl list short sinks | wc -l) = 2"); ++i)
            usleep(20000);
    }
    void TearDown() override {
        pulse.finish();
        unsetenv("MURMEX_AUDIO_OUT_DEVICE");
        unsetenv("MURMEX_AUDIO_IN_DEVICE");
        std::error_code ignored;
        std::filesystem::remove_all(scratch, ignored);
    }
    pulsetest::PulseServer pulse;
    std::string scratch;
};

std::string environmentOf(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "<unset>";
}

}  // namespace

TEST_F(SoundServerDevices, ListingsAndChoicesOnTheCommandLine) {
    struct Case {
        bool editor;  // murmex, else murplay
        std::vector<const char*> argv;
        const char* before;  // MURMEX_AUDIO_OUT_DEVICE before, or null
        int result;
        const char* printed;
        const char* said;
        const char* output;  // MURMEX_AUDIO_OUT_DEVICE after
        const char* input;   // MURMEX_AUDIO_IN_DEVICE after
    };
    const char* const kAll =
        "Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from the PulseAudio server:\n"
        "  Null Output  (null, the default)\n"
        "  Null Output  (null.2)\n"
        "Input devices (--input NAME, MURMEX_AUDIO_IN_DEVICE), from the PulseAudio server:\n"
        "  Monitor of Null Output  (null.monitor, the default, a monitor of an output)\n"
        "  Monitor of Null Output  (null.2.monitor, a monitor of an output)\n";
    const char* const kOutputs =
        "Output devices (--output NAME, MURMEX_AUDIO_OUT_DEVICE), from the PulseAudio server:\n"
        "  Null Output  (null, the default)\n"
        "  Null Output  (null.2)\n";
    const Case cases[] = {
        {true, {"murmex", "--list-devices"}, nullptr, 0, kAll, "", "<unset>", "<unset>"},
        {false, {"murplay", "--list-devices"}, nullptr, 0, kOutputs, "", "<unset>", "<unset>"},
        {false, {"murplay", "--output", "null.2", "a.mur"}, nullptr, -1, "", "", "null.2", "<unset>"},
        {false, {"murplay", "--output=null", "a.mur"}, nullptr, -1, "", "", "null", "<unset>"},
        {false, {"murplay", "--output", "Null Output (2)"}, nullptr, -1, "", "", "null.2", "<unset>"},
        {false, {"murplay", "--output", "null.2"}, "null", -1, "", "", "null.2", "<unset>"},  // the option wins
        {true, {"murmex", "--input", "null.2.monitor"}, nullptr, -1, "", "", "<unset>", "null.2.monitor"},
        {true, {"murmex", "--input", "null.2.monitor", "--output", "null"}, nullptr, -1, "", "", "null",
         "null.2.monitor"},
        {false, {"murplay", "--output", "Null Output"}, nullptr, 2, "",
         "murplay: more than one sound output device is described as \"Null Output\": name one of them (null, "
         "null.2)\n",
         "<unset>", "<unset>"},
        {true, {"murmex", "--input", "Monitor of Null Output"}, nullptr, 2, "",
         "murmex: more than one sound input device is described as \"Monitor of Null Output\": name one of them "
         "(null.monitor, null.2.monitor)\n",
         "<unset>", "<unset>"},
        {false, {"murplay", "--output", "null.monitor"}, nullptr, 2, "",
         "murplay: no sound output device is named \"null.monitor\" (murplay --list-devices lists them)\n", "<unset>",
         "<unset>"},
        {false, {"murplay", "--output"}, nullptr, 2, "",
         "murplay: --output needs a device's name (murplay --list-devices lists them)\n", "<unset>", "<unset>"},
        {false, {"murplay", "--input", "null.monitor"}, nullptr, 2, "",
         "murplay: --input is murmex's: murplay only plays (murplay --help lists what it takes)\n", "<unset>",
         "<unset>"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 13);
    for (const Case& c : cases) {
        std::string label;
        for (const char* a : c.argv) label += std::string(" ") + a;
        unsetenv("MURMEX_AUDIO_IN_DEVICE");
        if (c.before)
            setenv("MURMEX_AUDIO_OUT_DEVICE", c.before, 1);
        else
            unsetenv("MURMEX_AUDIO_OUT_DEVICE");
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        std::vector<std::string> args;
        int result = desktop::takeOptions(c.editor ? kEditor : kPlayer, int(c.argv.size()), c.argv.data(), args,
                                          out, err);
        EXPECT_EQ(result, c.result) << label;
        EXPECT_EQ(captured(out), c.printed) << label;
        EXPECT_EQ(captured(err), c.said) << label;
        if (result < 0) {
            EXPECT_EQ(environmentOf("MURMEX_AUDIO_OUT_DEVICE"), c.output) << label;
            EXPECT_EQ(environmentOf("MURMEX_AUDIO_IN_DEVICE"), c.input) << label;
        }
    }
}

// murplay --output null.2 plays into null.2, not the default sink: its
// stream is there while it plays.
TEST_F(SoundServerDevices, MurplayPlaysIntoTheOutputNamed) {
    const std::string murplay =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "murplay").string();
    // Three seconds of a square wave.
    std::string mur(86, '\0');
    mur.replace(0, 4, "Tone");
    mur[80] = char(0x10), mur[81] = char(0x0E);
    const int count = 3 * 3600;
    for (int i = 0; i < 4; ++i) mur[size_t(82 + i)] = char(uint32_t(count) >> (8 * i));
    for (int i = 0; i < count; ++i) mur += char(i % 2 ? 0xF0 : 0x0F);
    const std::string file = scratch + "/tone.mur";
    std::ofstream(file, std::ios::binary) << mur;
    const std::string sinks = scratch + "/sinks", inputs = scratch + "/inputs";
    ASSERT_EQ(std::system(("pactl list short sinks >" + sinks).c_str()), 0);
    pid_t player = pulsetest::spawn({murplay, "--output", "null.2", file});
    ASSERT_GT(player, 0);
    std::string sinkOfStream;
    for (int i = 0; i < 250 && sinkOfStream.empty(); ++i) {
        if (std::system(("pactl list short sink-inputs | cut -f2 >" + inputs).c_str()) != 0) break;
        std::ifstream(inputs) >> sinkOfStream;
        if (sinkOfStream.empty()) usleep(20000);
    }
    int status = 0;
    waitpid(player, &status, 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
    // The index of null.2 among the sinks.
    std::string index, line;
    std::ifstream listed(sinks);
    while (std::getline(listed, line)) {
        size_t tab = line.find('\t'), next = line.find('\t', tab + 1);
        if (line.substr(tab + 1, next - tab - 1) == "null.2") index = line.substr(0, tab);
    }
    ASSERT_FALSE(index.empty());
    EXPECT_EQ(sinkOfStream, index) << "the stream went to another sink";
}

// The input named is what records: murmex --input null.2.monitor records
// what null.2 plays, not the default source.
TEST_F(SoundServerDevices, TheInputNamedIsTheOneThatRecords) {
    std::vector<const char*> argv{"murmex", "--input", "null.2.monitor"};
    std::vector<std::string> args;
    ASSERT_EQ(desktop::takeOptions(kEditor, int(argv.size()), argv.data(), args), -1);
    const std::string sources = scratch + "/sources", outputs = scratch + "/outputs";
    ASSERT_EQ(std::system(("pactl list short sources >" + sources).c_str()), 0);
    std::string index, line;
    std::ifstream listed(sources);
    while (std::getline(listed, line)) {
        size_t tab = line.find('\t'), next = line.find('\t', tab + 1);
        if (line.substr(tab + 1, next - tab - 1) == "null.2.monitor") index = line.substr(0, tab);
    }
    ASSERT_FALSE(index.empty());
    ASSERT_TRUE(desktop::openSoundDriver(nullptr));
    // A second of recording, while the server is asked where it records from.
    std::thread recorder([] {
        pc::Registers regs;
        regs.ah = 0x01, regs.al = 0x00, regs.bx = 166, regs.cx = 3600, regs.ds = 0x3000, regs.si = 0;
        desktop::soundDriverInterrupt(regs);
    });
    std::string sourceOfStream;
    for (int i = 0; i < 250 && sourceOfStream.empty(); ++i) {
        if (std::system(("pactl list short source-outputs | cut -f2 >" + outputs).c_str()) != 0) break;
        std::ifstream(outputs) >> sourceOfStream;
        if (sourceOfStream.empty()) usleep(20000);
    }
    recorder.join();
    desktop::closeSoundDriver();
    EXPECT_EQ(sourceOfStream, index) << "the recording came from another source";
}
