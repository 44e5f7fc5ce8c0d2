// murconv's command line read by calling it (conv/options.h), the kind of
// standard input told from its first bytes, and the jobs planned from the
// command line (conv/jobs.h): what each gives, and each message word for
// word with its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "conv/jobs.h"
#include "conv/options.h"
#include "files/formats.h"
#include "tests/scratch.h"

namespace {

using namespace murconv;

// Reads `args` as the words after "murconv", from a copy that getopt may permute.
EarlyExit read(const std::vector<std::string>& args, CommandLine& line) {
    // The words are all in place before any pointer is taken below: a later insertion could move
    // the strings and leave those pointers dangling. They die when this function returns, so
    // whatever a test reads from `line` afterwards must not point into them.
    std::vector<std::string> words = {"murconv"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    // argv ends in a null pointer, as main's does, but the count passed on leaves it out: {"-q"}
    // gives a count of 2 and three pointers.
    argv.push_back(nullptr);
    return readCommandLine(int(words.size()), argv.data(), line);
}

// Builds the complete stderr line for a mistake in the command line, line feed included, so that
// tests can compare with equality. Failures that are not such mistakes, like a missing output
// directory with status 1, carry no hint about --help and are spelled out in their rows.
std::string wrong(const std::string& message) { return "murconv: " + message + " (murconv --help lists the options)\n"; }

// `option` holds the long name and the value as typed, even where the row gives the short form: -r
// 5 is expected as "--rate 5: must be a whole number from 1000 to 20000". An empty value leaves
// the space after the name, hence "--rate " in its row.
std::string wrongNumber(const std::string& option, int least, int most) {
    return wrong(option + ": must be a whole number from " + std::to_string(least) + " to " + std::to_string(most));
}

// The number of workers expected when -j is not given. hardware_concurrency may return 0 when it
// cannot tell, and the max turns that into 1.
const int kCores = int(std::max(1u, std::thread::hardware_concurrency()));

// Runs readCommandLine on command lines that must end the run at once, either with help or version
// on standard output and status 0, or with one message on standard error and status 2. The rows
// are read one after another in one process, so nothing getopt keeps from one row may affect the
// next.
TEST(MurconvOptions, WrongOnesAndHelpEndTheRunWithTheirMessage) {
    const std::string help = "Usage: murconv [OPTION]... IN [OUT]\n";
    const std::string version = std::string("murconv (murmex) ") + MURMEX_VERSION + "\n";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;  // what standard output starts with
        std::string err;  // standard error, whole
    };
    // Some rows fix which of two outcomes wins. The options count from left to right: --help
    // before -r 5 gives the help, after it the complaint about the speed. A wrong --to is reported
    // ahead of a missing IN.
    const Case cases[] = {
        // name                           args                                  status  stdout   stderr
        {"--help",                        {"--help"},                               0, help, ""},
        {"-h among operands",             {"a.wav", "-h", "A.MUR"},                 0, help, ""},
        {"--version",                     {"--version"},                            0, version, ""},
        {"--help before a wrong option",  {"--help", "-r", "5"},                    0, help, ""},
        {"a wrong option before --help",  {"-r", "5", "--help"},                    2, "", wrongNumber("--rate 5", 1000, 20000)},
        {"a speed below the form's",      {"-r", "999", "a.wav"},                   2, "", wrongNumber("--rate 999", 1000, 20000)},
        {"a speed above it",              {"--rate=20001", "a.wav"},                2, "", wrongNumber("--rate 20001", 1000, 20000)},
        {"a speed that is no number",     {"--rate", "36OO", "a.wav"},              2, "", wrongNumber("--rate 36OO", 1000, 20000)},
        {"an empty speed",                {"--rate=", "a.wav"},                     2, "", wrongNumber("--rate ", 1000, 20000)},
        {"a start sensitivity of 0",      {"--start-sensitivity", "0", "a.wav"},    2, "", wrongNumber("--start-sensitivity 0", 1, 9)},
        {"an end sensitivity of 10",      {"--end-sensitivity=10", "a.wav"},        2, "", wrongNumber("--end-sensitivity 10", 1, 9)},
        {"a sample rate too low",         {"-s", "7999", "a.wav"},                  2, "", wrongNumber("--samplerate 7999", 8000, 192000)},
        {"no jobs",                       {"-j", "0", "a.wav"},                     2, "", wrongNumber("--jobs 0", 1, 256)},
        {"too many jobs",                 {"--jobs=257", "a.wav"},                  2, "", wrongNumber("--jobs 257", 1, 256)},
        {"a description of 79",           {"-d", std::string(79, 'x'), "a.wav"},    2, "", wrong("--description: 79 characters, at most 78 fit")},
        {"a character the PC lacks",      {"-d", "5 \xE2\x82\xAC", "a.wav"},        2, "", wrong("--description: the character U+20AC is not in the PC's character set")},
        {"a description not UTF-8",       {"-d", "\xFF", "a.wav"},                  2, "", wrong("--description: not UTF-8 text")},
        {"a short option without value",  {"a.wav", "-r"},                          2, "", wrong("option -r needs a value")},
        {"a long option without value",   {"a.wav", "--output"},                    2, "", wrong("option --output needs a value")},
        {"an unknown long option",        {"--speed", "3600", "a.wav"},             2, "", wrong("unknown option --speed")},
        {"an unknown short option",       {"-x", "a.wav"},                          2, "", wrong("unknown option -x")},
        {"a kind out that is no kind",    {"--to", "ogg", "a.wav"},                 2, "", wrong("--to ogg: the kinds out are mur, bin, wav and flac")},
        {"audio as the kind out",         {"--to=audio", "a.wav"},                  2, "", wrong("--to audio: the kinds out are mur, bin, wav and flac")},
        {"a kind in that is out only",    {"--from", "wav", "-"},                   2, "", wrong("--from wav: the kinds in are audio, mur and bin")},
        {"no IN",                         {},                                       2, "", wrong("IN is needed")},
        {"options but no IN",             {"-q", "--find"},                         2, "", wrong("IN is needed")},
        {"a wrong kind before no IN",     {"--to", "ogg"},                          2, "", wrong("--to ogg: the kinds out are mur, bin, wav and flac")},
    };
    // Holds the number of rows, so that one dropped or added by accident stops the build. Change
    // the number together with the table; the other tables with such a line work the same way.
    static_assert(sizeof cases / sizeof cases[0] == 27);
    for (const Case& c : cases) {
        CommandLine line;
        EarlyExit e = read(c.args, line);
        EXPECT_TRUE(e.ends) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        // Compares only as much as the row gives, since the help is long. substr stops at the end
        // of a shorter text, so a cut-off output fails the comparison instead of throwing.
        EXPECT_EQ(e.out.substr(0, c.out.size()), c.out) << c.name;
        // Needed for the rows that expect no output: their empty prefix matches anything in the
        // line above, so only this check notices text that should not be there.
        EXPECT_EQ(e.out.empty(), c.out.empty()) << c.name;
        EXPECT_EQ(e.err, c.err) << c.name;
    }
}

// The whole help, as the manual page's synopsis and the end of the text
// give it: nothing cut off.
TEST(MurconvOptions, HelpIsTheWholeText) {
    CommandLine line;
    EarlyExit e = read({"--help"}, line);
    ASSERT_TRUE(e.ends);
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // the usage line.
    EXPECT_EQ(e.out.rfind("Usage: murconv [OPTION]... IN [OUT]\n", 0), 0u);
    const std::string end = "See murconv(1) and docs/behaviour.md.\n";
    // Must stop the test on failure: with a text shorter than `end`, the unsigned subtraction
    // below would wrap round and substr would throw.
    ASSERT_GE(e.out.size(), end.size());
    EXPECT_EQ(e.out.substr(e.out.size() - end.size()), end);
}

// Compares two command lines field by field and puts the name of the first field that differs into
// `differs`, which stays untouched when they are equal. A field added to CommandLine goes
// unnoticed by the tests until it has a row here.
bool sameLine(const CommandLine& a, const CommandLine& b, std::string& differs) {
    struct Field {
        const char* name;
        bool same;
    };
    // A value and the flag that says it was given share a row where they belong together. `to` is
    // compared only when it was given, so its value without --to does not matter; `from` is
    // compared even when it was not given, so there its default counts too.
    const Field fields[] = {
        {"rate", a.options.bytesPerSecond == b.options.bytesPerSecond},
        {"find", a.options.find == b.options.find},
        {"start sensitivity", a.options.startSensitivity == b.options.startSensitivity},
        {"end sensitivity", a.options.endSensitivity == b.options.endSensitivity},
        {"description given", a.options.hasDescription == b.options.hasDescription},
        {"description", a.options.description == b.options.description},
        {"sample rate", a.options.sampleRate == b.options.sampleRate},
        {"force", a.force == b.force},
        {"quiet", a.quiet == b.quiet},
        {"output", a.output == b.output && a.haveOutput == b.haveOutput},
        {"output is a directory", a.outputIsDirectory == b.outputIsDirectory},
        {"workers", a.workers == b.workers},
        {"to", a.haveTo == b.haveTo && (!a.haveTo || a.to == b.to)},
        {"from", a.haveFrom == b.haveFrom && a.from == b.from},
        {"operands", a.operands == b.operands},
    };
    for (const Field& f : fields)
        if (!f.same) {
            differs = f.name;
            return false;
        }
    return true;
}

// Checks command lines that must be accepted. The expected result starts as a default CommandLine,
// and the row's function changes just what its arguments should change, so an option that also
// touches some other compared field fails the test.
TEST(MurconvOptions, RightOnesGiveTheCommandLineToRun) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // on their argument alone.
        void (*differs)(CommandLine&);  // what differs from the defaults
    };
    const Case cases[] = {
        {"an IN alone", {"a.wav"}, [](CommandLine& l) { l.operands = {"a.wav"}; }},
        {"every option",
         {"-r", "5000", "--find", "--start-sensitivity=3", "--end-sensitivity", "7", "-d", "Hi", "-s", "8000", "-o",
          "OUT.BIN", "-t", "bin", "--from", "mur", "-j", "4", "-f", "-q", "-"},
         [](CommandLine& l) {
             l.options.bytesPerSecond = 5000, l.options.find = true, l.options.startSensitivity = 3;
             l.options.endSensitivity = 7, l.options.hasDescription = true, l.options.description = "Hi";
             l.options.sampleRate = 8000, l.output = "OUT.BIN", l.haveOutput = true, l.workers = 4;
             l.haveTo = true, l.to = Kind::Bin, l.haveFrom = true, l.from = Kind::Mur;
             l.force = true, l.quiet = true, l.operands = {"-"};
         }},
        {"the form's limits",
         {"-r", "1000", "-s", "192000", "-j", "256", "--start-sensitivity=9", "--end-sensitivity=1", "a.wav"},
         [](CommandLine& l) {
             // These values lie on the edges of the accepted ranges. One step further is refused
             // in the table of wrong options: 999 for the speed and 257 for the jobs.
             l.options.bytesPerSecond = 1000, l.options.sampleRate = 192000, l.workers = 256;
             l.options.startSensitivity = 9, l.options.endSensitivity = 1, l.operands = {"a.wav"};
         }},
        {"options among the operands", {"a.wav", "-q", "b.wav", "--force"},
         [](CommandLine& l) { l.quiet = true, l.force = true, l.operands = {"a.wav", "b.wav"}; }},
        {"short options together", {"-fq", "a.wav"},
         [](CommandLine& l) { l.quiet = true, l.force = true, l.operands = {"a.wav"}; }},
        {"-- ends the options", {"--", "-q", "--help"}, [](CommandLine& l) { l.operands = {"-q", "--help"}; }},
        {"the last of an option given twice", {"-r", "2000", "--rate=3000", "a.wav"},
         [](CommandLine& l) { l.options.bytesPerSecond = 3000, l.operands = {"a.wav"}; }},
        {"a directory to convert into", {"--output-directory", "d", "a.wav", "b.wav"},
         [](CommandLine& l) {
             // --output-directory fills the same `output` as -o and sets outputIsDirectory as
             // well. With -o the flag stays false, as the row with every option shows, and whether
             // the name is a directory is left to the planning of the jobs.
             l.output = "d", l.haveOutput = true, l.outputIsDirectory = true, l.operands = {"a.wav", "b.wav"};
         }},
        {"a description in code page 437", {"--description=caf\xC3\xA9", "a.wav"},
         [](CommandLine& l) {
             // The two UTF-8 bytes C3 A9 become the single byte 82h, é in code page 437, so the
             // five bytes typed are stored as four characters.
             l.options.hasDescription = true, l.options.description = "caf\x82", l.operands = {"a.wav"};
         }},
        {"an empty description", {"-d", "", "a.wav"},
         [](CommandLine& l) { l.options.hasDescription = true, l.operands = {"a.wav"}; }},
        {"audio as the kind in", {"--from=audio", "-", "A.MUR"},
         [](CommandLine& l) { l.haveFrom = true, l.from = Kind::Audio, l.operands = {"-", "A.MUR"}; }},
        {"flac out", {"--to", "flac", "A.MUR"},
         [](CommandLine& l) { l.haveTo = true, l.to = Kind::Flac, l.operands = {"A.MUR"}; }},
    };
    static_assert(sizeof cases / sizeof cases[0] == 12);
    for (const Case& c : cases) {
        CommandLine expected;
        // Set here because it depends on the machine, and before the row's function runs, so that
        // rows with -j can still overwrite it. The other way round, "-j 4" would be expected to
        // give kCores.
        expected.workers = kCores;
        c.differs(expected);
        CommandLine line;
        EarlyExit e = read(c.args, line);
        EXPECT_FALSE(e.ends) << c.name << ": " << e.err;
        std::string differs;
        EXPECT_TRUE(sameLine(line, expected, differs)) << c.name << ": " << differs;
    }
}

// ---- Standard input's kind ----

std::vector<uint8_t> murBytes(const char* description, int16_t bytesPerSecond, int32_t count, size_t held) {
    // Builds an 86-byte .MUR header followed by `held` sample bytes. `count` is only what the
    // header claims, so a row can promise more or fewer bytes than are there. The zeroed header
    // also supplies the byte that ends the description.
    MurHeader h{};
    // Copies at most one byte less than the field holds, so the last byte stays 0 and even a
    // description that is too long comes out ended.
    std::strncpy(h.description, description, sizeof h.description - 1);
    setMurBytesPerSecond(h, bytesPerSecond);
    setMurByteCount(h, count);
    std::vector<uint8_t> v(reinterpret_cast<uint8_t*>(&h), reinterpret_cast<uint8_t*>(&h) + sizeof h);
    v.resize(v.size() + held, 0x55);
    return v;
}

// Builds an 11-byte .BIN header and `held` sample bytes. The length at byte 5 counts everything
// after the first 7 bytes: the TimingValue, the count word and the samples. So 100 samples give 4
// + 100 = 104, and a whole file of 7 + 104 = 111 bytes. Both numbers are parameters so that a row
// can make them disagree.
std::vector<uint8_t> binBytes(uint16_t loadLength, uint16_t countWord, size_t held) {
    // The word at byte 7 is the TimingValue, A6h = 166, which is 597600 / 166 = 3600 bytes a
    // second. The zeros at bytes 5 and 9 are overwritten just below.
    std::vector<uint8_t> v = {kBloadId, 0x00, 0x10, 0x00, 0x00, 0, 0, 0xA6, 0x00, 0, 0};
    writeLe16(&v[5], loadLength);
    writeLe16(&v[9], countWord);
    v.resize(v.size() + held, 0x55);
    return v;
}

// Takes a std::string, which knows its length, so zero bytes inside the text are kept; the row
// with the unended description needs that for the end of its count.
std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Works on its own copy of the bytes. A size above the present one would lengthen it with zeros,
// but the rows only shorten or keep it.
std::vector<uint8_t> cutBytes(std::vector<uint8_t> v, size_t size) {
    v.resize(size);
    return v;
}

// Gives sniffedKind the first bytes of an input together with its total size, and checks both
// whether a kind is told and which one. The two are separate arguments, so a row may claim 186
// bytes while supplying only the header.
TEST(MurconvStandardInput, KindIsToldFromTheFirstBytes) {
    // Passed as the size of an input whose length cannot be known beforehand, such as a pipe.
    constexpr int64_t kUnknown = -1;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int64_t sizeBytes;
        bool told;
        // Looked at only when `told` is true; in the other rows Audio is just a filler.
        Kind kind;
    };
    // The .MUR rows circle the header's count of 100. With 86 + 100 = 186 bytes the file is told,
    // with 185 it still is, as a short one, and with 187 it is not. On a pipe the bytes at hand
    // decide instead: 100 after the header pass, 101 do not. A short file whose 80 bytes of text
    // have no ending zero is not told either.
    const Case cases[] = {
        // name                                  first bytes                         size      told   kind
        {"a WAV file",                           bytesOf("RIFF....WAVEfmt "),  44,       true,  Kind::Audio},
        {"an Ogg file from a pipe",              bytesOf("OggS and so on"),           kUnknown, true, Kind::Audio},
        {"a .BIN file",                          binBytes(104, 100, 100),             111,     true,  Kind::Bin},
        {"a .BIN file from a pipe",              binBytes(104, 100, 5),               kUnknown, true, Kind::Bin},
        {"a BLOAD id whose counts differ",       binBytes(104, 99, 100),              111,     false, Kind::Audio},
        {"a BLOAD header cut short",             cutBytes(binBytes(104, 100, 0), 10), 10,      false, Kind::Audio},
        {"a .MUR file",                          murBytes("Said", 3600, 100, 0),      186,     true,  Kind::Mur},
        {"a .MUR file and more",                 murBytes("Said", 3600, 100, 0),      187,     false, Kind::Audio},
        {"a .MUR file cut short",                murBytes("Said", 3600, 100, 0),      185,     true,  Kind::Mur},
        {"a .MUR file cut short, text unended",  cutBytes(bytesOf(std::string(80, 'x') + "\x10\x0e\x64" + std::string(3, '\0')), 86), 86, false, Kind::Audio},
        {"a .MUR file from a pipe",              murBytes("Said", 3600, 100, 100),    kUnknown, true, Kind::Mur},
        {"a pipe of more than a .MUR counts",    murBytes("Said", 3600, 100, 101),    kUnknown, false, Kind::Audio},
        {"a .MUR file of no speed",              murBytes("Said", 0, 100, 0),         186,     false, Kind::Audio},
        {"a .MUR header counting below 0",       murBytes("Said", 3600, -1, 0),       86,      false, Kind::Audio},
        {"a .MUR header cut short",              cutBytes(murBytes("", 3600, 0, 0), 85), 85,   false, Kind::Audio},
        {"a .MUR file whose text starts ID3",    murBytes("ID3 take", 3600, 10, 10),  96,      true,  Kind::Mur},
        {"an ID3 tag before no header",          bytesOf("ID3\x04 and the rest"),     20,      false, Kind::Audio},
        {"nothing",                              {},                                  0,       false, Kind::Audio},
    };
    static_assert(sizeof cases / sizeof cases[0] == 18);
    for (const Case& c : cases) {
        Kind kind = Kind::Wav;  // a kind it never gives: unchanged when nothing is told
        EXPECT_EQ(sniffedKind(c.bytes, c.sizeBytes, kind), c.told) << c.name;
        // When nothing is told, this checks that the caller's variable was left alone. The kinds
        // are compared as int so that a failure prints numbers.
        EXPECT_EQ(int(kind), int(c.told ? c.kind : Kind::Wav)) << c.name;
    }
}

// ---- Which file goes where ----

// "@" in a case stands for the scratch directory.
std::string at(const std::string& text, const std::string& dir) {
    // Builds a new string and never rescans what it has inserted, so a scratch path that itself
    // contains "@" does no harm. With the directory /tmp/s, "@/d/A.MUR" becomes "/tmp/s/d/A.MUR".
    std::string out;
    for (char c : text) out += c == '@' ? dir : std::string(1, c);
    return out;
}

// Gives each test a fresh scratch directory with an existing directory "d" and an existing plain
// file "file" in it. Rows use these for outputs that are there, and "@/none" for one that is not,
// so nothing may be created under that name.
class MurconvJobs : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeScratchDirectory();
        // Ends SetUp on failure. Going on with an empty `dir` would make the next lines create
        // "/d" and "/file" at the root of the file system.
        ASSERT_FALSE(dir.empty());
        std::filesystem::create_directory(dir + "/d");
        writeFile(dir + "/file", {1});
    }
    void TearDown() override {
        // Passing an error code keeps remove_all from throwing, so a failed clean-up does not fail
        // the test.
        std::error_code ignored;
        // GoogleTest calls TearDown even after a fatal failure in SetUp, so `dir` can still be
        // empty here.
        if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
    }
    std::string dir;
};

// Takes each command line through both stages, reading and then planning, and compares the planned
// jobs or the message that refuses them.
TEST_F(MurconvJobs, EachFileGoesWhereTheCommandLineSays) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Kind from;  // standard input's
        int status;  // 0: the jobs are planned
        std::string err;
        // Stays empty in the rows that fail, where the planned jobs are not looked at.
        std::vector<Job> jobs;
    };
    const Kind audio = Kind::Audio, mur = Kind::Mur, bin = Kind::Bin, wav = Kind::Wav, flac = Kind::Flac;
    // The fixture creates none of the inputs; the plans follow from their names. When a.wav and
    // sub/a.flac both go into "d", both would become A.MUR, so the second gets A~1.MUR. The status
    // depends on the form of the command line: a missing "@/none/" for one IN is a wrong command
    // line, 2, while "@/none" for several INs, or given to --output-directory, is a failure, 1.
    const Case cases[] = {
        {"IN and OUT", {"a.wav", "B.MUR"}, audio, 0, "", {{"a.wav", "B.MUR", audio, mur}}},
        {"OUT's extension in any case", {"HELLO.MUR", "x.FLAC"}, audio, 0, "", {{"HELLO.MUR", "x.FLAC", mur, flac}}},
        {"--to over OUT's extension", {"--to", "mur", "A.BIN", "out.whatever"}, audio, 0, "",
         {{"A.BIN", "out.whatever", bin, mur}}},
        {"audio beside itself", {"hello.wav"}, audio, 0, "", {{"hello.wav", "HELLO.MUR", audio, mur}}},
        {"a .MUR file beside itself", {"@/HELLO.MUR"}, audio, 0, "", {{"@/HELLO.MUR", "@/HELLO.wav", mur, wav}}},
        {"an 8.3 name made of a long one", {"@/d/my take 2.wav"}, audio, 0, "",
         {{"@/d/my take 2.wav", "@/d/MYTAKE2.MUR", audio, mur}}},
        {"several beside themselves", {"a.wav", "sub/b.ogg", "C.BIN"}, audio, 0, "",
         {{"a.wav", "A.MUR", audio, mur}, {"sub/b.ogg", "sub/B.MUR", audio, mur}, {"C.BIN", "C.wav", bin, wav}}},
        {"into a directory, names kept apart", {"-o", "@/d", "a.wav", "sub/a.flac", "B.MUR"}, audio, 0, "",
         {{"a.wav", "@/d/A.MUR", audio, mur}, {"sub/a.flac", "@/d/A~1.MUR", audio, mur},
          {"B.MUR", "@/d/B.wav", mur, wav}}},
        {"one IN into a directory", {"-o", "@/d", "a.wav"}, audio, 0, "", {{"a.wav", "@/d/A.MUR", audio, mur}}},
        {"--to into a directory", {"-t", "bin", "-o", "@/d", "a.wav", "B.MUR"}, audio, 0, "",
         {{"a.wav", "@/d/A.BIN", audio, bin}, {"B.MUR", "@/d/B.BIN", mur, bin}}},
        {"one IN into a file", {"-o", "@/out.MUR", "a.wav"}, audio, 0, "", {{"a.wav", "@/out.MUR", audio, mur}}},
        {"standard input of a kind told", {"-", "X.MUR"}, bin, 0, "", {{"-", "X.MUR", bin, mur}}},
        {"standard input into a file", {"-o", "x.wav", "-"}, mur, 0, "", {{"-", "x.wav", mur, wav}}},
        {"a file out of no kind", {"a.wav", "A.XYZ"}, audio, 2, 
         wrong("A.XYZ: the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to)"), {}},
        {"audio to audio", {"a.wav", "a.flac"}, audio, 2,
         wrong("a.wav and a.flac are both audio; murconv turns audio into .MUR or .BIN"), {}},
        {"standard input's audio to audio", {"-", "x.wav"}, audio, 2,
         wrong("standard input and x.wav are both audio; murconv turns audio into .MUR or .BIN"), {}},
        {"OUT a directory", {"a.wav", "@/d"}, audio, 2, wrong("@/d: a directory (-o @/d converts into it)"), {}},
        {"-o a directory that is not there", {"-o", "@/none/", "a.wav"}, audio, 2, wrong("@/none/: no such directory"),
         {}},
        {"-o an empty name", {"-o", "", "a.wav"}, audio, 2,
         wrong(": the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to)"), {}},
        {"-o a file for several INs", {"-o", "@/file", "a.wav", "b.wav"}, audio, 1, "murconv: @/file: not a directory\n",
         {}},
        {"-o nothing for several INs", {"-o", "@/none", "a.wav", "b.wav"}, audio, 1,
         "murconv: @/none: no such directory\n", {}},
        {"--output-directory of nothing", {"--output-directory", "@/none", "a.wav"}, audio, 1,
         "murconv: @/none: no such directory\n", {}},
        {"standard input named after itself", {"-o", "@/d", "a.wav", "-"}, mur, 2,
         wrong("- (standard input) has no name to be named after; give OUT or -o FILE"), {}},
    };
    static_assert(sizeof cases / sizeof cases[0] == 23);
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(at(a, dir));
        CommandLine line;
        // Reading must succeed in every row, so that a message checked below can only come from
        // planJobs and not from a command line that was refused earlier.
        ASSERT_FALSE(read(args, line).ends) << c.name;
        std::vector<Job> jobs;
        // `from` matters only for "-". Rows with named files pass audio throughout, and HELLO.MUR
        // must still be planned as a .MUR input, so a kind taken from the wrong place shows up.
        EarlyExit e = planJobs(line, c.from, jobs);
        EXPECT_EQ(e.ends, c.status != 0) << c.name;
        EXPECT_EQ(e.status, c.status) << c.name;
        // The expected text gets the same replacement as the arguments, because the messages
        // repeat the path as it was given.
        EXPECT_EQ(e.err, at(c.err, dir)) << c.name;
        if (c.status != 0) continue;
        // Must stop the test on failure, because the loop below indexes both lists with the same
        // `i`. Their order is checked as well: the jobs have to follow the order of the operands.
        ASSERT_EQ(jobs.size(), c.jobs.size()) << c.name;
        for (size_t i = 0; i < jobs.size(); ++i) {
            EXPECT_EQ(jobs[i].in, at(c.jobs[i].in, dir)) << c.name << ": job " << i;
            EXPECT_EQ(jobs[i].out, at(c.jobs[i].out, dir)) << c.name << ": job " << i;
            EXPECT_EQ(int(jobs[i].inKind), int(c.jobs[i].inKind)) << c.name << ": job " << i;
            EXPECT_EQ(int(jobs[i].outKind), int(c.jobs[i].outKind)) << c.name << ": job " << i;
        }
    }
}

}  // namespace
