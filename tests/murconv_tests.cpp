// murconv as its users run it (the program beside this test, with files in a
// scratch directory), and beside the editor: the bytes it writes are the
// ones Record, F and Save give on the test machine through the host sound
// driver's WAV backend, and its audio is the audio murplay plays.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "conv/convert.h"
#include "conv/recording.h"
#include "conv/text.h"
#include "conv/wav_stream.h"
#include "desktop/sound/driver.h"
#include "editor/file_commands.h"
#include "editor/sound_commands.h"
#include "editor/state.h"
#include "files/formats.h"
#include "pc/keyboard.h"
#include "pc/sound_call.h"
#include "pc/startup.h"
#include "sound/driver.h"
#include "tests/finder_corpus.h"
#include "tests/machine.h"
#include "tests/sound_signals.h"
#include "tests/scratch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace soundsignals;

fs::path programBeside(const char* name) {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / name;
}

// ---- Running the programs ----

struct Ran {
    int exitCode = -1;
    std::string errors;  // what it wrote on stderr
};

// Where a run's stderr goes, beside the scratch directory's files.
fs::path errorsFile;

// Stands for a closed standard output.
const std::string kClosed = "(closed)";
// Before a file name for stdin: its bytes through a pipe (at most 64 KiB,
// what a pipe holds), which ends with them.
const std::string kPiped = "(piped)";

// Runs `args` in `dir` with stdin and stdout from and to files ("" for
// /dev/null, kPiped + a file for stdin through a pipe, kClosed for a closed stdout), as user `uid` when it is not -1. `limitBytes` caps the size
// of the files it writes.
Ran run(const std::vector<std::string>& args, const fs::path& dir, const std::string& in = "",
        const std::string& out = "", int uid = -1, long limitBytes = -1) {
    const fs::path errPath = errorsFile;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        int i = -1;
        if (in.rfind(kPiped, 0) == 0) {
            std::ifstream f(in.substr(kPiped.size()), std::ios::binary);
            const std::string bytes(std::istreambuf_iterator<char>(f), {});
            int fds[2];
            if (bytes.size() > 65536 || pipe(fds) != 0 || write(fds[1], bytes.data(), bytes.size()) != ssize_t(bytes.size()))
                _exit(127);
            close(fds[1]);
            i = fds[0];
        } else {
            i = open(in.empty() ? "/dev/null" : in.c_str(), O_RDONLY);
        }
        int o = open(out.empty() || out == kClosed ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (i < 0 || o < 0 || e < 0) _exit(127);
        dup2(i, 0), dup2(o, 1), dup2(e, 2);
        if (out == kClosed) close(1);
        if (limitBytes >= 0) {
            rlimit r{rlim_t(limitBytes), rlim_t(limitBytes)};
            setrlimit(RLIMIT_FSIZE, &r);
        }
        if (uid >= 0 && (setgid(gid_t(uid)) != 0 || setuid(uid_t(uid)) != 0)) _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execve(argv[0], argv.data(), environ);
        _exit(127);
    }
    Ran r;
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream f(errPath);
    r.errors.assign(std::istreambuf_iterator<char>(f), {});
    fs::remove(errPath);
    return r;
}

std::vector<uint8_t> bytesOf(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void writeBytes(const fs::path& p, const std::vector<uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The files in `dir`, the test's own bookkeeping left out.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

struct Header {
    int16_t bytesPerSecond;
    int32_t count;
    std::vector<uint8_t> samples;
};
Header murOf(const fs::path& p) {
    std::vector<uint8_t> f = bytesOf(p);
    if (f.size() < 86) return {0, -1, {}};
    return {int16_t(readLe16(&f[80])), int32_t(readLe32(&f[82])), std::vector<uint8_t>(f.begin() + 86, f.end())};
}

// ---- The inputs ----

constexpr int kRate = 22050;

// A second of a word-like sound: quiet, 0.5 s of a vowel-like buzz with a
// rising and falling level, quiet (22050 frames, exactly one second).
std::vector<float> buzzSecond() {
    std::vector<float> v(kRate, 0.0f);
    for (int i = kRate / 4; i < 3 * kRate / 4; ++i) {
        double t = double(i - kRate / 4) / (kRate / 2);
        double level = 0.6 * std::sin(M_PI * t);
        double buzz = std::sin(2 * M_PI * 180 * i / kRate) + 0.5 * std::sin(2 * M_PI * 720 * i / kRate);
        v[size_t(i)] = float(level * buzz);
    }
    return v;
}

class Murconv : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = makeScratchDirectory();
        ASSERT_FALSE(dir.empty());
        errorsFile = dir / ".stderr";
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        });
        program = programBeside("murconv").string();
        Audio buzz{buzzSecond(), kRate};
        Audio two{buzz.samples, kRate};
        two.samples.insert(two.samples.end(), buzz.samples.begin(), buzz.samples.end());
        Audio silence{std::vector<float>(kRate, 0.0f), kRate};
        Audio longer{std::vector<float>(size_t(20 * kRate), 0.0f), kRate};
        writeWav((dir / "mono.wav").string(), buzz, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeWav((dir / "stereo.wav").string(), buzz, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
        writeWav((dir / "eight.wav").string(), buzz, SF_FORMAT_WAV | SF_FORMAT_PCM_U8);
        writeWav((dir / "float.wav").string(), buzz, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        writeWav((dir / "two.flac").string(), two, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        writeWav((dir / "two.ogg").string(), two, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
        writeWav((dir / "empty.wav").string(), Audio{{}, kRate}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeWav((dir / "silence.wav").string(), silence, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        writeWav((dir / "twenty.wav").string(), longer, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // Longer than what murconv reads ahead of a pipe (1 MiB): 40 s of
        // the buzz, and 30 s of noise, which FLAC cannot make much smaller.
        Audio minute{{}, kRate};
        for (int i = 0; i < 40; ++i) minute.samples.insert(minute.samples.end(), buzz.samples.begin(), buzz.samples.end());
        writeWav((dir / "minute.wav").string(), minute, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        Audio noise{std::vector<float>(size_t(30 * kRate)), kRate};
        uint32_t seed = 12345;
        for (float& x : noise.samples) x = float((seed = seed * 1664525u + 1013904223u) >> 8) / 16777216.0f - 0.5f;
        writeWav((dir / "noise.flac").string(), noise, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        // 1.2 MB of sample bytes at 3600 bytes a second, in a .MUR file.
        std::vector<uint8_t> mur(86 + 1200000);
        for (size_t i = 86; i < mur.size(); ++i) mur[i] = uint8_t((i * 2654435761u) >> 13);
        writeLe16(&mur[80], 3600);
        writeLe32(&mur[82], 1200000);
        writeBytes(dir / "LONG.MUR", mur);
    }
    void SetUp() override {
        // Each test starts from the inputs alone.
        for (const auto& e : fs::directory_iterator(dir))
            if (!inputs.count(e.path().filename().string())) fs::remove_all(e.path());
    }
    Ran murconv(std::vector<std::string> args, const std::string& in = "", const std::string& out = "") {
        args.insert(args.begin(), program);
        return run(args, dir, in, out);
    }
    static inline fs::path dir;
    static inline std::string program;
    static inline const std::set<std::string> inputs = {"mono.wav",  "stereo.wav", "eight.wav",  "float.wav",
                                                        "two.flac",  "two.ogg",    "empty.wav",  "silence.wav",
                                                        "twenty.wav", "speech.wav", "minute.wav", "noise.flac",
                                                        "LONG.MUR"};
};

// One line on stderr, naming the program.
bool oneLine(const std::string& errors) {
    return errors.rfind("murconv: ", 0) == 0 && errors.find('\n') == errors.size() - 1;
}

}  // namespace

// Every direction and kind. An input of one second becomes its length at
// the speed the driver runs (597600 / TimingValue): 3600 bytes at 3600,
// 1001.005 -> 1001 at 1000 (T 597), 20606.9 -> 20607 at 20000 (T 29).
TEST_F(Murconv, ConvertsEveryKindAtTheFormsLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        int16_t speed;  // of the .MUR or .BIN out
        int32_t count;  // sample bytes out
    };
    const Case cases[] = {
        {"16-bit mono", {"mono.wav", "A.MUR"}, "A.MUR", 3600, 3600},
        {"stereo at the lowest speed", {"-r", "1000", "stereo.wav", "A.MUR"}, "A.MUR", 1000, 1001},
        {"8-bit at the highest speed", {"--rate=20000", "eight.wav", "A.MUR"}, "A.MUR", 20000, 20607},
        {"float to .BIN", {"float.wav", "A.BIN"}, "A.BIN", 3600, 3600},
        {"FLAC, two seconds", {"two.flac", "a.mur"}, "a.mur", 3600, 7200},
        {"OGG/Vorbis", {"two.ogg", "A.MUR"}, "A.MUR", 3600, 7200},
        {"an empty input", {"empty.wav", "A.MUR"}, "A.MUR", 3600, 0},
        {"the word only", {"--find", "mono.wav", "A.MUR"}, "A.MUR", 3600, -2},
    };
    for (const Case& c : cases) {
        SetUp();
        Ran r = murconv(c.args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
        EXPECT_EQ(r.errors, "") << c.name;
        murconv::Recording rec;
        std::vector<uint8_t> file = bytesOf(dir / c.output);
        murconv::Damage damage = murconv::Damage::None;
        bool bin = std::string(c.output).find(".BIN") != std::string::npos;
        if (bin) {
            ASSERT_TRUE(murconv::readBin(file, rec, damage)) << c.name;
            EXPECT_EQ(readLe16(&file[7]), uint16_t(timingValueFor(c.speed))) << c.name;
            EXPECT_EQ(rec.bytesPerSecond, 3600) << c.name;
        } else {
            damage = murconv::readMur(file, rec);
            EXPECT_EQ(rec.bytesPerSecond, c.speed) << c.name;
        }
        EXPECT_EQ(damage, murconv::Damage::None) << c.name;
        if (c.count >= 0) {
            EXPECT_EQ(int32_t(rec.samples.size()), c.count) << c.name;
        } else {
            // The buzz lies from 0.25 s to 0.75 s: the block holds it and
            // little more.
            EXPECT_GT(rec.samples.size(), 1500u) << c.name;
            EXPECT_LT(rec.samples.size(), 2400u) << c.name;
        }
    }
}

TEST_F(Murconv, TurnsMurAndBinIntoEachOtherAndIntoAudio) {
    ASSERT_EQ(murconv({"-r", "5000", "mono.wav", "A.MUR"}).exitCode, 0);
    const Header a = murOf(dir / "A.MUR");
    ASSERT_EQ(a.count, 5022);  // 597600 / 119 = 5021.8 bytes a second

    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* output;
        int rate;     // of the audio out
        int frames;   // about; 0 for no audio
    };
    const Case cases[] = {
        // A .BIN keeps the TimingValue: 597600 / 119 loads as 5021.
        {"to .BIN", {"A.MUR", "B.BIN"}, "B.BIN", 0, 0},
        {"and back", {"B.BIN", "C.MUR"}, "C.MUR", 0, 0},
        // 5022 bytes at 5021.8 a second: one second of audio.
        {"to WAV", {"A.MUR", "a.wav"}, "a.wav", 48000, 48000},
        {"to FLAC at 22050 Hz", {"--samplerate", "22050", "A.MUR", "a.flac"}, "a.flac", 22050, 22050},
        {"to WAV at 8000 Hz", {"-s", "8000", "A.MUR", "b.WAV"}, "b.WAV", 8000, 8000},
    };
    for (const Case& c : cases) {
        Ran r = murconv(c.args);
        ASSERT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
        if (c.rate == 0) continue;
        Audio out = readWav((dir / c.output).string());
        EXPECT_EQ(out.rate, c.rate) << c.name;
        EXPECT_NEAR(double(out.samples.size()), c.frames, 16) << c.name;
        EXPECT_GT(rms(out.samples, 0, out.samples.size()), 0.01) << c.name << ": it holds the sound";
    }
    std::vector<uint8_t> bin = bytesOf(dir / "B.BIN");
    ASSERT_EQ(bin.size(), 11u + 5022u);
    EXPECT_EQ(readLe16(&bin[7]), 119);
    EXPECT_EQ(std::vector<uint8_t>(bin.begin() + 11, bin.end()), a.samples);
    const Header c = murOf(dir / "C.MUR");
    EXPECT_EQ(c.bytesPerSecond, 5021);
    EXPECT_EQ(c.samples, a.samples);
}

// .MUR -> WAV -> .MUR at the same speed gives back as many sample bytes.
TEST_F(Murconv, RoundTripThroughAudioKeepsTheLength) {
    for (const char* speed : {"1000", "3600", "5000", "11025", "20000"}) {
        SetUp();
        ASSERT_EQ(murconv({"-r", speed, "two.flac", "A.MUR"}).exitCode, 0) << speed;
        ASSERT_EQ(murconv({"A.MUR", "a.wav"}).exitCode, 0) << speed;
        ASSERT_EQ(murconv({"-r", speed, "a.wav", "B.MUR"}).exitCode, 0) << speed;
        EXPECT_EQ(murOf(dir / "B.MUR").count, murOf(dir / "A.MUR").count) << speed;
    }
}

TEST_F(Murconv, FailuresSayWhichFileAndLeaveNothing) {
    writeBytes(dir / "notes.txt", std::vector<uint8_t>(1000, 'x'));
    writeBytes(dir / "NOTBLOAD.BIN", std::vector<uint8_t>(100, 0x55));
    fs::create_directory(dir / "folder");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;  // within the one line on stderr
    };
    const Case cases[] = {
        {"not audio", {"notes.txt", "A.MUR"}, "murconv: notes.txt: not a sound file libsndfile reads ("},
        {"a missing file", {"gone.wav", "A.MUR"}, "murconv: gone.wav: cannot open (No such file or directory)"},
        {"a directory", {"folder", "A.MUR"}, "murconv: folder: is a directory"},
        {"not a BLOAD file", {"NOTBLOAD.BIN", "A.MUR"}, "murconv: NOTBLOAD.BIN: File is not a BLoad format file"},
        {"silence only, with --find", {"--find", "silence.wav", "A.MUR"}, "murconv: silence.wav: no sound found"},
        {"a .BIN over its limit", {"twenty.wav", "A.BIN"},
         "murconv: A.BIN: Block over 65531 bytes, .BIN file NOT saved"},
        {"a missing directory out", {"mono.wav", "nowhere/A.MUR"},
         "murconv: nowhere/A.MUR: its directory nowhere does not exist"},
        {"a missing directory out, with -o", {"mono.wav", "-o", "nowhere/A.MUR"},
         "murconv: nowhere/A.MUR: its directory nowhere does not exist"},
        {"a missing directory for many", {"-o", "nowhere", "mono.wav", "stereo.wav"}, "murconv: nowhere: no such directory"},
        {"a file for many", {"-o", "notes.txt", "mono.wav", "stereo.wav"}, "murconv: notes.txt: not a directory"},
        {"standard input that is no sound", {"-", "A.MUR"}, "murconv: standard input: not a sound file libsndfile reads ("},
    };
    const std::set<std::string> before = filesIn(dir);
    for (const Case& c : cases) {
        Ran r = murconv(c.args);
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_TRUE(oneLine(r.errors)) << c.name << ": " << r.errors;
        EXPECT_EQ(r.errors.rfind(c.message, 0), 0u) << c.name << ": " << r.errors;
        EXPECT_EQ(filesIn(dir), before) << c.name << ": nothing was written";
    }
}

// A file size limit or a directory that takes no new file: the write fails,
// and neither the output nor a temporary file is left.
// A WAV or FLAC output that a file-size limit cuts says why, as a .MUR
// output does, and leaves no file.
TEST_F(Murconv, AFailedAudioWriteSaysWhy) {
    struct Case {
        const char* output;
    };
    const Case cases[] = {{"A.wav"}, {"A.flac"}, {"A.MUR"}};
    static_assert(sizeof cases / sizeof cases[0] == 3);
    for (const Case& c : cases) {
        const char* in = std::string(c.output) == "A.MUR" ? "two.flac" : "LONG.MUR";
        Ran r = run({program, in, c.output}, dir, "", "", -1, 4096);
        EXPECT_EQ(r.exitCode, 1) << c.output;
        EXPECT_EQ(r.errors, "murconv: " + std::string(c.output) + ": cannot write (File too large)\n") << c.output;
        EXPECT_FALSE(fs::exists(dir / c.output)) << c.output;
    }
}

TEST_F(Murconv, AFailedWriteLeavesNoFile) {
    Ran limited = run({program, "two.flac", "A.MUR"}, dir, "", "", -1, 4096);
    EXPECT_EQ(limited.exitCode, 1);
    EXPECT_EQ(limited.errors, "murconv: A.MUR: cannot write (File too large)\n");
    EXPECT_FALSE(fs::exists(dir / "A.MUR"));

    // As a user who may not write into the directory (as root: nobody).
    fs::create_directory(dir / "readonly");
    fs::permissions(dir, fs::perms(0755));
    fs::permissions(dir / "readonly", fs::perms(0555));
    Ran refused = run({program, "../mono.wav", "A.MUR"}, dir / "readonly", "", "", geteuid() == 0 ? 65534 : -1);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.errors, "murconv: A.MUR: cannot create a file in . (Permission denied)\n");
    EXPECT_TRUE(fs::is_empty(dir / "readonly"));
    fs::permissions(dir / "readonly", fs::perms(0755));
    fs::permissions(dir, fs::perms(0700));
    EXPECT_EQ(filesIn(dir).count("A.MUR"), 0u);
}

// murconv killed (SIGKILL, which no handler sees) while it writes: with
// --force over an old file or without, nothing is left in the directory
// but what was there, the old file as it was. Its input is a pipe that
// stays open, so that it is still writing when the kill comes.
TEST_F(Murconv, AKilledRunLeavesNothingBehind) {
    struct Case {
        const char* name;
        bool force;
    };
    const Case cases[] = {{"--force over an old file", true}, {"a new file", false}};
    for (const Case& c : cases) {
        fs::remove(dir / "A.MUR");
        if (c.force) writeBytes(dir / "A.MUR", {1, 2, 3});
        const std::set<std::string> before = filesIn(dir);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[0], 0);
            close(fds[0]), close(fds[1]);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1), dup2(null, 2);
            if (chdir(dir.c_str()) != 0) _exit(127);
            if (c.force)
                execl(program.c_str(), program.c_str(), "--force", "-", "A.MUR", nullptr);
            else
                execl(program.c_str(), program.c_str(), "-", "A.MUR", nullptr);
            _exit(127);
        }
        close(fds[0]);
        // A WAV header that promises much, then more than the look-ahead.
        std::vector<uint8_t> wav = bytesOf(dir / "mono.wav");
        wav.resize(44);
        for (int i = 0; i < 4; ++i) wav[size_t(40 + i)] = 0x7F;
        wav.resize(size_t(2) << 20, 0);
        ASSERT_EQ(write(fds[1], wav.data(), wav.size()), ssize_t(wav.size()));
        // Until its output is open: a descriptor on a file in the directory.
        bool writing = false;
        for (int tries = 0; tries < 2000 && !writing; ++tries) {
            std::error_code e;
            for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", e)) {
                const std::string target = fs::read_symlink(fd.path(), e).string();
                if (target.rfind(dir.string() + "/", 0) == 0 && target.find(".wav") == std::string::npos) writing = true;
            }
            if (!writing) usleep(5000);
        }
        EXPECT_TRUE(writing) << c.name;
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        close(fds[1]);
        EXPECT_EQ(filesIn(dir), before) << c.name;
        if (c.force) {
            EXPECT_EQ(bytesOf(dir / "A.MUR"), (std::vector<uint8_t>{1, 2, 3})) << c.name;
        }
    }
    for (const std::string& name : filesIn(dir))
        if (name.find("murconv-") != std::string::npos) fs::remove(dir / name);
    fs::remove(dir / "A.MUR");
}

// An existing output stays as it is unless --force replaces it; a replaced
// file keeps its permissions.
TEST_F(Murconv, ReplacesOnlyWithForce) {
    writeBytes(dir / "A.MUR", {1, 2, 3});
    fs::permissions(dir / "A.MUR", fs::perms(0640));
    Ran r = murconv({"mono.wav", "A.MUR"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "murconv: A.MUR: exists (--force replaces it)\n");
    EXPECT_EQ(bytesOf(dir / "A.MUR"), (std::vector<uint8_t>{1, 2, 3}));

    r = murconv({"--force", "mono.wav", "A.MUR"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(murOf(dir / "A.MUR").count, 3600);
    EXPECT_EQ(fs::status(dir / "A.MUR").permissions(), fs::perms(0640));
}

TEST_F(Murconv, WrongCommandLinesExitWithTwo) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"nothing", {}, "IN is needed"},
        {"standard input with no name to be named after", {"mono.wav", "-", "stereo.wav"}, "- (standard input) has no name"},
        {"a speed below the form's", {"-r", "999", "mono.wav", "A.MUR"}, "--rate 999"},
        {"a speed above it", {"--rate", "20001", "mono.wav", "A.MUR"}, "--rate 20001"},
        {"a sensitivity of 0", {"--start-sensitivity", "0", "mono.wav", "A.MUR"}, "--start-sensitivity 0"},
        {"a sensitivity of 10", {"--end-sensitivity=10", "mono.wav", "A.MUR"}, "--end-sensitivity 10"},
        {"a description of 79", {"-d", std::string(79, 'x'), "mono.wav", "A.MUR"}, "79 characters"},
        {"a character the PC lacks", {"-d", "5 \xE2\x82\xAC", "mono.wav", "A.MUR"}, "U+20AC"},
        {"an unknown kind out", {"mono.wav", "A.XYZ"}, "A.XYZ: the kind out"},
        {"audio to audio", {"mono.wav", "a.flac"}, "both audio"},
        {"a directory out", {"mono.wav", "."}, ".: a directory (-o . converts into it)"},
        {"an unknown option", {"--speed", "3600", "mono.wav", "A.MUR"}, "unknown option --speed"},
        {"a kind that is no kind", {"--to", "ogg", "mono.wav", "-"}, "--to ogg"},
        {"standard input into a directory", {"-o", ".", "-"}, "- (standard input)"},
    };
    for (const Case& c : cases) {
        Ran r = murconv(c.args);
        EXPECT_EQ(r.exitCode, 2) << c.name;
        EXPECT_TRUE(oneLine(r.errors)) << c.name << ": " << r.errors;
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << c.name << ": " << r.errors;
    }
    Ran help = murconv({"--help"}, "", (dir / "help.txt").string());
    EXPECT_EQ(help.exitCode, 0);
    std::vector<uint8_t> text = bytesOf(dir / "help.txt");
    EXPECT_EQ(std::string(text.begin(), text.begin() + 30), "Usage: murconv [OPTION]... IN ");
    Ran version = murconv({"--version"}, "", (dir / "version.txt").string());
    EXPECT_EQ(version.exitCode, 0);
    text = bytesOf(dir / "version.txt");
    EXPECT_EQ(std::string(text.begin(), text.end()), std::string("murconv (murmex) ") + MURMEX_VERSION + "\n");
}

// A damaged or short file is converted as far as it goes, with a warning.
TEST_F(Murconv, ShortFilesAreConvertedWithAWarning) {
    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    std::vector<uint8_t> mur = bytesOf(dir / "A.MUR");
    mur.resize(86 + 1000);
    writeBytes(dir / "CUT.MUR", mur);
    std::vector<uint8_t> whole = bytesOf(dir / "mono.wav");
    whole.resize(whole.size() / 2);
    writeBytes(dir / "cut.wav", whole);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* warning;
        int32_t count;
    };
    const Case cases[] = {
        {"a cut .MUR", {"CUT.MUR", "B.MUR"},
         "murconv: CUT.MUR: warning: file is shorter than its header says; converting what it holds\n", 1000},
        // libsndfile takes a WAV's length from the file where its header
        // claims more: the audio it holds, with no warning.
        {"a cut WAV", {"cut.wav", "B.MUR"}, "", -1},
        {"quiet", {"-q", "CUT.MUR", "B.MUR"}, "", 1000},
    };
    for (const Case& c : cases) {
        fs::remove(dir / "B.MUR");
        Ran r = murconv(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.errors, c.warning) << c.name;
        const Header b = murOf(dir / "B.MUR");
        if (c.count >= 0) {
            EXPECT_EQ(b.count, c.count) << c.name;
        } else {
            EXPECT_GT(b.count, 1000) << c.name;
            EXPECT_LT(b.count, 1800) << c.name;
        }
    }
}

// -o DIR names each output after its input, in 8.3 form and upper case;
// names that would meet get ~1, ~2.
TEST_F(Murconv, ConvertsAFolderIntoDosNames) {
    fs::create_directory(dir / "out");
    fs::copy_file(dir / "mono.wav", dir / "my take 2.wav");
    fs::copy_file(dir / "mono.wav", dir / "my-take-two.wav");
    fs::copy_file(dir / "mono.wav", dir / "Mono.flac");
    Ran r = murconv({"-o", "out", "--find", "mono.wav", "my take 2.wav", "my-take-two.wav", "Mono.flac", "stereo.wav"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(filesIn(dir / "out"),
              (std::set<std::string>{"MONO.MUR", "MYTAKE2.MUR", "MY-TAKE-.MUR", "MONO~1.MUR", "STEREO.MUR"}));
    EXPECT_EQ(murOf(dir / "out/MONO~1.MUR").samples, murOf(dir / "out/MONO.MUR").samples);

    r = murconv({"-o", "out", "--to", "wav", "out/MONO.MUR", "out/STEREO.MUR"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(fs::exists(dir / "out/MONO.wav"));
    EXPECT_TRUE(fs::exists(dir / "out/STEREO.wav"));

    // One failure does not stop the others, and shows in the exit status.
    r = murconv({"-o", "out", "--force", "gone.wav", "mono.wav"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "murconv: gone.wav: cannot open (No such file or directory)\n");
}

// "-" reads standard input and writes standard output: the same bytes as files.
TEST_F(Murconv, StandardInputAndOutput) {
    ASSERT_EQ(murconv({"two.flac", "A.MUR"}).exitCode, 0);
    ASSERT_EQ(murconv({"A.MUR", "a.wav"}).exitCode, 0);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* in;
        const char* out;
        const char* sameAs;
    };
    const Case cases[] = {
        {"audio in", {"-", "B.MUR"}, "two.flac", "", "A.MUR"},
        {".MUR in", {"--from", "mur", "-", "b.wav"}, "A.MUR", "", "a.wav"},
        {"audio out", {"A.MUR", "-"}, "", "c.wav", "a.wav"},
        {".MUR out", {"two.flac", "-"}, "", "C.MUR", "A.MUR"},
        {"both", {"--to", "mur", "-", "-"}, "two.flac", "D.MUR", "A.MUR"},
    };
    for (const Case& c : cases) {
        Ran r = murconv(c.args, *c.in ? (dir / c.in).string() : "", *c.out ? (dir / c.out).string() : "");
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
        const char* made = *c.out ? c.out : c.args.back().c_str();
        EXPECT_EQ(bytesOf(dir / made), bytesOf(dir / c.sameAs)) << c.name;
    }
}

// With no output named each input is converted beside itself; -o names the
// one output of one input; --force writes the file a symbolic link names.
TEST_F(Murconv, OutputsAreNamedAsTheCommandLineSays) {
    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    fs::create_directory(dir / "sub");
    fs::copy_file(dir / "mono.wav", dir / "sub/take one.wav");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> made;  // the files that appear, in the scratch directory
    };
    const Case cases[] = {
        {"one input", {"mono.wav"}, {"MONO.MUR"}},
        {"one input in a folder", {"sub/take one.wav"}, {"sub/TAKEONE.MUR"}},
        {".MUR in", {"A.MUR"}, {"A.wav"}},
        {"-o a file", {"mono.wav", "-o", "x.mur"}, {"x.mur"}},
        {"-o a file first", {"-o", "y.flac", "A.MUR"}, {"y.flac"}},
        {"-o a file with --to", {"--to", "bin", "-o", "z", "mono.wav"}, {"z"}},
        {"many inputs", {"mono.wav", "stereo.wav", "two.flac"}, {"MONO.MUR", "STEREO.MUR", "TWO.MUR"}},
        {"many, each beside itself", {"mono.wav", "sub/take one.wav"}, {}},  // two: IN OUT, both audio
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
        fs::create_directories(dir / "sub");
        if (!fs::exists(dir / "sub/take one.wav")) fs::copy_file(dir / "mono.wav", dir / "sub/take one.wav");
        Ran r = murconv(c.args);
        if (c.made.empty()) {
            EXPECT_EQ(r.exitCode, 2) << c.name;
            continue;
        }
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
        for (const std::string& made : c.made) EXPECT_TRUE(fs::exists(dir / made)) << c.name << ": " << made;
    }
    // The same bytes as with the output named.
    SetUp();
    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    ASSERT_EQ(murconv({"mono.wav"}).exitCode, 0);
    EXPECT_EQ(bytesOf(dir / "MONO.MUR"), bytesOf(dir / "A.MUR"));

    // A symbolic link stays a link; the file it names takes the new bytes.
    fs::create_directory(dir / "real");
    writeBytes(dir / "real/B.MUR", {1, 2, 3});
    fs::create_symlink("real/B.MUR", dir / "link.mur");
    Ran r = murconv({"--force", "mono.wav", "link.mur"});
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(fs::is_symlink(dir / "link.mur"));
    EXPECT_EQ(bytesOf(dir / "real/B.MUR"), bytesOf(dir / "A.MUR"));
    EXPECT_EQ(filesIn(dir / "real"), std::set<std::string>{"B.MUR"}) << "no temporary file is left";
    fs::create_symlink("real/NONE.MUR", dir / "dangling.mur");
    r = murconv({"--force", "mono.wav", "dangling.mur"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "murconv: dangling.mur: is a symbolic link to nothing that exists\n");
}

namespace {
std::string shellQuoted(const std::string& s) { return "'" + s + "'"; }
}  // namespace

// Standard input and output as pipes (cat on either side), which give
// their bytes once and cannot be seeked: the same files as from and to
// files, for inputs longer than what is read ahead of a pipe, in every
// direction; and the memory for it stays that of a few pieces (see
// bench/murconv_stream_bench.cpp).
TEST_F(Murconv, PipesGiveTheSameFilesAsFiles) {
    struct Case {
        const char* name;
        std::vector<std::string> args;  // as from files; "-" takes the place of IN and OUT through pipes
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"a WAV read as it comes", {"minute.wav", "A.MUR"}, "minute.wav", "A.MUR"},
        {"a FLAC, which libsndfile reads only from a file", {"-r", "1000", "noise.flac", "A.MUR"}, "noise.flac", "A.MUR"},
        {"a .MUR into WAV", {"LONG.MUR", "a.wav"}, "LONG.MUR", "a.wav"},
        {"a .MUR into RF64's neighbour, WAV at 8000 Hz", {"-s", "8000", "LONG.MUR", "b.wav"}, "LONG.MUR", "b.wav"},
        {"a .MUR into FLAC", {"LONG.MUR", "a.flac"}, "LONG.MUR", "a.flac"},
        {"a .MUR into a .MUR with a description", {"-d", "piped", "LONG.MUR", "B.MUR"}, "LONG.MUR", "B.MUR"},
        {"a .MUR into .BIN, too long", {"LONG.MUR", "C.BIN"}, "LONG.MUR", "C.BIN"},
        {"--find on a WAV", {"--find", "minute.wav", "D.MUR"}, "minute.wav", "D.MUR"},
    };
    for (const Case& c : cases) {
        SetUp();
        ASSERT_GT(fs::file_size(dir / c.in), murconv::kLookAheadBytes) << c.name << ": longer than is read ahead";
        Ran fromFiles = murconv(c.args);
        // The same through pipes: IN and OUT as -, the kinds named.
        std::string out = c.out, kind = out.substr(out.find('.') + 1);
        for (char& k : kind) k = char(std::tolower(static_cast<unsigned char>(k)));
        std::string command = "cat " + shellQuoted((dir / c.in).string()) + " | " + shellQuoted(program) + " --to " + kind;
        for (size_t i = 0; i + 2 < c.args.size(); ++i) command += " " + shellQuoted(c.args[i]);
        command += " - - | cat > " + shellQuoted((dir / ("piped." + kind)).string()) + "; exit ${PIPESTATUS[1]}";
        Ran throughPipes = run({"/bin/bash", "-c", command}, dir);
        EXPECT_EQ(throughPipes.exitCode, fromFiles.exitCode) << c.name << ": " << throughPipes.errors;
        // The same messages, of the streams in place of the files.
        std::string said = fromFiles.errors;
        for (const auto& [file, stream] : {std::pair<std::string, std::string>{c.in, "standard input"}, {out, "standard output"}})
            for (size_t at; (at = said.find("murconv: " + file + ":")) != std::string::npos;)
                said.replace(at + 9, file.size(), stream);
        EXPECT_EQ(throughPipes.errors, said) << c.name;
        if (fromFiles.exitCode != 0) continue;
        std::vector<uint8_t> piped = bytesOf(dir / ("piped." + kind)), filed = bytesOf(dir / c.out);
        EXPECT_GT(filed.size(), 1000u) << c.name;
        EXPECT_TRUE(piped == filed) << c.name << ": " << piped.size() << " bytes through pipes, " << filed.size()
                                    << " from files";
    }
}

// A .MUR file on a pipe that holds less than its header says: the WAV's
// header went out first with the length the header promised, so the audio
// ends in silence up to it, and the warning says the file was short.
TEST_F(Murconv, AShortMurOnAPipeMakesAWavAsLongAsItsHeaderSays) {
    std::vector<uint8_t> cut = bytesOf(dir / "LONG.MUR");
    writeLe32(&cut[82], 1300000);  // 100000 bytes more than it holds
    writeBytes(dir / "CUT.MUR", cut);
    Ran fromFile = murconv({"CUT.MUR", "file.wav"});
    ASSERT_EQ(fromFile.exitCode, 0);
    const std::string command = "cat CUT.MUR | " + shellQuoted(program) + " --from mur - - | cat > piped.wav; exit ${PIPESTATUS[1]}";
    Ran piped = run({"/bin/bash", "-c", command}, dir);
    EXPECT_EQ(piped.exitCode, 0) << piped.errors;
    EXPECT_EQ(piped.errors,
              "murconv: standard input: warning: file is shorter than its header says; converting what it holds\n");
    const std::vector<uint8_t> file = bytesOf(dir / "file.wav"), stream = bytesOf(dir / "piped.wav");
    ASSERT_GT(stream.size(), file.size());
    // What the header promised: 1300000 bytes at 3600 a second, 361.1 s.
    EXPECT_EQ(int64_t(stream.size() - 44), 2 * codec::decodedFrames(1300000, 3600, 48000));
    EXPECT_EQ(readLe32(&stream[4]), uint32_t(stream.size() - 8));
    EXPECT_EQ(readLe32(&stream[40]), uint32_t(stream.size() - 44));
    EXPECT_TRUE(std::equal(file.begin() + 44, file.end(), stream.begin() + 44)) << "the audio it holds";
    EXPECT_TRUE(std::all_of(stream.begin() + long(file.size()), stream.end(), [](uint8_t b) { return b == 0; }))
        << "then silence";
}

// A short .MUR on a pipe that ends within the look-ahead is told by its
// header as the same file by its name is, without --from=mur: the same
// warning and the same WAV, what it holds.
TEST_F(Murconv, AShortMurOnAShortPipeIsTakenAsFromAFile) {
    struct Case {
        const char* name;
        int32_t count;  // the header's, for 40000 bytes held
        int exitCode;
        const char* warning;
    };
    const Case cases[] = {
        // name               count   exit  stderr after "murconv: NAME: "
        {"short",             50000,  0,    "warning: file is shorter than its header says; converting what it holds\n"},
        {"whole",             40000,  0,    ""},
    };
    static_assert(sizeof cases / sizeof cases[0] == 2);
    for (const Case& c : cases) {
        std::vector<uint8_t> cut = bytesOf(dir / "LONG.MUR");
        cut.resize(86 + 40000);
        writeLe32(&cut[82], uint32_t(c.count));
        writeBytes(dir / "CUT.MUR", cut);
        Ran fromFile = murconv({"CUT.MUR", "file.wav"});
        Ran piped = murconv({"-", "piped.wav"}, kPiped + (dir / "CUT.MUR").string());
        EXPECT_EQ(fromFile.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(piped.exitCode, c.exitCode) << c.name << ": " << piped.errors;
        const std::string said = *c.warning ? std::string(c.warning) : "";
        EXPECT_EQ(fromFile.errors, said.empty() ? "" : "murconv: CUT.MUR: " + said) << c.name;
        EXPECT_EQ(piped.errors, said.empty() ? "" : "murconv: standard input: " + said) << c.name;
        EXPECT_EQ(bytesOf(dir / "piped.wav"), bytesOf(dir / "file.wav")) << c.name;
        EXPECT_GT(bytesOf(dir / "file.wav").size(), 44u) << c.name;
        fs::remove(dir / "file.wav"), fs::remove(dir / "piped.wav");
    }
}

// --find holds no more of a recording than murmex's buffer takes: the
// sound is looked for in the first 453552 bytes, as murmex loads them,
// and a warning says so.
TEST_F(Murconv, FindLooksAtWhatMurmexLoads) {
    ASSERT_EQ(murconv({"-r", "20000", "minute.wav", "ALL.MUR"}).exitCode, 0);
    std::vector<uint8_t> all = bytesOf(dir / "ALL.MUR");
    ASSERT_GT(all.size(), 86u + size_t(kEditorBufferBytes));  // 40 s at 20607 bytes a second
    all.resize(86 + size_t(kEditorBufferBytes));
    writeLe32(&all[82], uint32_t(kEditorBufferBytes));
    writeBytes(dir / "LOADED.MUR", all);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool warned;
    };
    const Case cases[] = {
        {"audio", {"--find", "-r", "20000", "minute.wav", "A.MUR"}, true},
        {"a .MUR file", {"--find", "ALL.MUR", "A.MUR"}, true},
        {"what murmex loads of it", {"--find", "LOADED.MUR", "A.MUR"}, false},
    };
    std::vector<uint8_t> first;
    for (const Case& c : cases) {
        fs::remove(dir / "A.MUR");
        Ran r = murconv(c.args);
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
        EXPECT_EQ(r.errors, c.warned ? "murconv: " + c.args[c.args.size() - 2] +
                                           ": warning: longer than murmex's buffer: the sound is looked for in its "
                                           "first 453552 sample bytes, as murmex loads them\n"
                                     : "")
            << c.name;
        const Header a = murOf(dir / "A.MUR");
        EXPECT_GT(a.count, 0) << c.name;
        if (first.empty()) first = a.samples;
        EXPECT_TRUE(a.samples == first) << c.name << ": the same block";
    }
}

// --find reads no more than it looks at: from a pipe that never ends (a WAV
// whose header promises 2 GiB, then zeros without end, as from a
// recorder), it stops after what murmex loads and keeps the same block as
// from the file.
TEST_F(Murconv, FindStopsReadingAnEndlessPipe) {
    std::vector<uint8_t> wav = bytesOf(dir / "minute.wav");
    ASSERT_EQ(std::string(wav.begin() + 36, wav.begin() + 40), "data");
    writeLe32(&wav[4], 0x7FFFF024);
    writeLe32(&wav[40], 0x7FFFF000);
    writeBytes(dir / "endless.wav", wav);
    ASSERT_EQ(murconv({"--find", "-r", "20000", "minute.wav", "FILE.MUR"}).exitCode, 0);
    const std::string command = "{ cat endless.wav; cat /dev/zero; } | timeout 120 " + shellQuoted(program) +
                                " --find -r 20000 - -o PIPE.MUR; exit ${PIPESTATUS[1]}";
    Ran r = run({"/bin/bash", "-c", command}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(r.errors, "murconv: standard input: warning: longer than murmex's buffer: the sound is looked for in "
                        "its first 453552 sample bytes, as murmex loads them\n");
    const Header piped = murOf(dir / "PIPE.MUR");
    EXPECT_GT(piped.count, 1000);
    EXPECT_TRUE(piped.samples == murOf(dir / "FILE.MUR").samples);
}

// The header written ahead into a pipe is the one libsndfile writes into a
// file for the same audio, WAV and RF64, and its length is the decoder's.
TEST(MurconvWavStream, HeaderAndLengthAreLibsndfilesAndTheDecoders) {
    struct Case {
        const char* name;
        codec::AudioKind kind;
        int64_t sampleBytes;
        int16_t bytesPerSecond;
        int rateHz;
        size_t headerBytes;
    };
    const Case cases[] = {
        {"WAV", codec::AudioKind::Wav, 3600, 3600, 48000, 44},
        {"WAV, an odd length", codec::AudioKind::Wav, 12345, 5000, 22050, 44},
        {"WAV at the highest speed", codec::AudioKind::Wav, 40001, 20000, 8000, 44},
        {"WAV, nothing", codec::AudioKind::Wav, 0, 3600, 48000, 44},
        {"RF64", codec::AudioKind::Rf64, 7000, 3600, 192000, 104},
        {"RF64 at the lowest speed", codec::AudioKind::Rf64, 999, 1000, 44100, 104},
    };
    for (const Case& c : cases) {
        const double speed = murconv::driverBytesPerSecond(timingValueFor(c.bytesPerSecond));
        std::vector<uint8_t> samples(size_t(c.sampleBytes));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = uint8_t(i * 37 + 11);
        codec::SoundFileOutput file;
        std::string why;
        ASSERT_TRUE(codec::openSoundFileOutput(file, c.kind, c.rateHz, why)) << c.name << ": " << why;
        for (size_t at = 0; at < samples.size(); at += 16384)
            codec::writeSampleBytes(file, samples.data() + at, std::min<size_t>(16384, samples.size() - at), speed);
        std::vector<uint8_t> written;
        ASSERT_TRUE(codec::closeSoundFileOutput(file, written)) << c.name;
        ASSERT_GE(written.size(), c.headerBytes) << c.name;
        const int64_t frames = int64_t(written.size() - c.headerBytes) / 2;
        EXPECT_EQ(codec::decodedFrames(c.sampleBytes, speed, c.rateHz), frames) << c.name;
        std::vector<uint8_t> header = murconv::wavHeader(c.kind, c.rateHz, frames);
        EXPECT_TRUE(header == std::vector<uint8_t>(written.begin(), written.begin() + long(c.headerBytes))) << c.name;
    }
}

// What standard input holds is told from its first bytes: audio by its
// format's mark, a .BIN file by its BLOAD mark and counts, a .MUR file by
// its header's count of what follows.
TEST_F(Murconv, StandardInputsKindIsToldFromItsBytes) {
    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    ASSERT_EQ(murconv({"mono.wav", "A.BIN"}).exitCode, 0);
    ASSERT_EQ(murconv({"A.MUR", "a.wav"}).exitCode, 0);
    ASSERT_EQ(murconv({"A.BIN", "b.wav"}).exitCode, 0);
    writeBytes(dir / "noise.raw", std::vector<uint8_t>(500, 0x33));
    struct Case {
        const char* name;
        const char* in;
        std::vector<std::string> args;
        const char* sameAs;  // "" when it fails
    };
    const Case cases[] = {
        {"a WAV", "mono.wav", {"-", "-o", "B.MUR"}, "A.MUR"},
        {"a FLAC", "two.flac", {"-", "-o", "C.MUR"}, ""},
        {"a .MUR file", "A.MUR", {"-", "-o", "c.wav"}, "a.wav"},
        {"a .BIN file", "A.BIN", {"-", "-o", "d.wav"}, "b.wav"},
        {"bytes of no kind", "noise.raw", {"-", "-o", "E.MUR"}, ""},
    };
    for (const Case& c : cases) {
        Ran r = murconv(c.args, (dir / c.in).string());
        const std::string out = c.args.back();
        if (*c.sameAs) {
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
            EXPECT_EQ(bytesOf(dir / out), bytesOf(dir / c.sameAs)) << c.name;
        } else if (std::string(c.in) == "two.flac") {
            EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.errors;
            EXPECT_EQ(murOf(dir / out).count, 7200) << c.name;
        } else {
            EXPECT_EQ(r.exitCode, 1) << c.name;
            EXPECT_NE(r.errors.find("--from"), std::string::npos) << c.name << ": " << r.errors;
            EXPECT_FALSE(fs::exists(dir / out)) << c.name;
        }
    }
}

// A terminal gets no sound file; a closed pipe is a failure that is said.
TEST_F(Murconv, StandardOutputThatCannotTakeTheFile) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Ran r = murconv({"mono.wav", "-"}, "", ttyname(slave));
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.errors.find("standard output is a terminal"), std::string::npos) << r.errors;
    close(slave);
    close(master);

    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    for (const char* in : {"mono.wav", "twenty.wav", "A.MUR", "LONG.MUR"}) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        close(fds[0]);  // no reader
        pid_t pid = fork();
        if (pid == 0) {
            dup2(fds[1], 1);
            int e = open(errorsFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(e, 2);
            if (chdir(dir.c_str()) != 0) _exit(127);
            execl(program.c_str(), program.c_str(), in, "-", (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << in << ": status " << status;
        std::ifstream f(errorsFile);
        std::string said((std::istreambuf_iterator<char>(f)), {});
        EXPECT_EQ(said, "murconv: standard output: cannot write (Broken pipe)\n") << in;
    }
}

// Many inputs on many workers: the same files, byte for byte, as one at a
// time, and the reports in the order of the inputs.
TEST_F(Murconv, ManyWorkersMakeTheSameFilesAsOne) {
    ASSERT_EQ(murconv({"mono.wav", "A.MUR"}).exitCode, 0);
    ASSERT_EQ(murconv({"two.flac", "B.BIN"}).exitCode, 0);
    std::vector<std::string> inputs;
    for (int i = 0; i < 24; ++i) {
        const char* kinds[] = {"mono.wav", "two.flac", "A.MUR", "B.BIN", "stereo.wav", "two.ogg"};
        const std::string from = kinds[i % 6];
        const std::string name = "in" + std::to_string(i) + from.substr(from.find('.'));
        fs::copy_file(dir / from, dir / name);
        inputs.push_back(name);
    }
    inputs.push_back("gone1.wav");
    inputs.insert(inputs.begin() + 5, "gone0.wav");
    std::map<int, std::map<std::string, std::vector<uint8_t>>> made;
    std::map<int, std::string> said;
    for (int workers : {1, 8}) {
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "out");
        std::vector<std::string> args = {"-j", std::to_string(workers), "-o", "out"};
        args.insert(args.end(), inputs.begin(), inputs.end());
        Ran r = murconv(args);
        EXPECT_EQ(r.exitCode, 1) << workers;
        said[workers] = r.errors;
        for (const auto& e : fs::directory_iterator(dir / "out")) made[workers][e.path().filename().string()] = bytesOf(e.path());
    }
    EXPECT_EQ(made[1].size(), 24u);
    EXPECT_TRUE(made[1] == made[8]);
    EXPECT_EQ(said[1], "murconv: gone0.wav: cannot open (No such file or directory)\n"
                       "murconv: gone1.wav: cannot open (No such file or directory)\n");
    EXPECT_EQ(said[8], said[1]);
}

// A name with control characters reaches standard error, a file here, with
// glyphs in their place: nothing in it would act on the terminal that
// shows the log later.
TEST_F(Murconv, NamesWithControlCharactersAreShownAsGlyphs) {
    Ran r = murconv({"nosuch\x1B]0;title\x07.wav", "A.MUR"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.errors, "murconv: nosuch\xE2\x86\x90]0;title\xE2\x80\xA2.wav: cannot open (No such file or directory)\n");
}

// A line feed in a name is shown as its glyph (U+25D9) wherever a message
// names a file, so that no name can forge a second "murconv:" line.
TEST_F(Murconv, LineFeedsInNamesStayInTheirLine) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string errors;
    };
    const std::string forged = "x\nmurconv: y";
    const std::string shown = "x\xE2\x97\x99murconv: y";
    const Case cases[] = {
        // name                  arguments                              what stderr says
        {"an input",             {forged + ".wav", "A.MUR"},            "murconv: " + shown + ".wav: cannot open (No such file or directory)\n"},
        {"an output's kind",     {"mono.wav", forged},                  "murconv: " + shown + ": the kind out comes from the extension .MUR, .BIN, .WAV or .FLAC (or --to) (murconv --help lists the options)\n"},
        {"an output that fails", {"mono.wav", forged + "/A.MUR"},       "murconv: " + shown + "/A.MUR: its directory " + shown + " does not exist\n"},
        {"a missing directory",  {"-o", forged + "/", "mono.wav", "stereo.wav"}, "murconv: " + shown + "/: no such directory\n"},
        {"an unknown option",    {"--" + forged, "mono.wav"},           "murconv: unknown option --" + shown + " (murconv --help lists the options)\n"},
        {"a wrong kind",         {"--to=" + forged, "mono.wav"},        "murconv: --to " + shown + ": the kinds out are mur, bin, wav and flac (murconv --help lists the options)\n"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 6);
    for (const Case& c : cases) {
        Ran r = murconv(c.args);
        EXPECT_NE(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
}

// A closed standard output is a failed write (no temporary file takes its
// number and goes unread); a run that does not write onto it is not hurt.
TEST_F(Murconv, AClosedStandardOutputIsAFailedWrite) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exitCode;
        const char* errors;
    };
    const Case cases[] = {
        // name                     arguments                              exit  stderr
        {"a .MUR, spooled",         {"mono.wav", "-"},                     1,    "murconv: standard output: cannot write (Bad file descriptor)\n"},
        {"a WAV, streamed",         {"--to=wav", "LONG.MUR", "-"},         1,    "murconv: standard output: cannot write (Bad file descriptor)\n"},
        {"a file, replaced",        {"--force", "mono.wav", "A.MUR"},      0,    ""},
    };
    static_assert(sizeof cases / sizeof cases[0] == 3);
    for (const Case& c : cases) {
        Ran r = murconv(c.args, "", kClosed);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        EXPECT_EQ(r.errors, c.errors) << c.name;
    }
    EXPECT_EQ(murOf(dir / "A.MUR").count, 3600);
}

// A small input that claims a rate no sound card plays is refused in one
// line, before any output is made: at 1 Hz 16 KB of WAV would be 28.8 MB of
// sample bytes. The rates at the edges are taken.
TEST_F(Murconv, RatesNoSoundCardPlaysAreRefused) {
    struct Case {
        int rate;
        int exitCode;
        const char* errors;
    };
    const Case cases[] = {
        // rate    exit  stderr
        {1,        1,    "murconv: claimed.wav: a sample rate of 1 Hz, which no sound card plays (murconv reads 1000 to 768000 Hz)\n"},
        {999,      1,    "murconv: claimed.wav: a sample rate of 999 Hz, which no sound card plays (murconv reads 1000 to 768000 Hz)\n"},
        {1000,     0,    ""},
        {768000,   0,    ""},
        {768001,   1,    "murconv: claimed.wav: a sample rate of 768001 Hz, which no sound card plays (murconv reads 1000 to 768000 Hz)\n"},
    };
    static_assert(sizeof cases / sizeof cases[0] == 5);
    for (const Case& c : cases) {
        writeWav((dir / "claimed.wav").string(), Audio{std::vector<float>(8000, 0.25f), c.rate},
                 SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        for (const std::string& in : {std::string("claimed.wav"), std::string("-")}) {
            Ran r = in == "-" ? murconv({"-", "A.MUR"}, (dir / "claimed.wav").string()) : murconv({in, "A.MUR"});
            std::string said = c.errors;
            if (in == "-" && !said.empty()) said.replace(said.find("claimed.wav"), 11, "standard input");
            EXPECT_EQ(r.exitCode, c.exitCode) << c.rate << " Hz from " << in;
            EXPECT_EQ(r.errors, said) << c.rate << " Hz from " << in;
            EXPECT_EQ(fs::exists(dir / "A.MUR"), c.exitCode == 0) << c.rate << " Hz from " << in;
            // 8000 frames: 8000 x 3600 / rate sample bytes, to the nearest.
            if (c.exitCode == 0) {
                EXPECT_EQ(murOf(dir / "A.MUR").count, (8000LL * 3600 + c.rate / 2) / c.rate);
            }
            fs::remove(dir / "A.MUR");
        }
    }
}

// An RF64 header whose sizes say 8 EiB, from a pipe (read from memory):
// libsndfile's seeks past the end are refused, not summed past int64_t
// (undefined behaviour, which the sanitizers stop at), and what the file
// holds converts, a .MUR of its 32 frames at 8000 Hz.
TEST_F(Murconv, AnRf64ThatClaimsExbibytesFromAPipe) {
    std::vector<uint8_t> f;
    auto put = [&](uint64_t x, int bytes) {
        for (int i = 0; i < bytes; ++i) f.push_back(i < 8 ? uint8_t(x >> (8 * i)) : 0);  // zeros past a number's 8
    };
    auto mark = [&](const char* m) { f.insert(f.end(), m, m + 4); };
    mark("RF64"), put(0xFFFFFFFF, 4), mark("WAVE");
    mark("ds64"), put(28, 4), put(0x7FFFFFFFFFFFFFF0, 8), put(0x7FFFFFFFFFFFFFF0, 8), put(0x3FFFFFFFFFFFFFF8, 8),
        put(0, 4);
    mark("fmt "), put(16, 4), put(1, 2), put(1, 2), put(8000, 4), put(16000, 4), put(2, 2), put(16, 2);
    mark("data"), put(0xFFFFFFFF, 4), put(0, 64);
    writeBytes(dir / "huge.rf64", f);
    Ran r = murconv({"-", "A.MUR"}, kPiped + (dir / "huge.rf64").string());
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_EQ(murOf(dir / "A.MUR").count, (32 * 3600 + 4000) / 8000);
}

// Host names reach a terminal with their control characters as the PC's
// glyphs; text that holds none passes as it is.
TEST(MurconvText, ControlCharactersShowAsGlyphsOnATerminal) {
    struct Case {
        const char* name;
        std::string line;
        std::string shown;
    };
    const Case cases[] = {
        {"plain text", "murconv: hello.wav: no sound found\n", "murconv: hello.wav: no sound found\n"},
        {"UTF-8 letters", "caf\xC3\xA9.wav\n", "caf\xC3\xA9.wav\n"},
        {"ESC and BEL", "a\x1B]0;x\x07" "b", "a\xE2\x86\x90]0;x\xE2\x80\xA2" "b"},  // U+2190, U+2022
        {"two lines", "a\nb\n", "a\nb\n"},
        {"DEL", "a\x7F", "a\xE2\x8C\x82"},                                       // U+2302
        {"C1 CSI as UTF-8", "a\xC2\x9B" "2J", "a\xE2\x94\xAC\xC2\xA2" "2J"},          // C2h, 9Bh as bytes: U+252C, U+00A2
        {"C1 CSI as a lone byte", "a\x9B" "2J", "a\xC2\xA2" "2J"},
        {"NUL", std::string("a\0b", 3), "a b"},                                     // the PC shows 00h blank
    };
    for (const Case& c : cases) EXPECT_EQ(murconv::shownOnTerminal(c.line), c.shown) << c.name;
}

// RF64 where a WAV's sizes would not fit its header.
TEST(MurconvAudioKind, WavOverFourGibibytesIsRf64) {
    struct Case {
        const char* name;
        murconv::Kind kind;
        int64_t sampleBytes;
        int16_t bytesPerSecond;
        int rateHz;
        codec::AudioKind expected;
    };
    const Case cases[] = {
        {"an hour", murconv::Kind::Wav, 3600LL * 3600, 3600, 48000, codec::AudioKind::Wav},
        {"six hours at 192 kHz", murconv::Kind::Wav, 6LL * 3600 * 3600, 3600, 192000, codec::AudioKind::Rf64},
        {"just under", murconv::Kind::Wav, 161000000, 3600, 48000, codec::AudioKind::Wav},
        {"just over", murconv::Kind::Wav, 161100000, 3600, 48000, codec::AudioKind::Rf64},
        {"FLAC stays FLAC", murconv::Kind::Flac, 6LL * 3600 * 3600, 3600, 192000, codec::AudioKind::Flac},
    };
    for (const Case& c : cases)
        EXPECT_EQ(int(murconv::audioKindFor(c.kind, c.sampleBytes, c.bytesPerSecond, c.rateHz)), int(c.expected)) << c.name;
}

// ---- Beside the editor and the player ----

namespace {

// Record takes `file` in at `speed` through the WAV backend, bufferBytes long.
void recordInEditor(const fs::path& file, int16_t speed, int32_t bufferBytes) {
    corpus::bootEditor();
    testmachine::useTempDirectory();
    corpus::recordBytes(file.string(), speed, bufferBytes);
}

std::vector<uint8_t> sampleBuffer(int32_t from, int32_t to) {
    std::vector<uint8_t> v(size_t(to - from));
    pc::copyFromMemory(v.data(), samplePointer(from), uint32_t(v.size()));
    return v;
}

}  // namespace

class MurconvBesideTheEditor : public Murconv {
protected:
    void SetUp() override {
        Murconv::SetUp();
        Audio words = speech();
        if (words.samples.empty()) GTEST_SKIP() << "espeak-ng is needed";
        // Half a second of quiet before and after.
        std::vector<float> padded(size_t(words.rate / 2), 0.0f);
        padded.insert(padded.end(), words.samples.begin(), words.samples.end());
        padded.resize(padded.size() + size_t(words.rate / 2), 0.0f);
        if (!fs::exists(dir / "speech.wav"))
            writeWav((dir / "speech.wav").string(), Audio{padded, words.rate}, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2);
    }
    void TearDown() override { testmachine::removeTempDirectory(); }
};

// The bytes murconv writes are those Record records from the same file at
// the same speed, and --find keeps the block F marks in them.
TEST_F(MurconvBesideTheEditor, RecordAndFindMarkTheSameBytes) {
    for (const char* speed : {"3600", "5000", "1000"}) {
        SetUp();
        ASSERT_EQ(murconv({"-r", speed, "speech.wav", "ALL.MUR"}).exitCode, 0) << speed;
        ASSERT_EQ(murconv({"-r", speed, "--find", "speech.wav", "WORDS.MUR"}).exitCode, 0) << speed;
        const Header all = murOf(dir / "ALL.MUR"), words = murOf(dir / "WORDS.MUR");

        recordInEditor(dir / "speech.wav", int16_t(std::atoi(speed)), all.count);
        EXPECT_EQ(sampleBuffer(0, all.count), all.samples) << speed;
        findSound();
        ASSERT_NE(editorState.markStart, -1) << speed;
        ASSERT_NE(editorState.markEnd, -1) << speed;
        EXPECT_EQ(sampleBuffer(editorState.markStart, editorState.markEnd), words.samples) << speed;
        EXPECT_LT(words.count, all.count) << speed;
    }
}

// On the sound finder's speech corpus (every word in digital silence and in
// pink noise), murconv --find keeps exactly the block that F marks in what
// Record records from the same file.
TEST_F(MurconvBesideTheEditor, FindKeepsWhatFMarksOnTheSpeechCorpus) {
    std::vector<corpus::Clip> clips = corpus::makeCorpus((dir / "corpus").string());
    if (clips.empty()) GTEST_SKIP() << "the speech corpus needs espeak-ng and sox";
    int compared = 0;
    corpus::forEachScene(clips, (dir / "scene.wav").string(),
                         [&](const corpus::Clip& clip, const corpus::Background& b, const corpus::Scene&, double) {
                             if (b.kind != corpus::Kind::Silence && b.kind != corpus::Kind::Pink) return;
                             SCOPED_TRACE(std::string(b.name) + ", " + clip.voice + " \"" + clip.text + "\"");
                             ASSERT_EQ(murconv({"--force", "scene.wav", "ALL.MUR"}).exitCode, 0);
                             ASSERT_EQ(murconv({"--force", "--find", "scene.wav", "WORD.MUR"}).exitCode, 0);
                             const Header all = murOf(dir / "ALL.MUR"), word = murOf(dir / "WORD.MUR");
                             recordInEditor(dir / "scene.wav", 3600, all.count);
                             testmachine::removeTempDirectory();
                             findSound();
                             ASSERT_GE(editorState.markStart, 0);
                             ASSERT_GT(editorState.markEnd, editorState.markStart);
                             EXPECT_EQ(sampleBuffer(editorState.markStart, editorState.markEnd), word.samples);
                             ++compared;
                         });
    EXPECT_EQ(compared, 2 * int(clips.size()));
}

// Save writes the very file murconv writes, .MUR with its description and .BIN.
TEST_F(MurconvBesideTheEditor, SaveWritesTheSameFile) {
    ASSERT_EQ(murconv({"--find", "-d", "Hello, PCjr", "speech.wav", "WORDS.MUR"}).exitCode, 0);
    ASSERT_EQ(murconv({"--find", "speech.wav", "WORDS.BIN"}).exitCode, 0);
    ASSERT_EQ(murconv({"--find", "--start-sensitivity=9", "--end-sensitivity=1", "speech.wav", "NINE.MUR"}).exitCode,
              0);
    ASSERT_EQ(murconv({"speech.wav", "ALL.MUR"}).exitCode, 0);
    struct Case {
        const char* name;
        uint16_t fileKind;
        int16_t startSensitivity, endSensitivity;
        const char* typed;
        const char* saved;
        const char* converted;
    };
    const Case cases[] = {
        // DOS makes new files under lower-case host names.
        {".MUR", 1, 5, 5, "words\rHello, PCjr\r", "words.mur", "WORDS.MUR"},
        {".BIN", 0, 5, 5, "words\r", "words.bin", "WORDS.BIN"},
        {"other sensitivities", 1, 9, 1, "nine\r\r", "nine.mur", "NINE.MUR"},
    };
    for (const Case& c : cases) {
        recordInEditor(dir / "speech.wav", 3600, murOf(dir / "ALL.MUR").count);
        editorState.startSensitivity = c.startSensitivity;
        editorState.endSensitivity = c.endSensitivity;
        findSound();
        editorState.fileKind = c.fileKind;
        testmachine::typeText(c.typed);
        saveCommand();
        EXPECT_EQ(testmachine::readHostFile(c.saved), bytesOf(dir / c.converted)) << c.name;
    }
}

// The audio murconv makes of a .MUR file is the audio murplay plays into a
// WAV file, sample for sample.
TEST_F(MurconvBesideTheEditor, AudioIsWhatMurplayPlays) {
    const fs::path murplay = programBeside("murplay");
    if (!fs::exists(murplay)) GTEST_SKIP() << "murplay is not built";
    for (const char* speed : {"3600", "5000"}) {
        SetUp();
        ASSERT_EQ(murconv({"-r", speed, "speech.wav", "WORDS.MUR"}).exitCode, 0);
        ASSERT_EQ(murconv({"WORDS.MUR", "converted.wav"}).exitCode, 0);
        setenv("MURMEX_SOUND_OUT", (dir / "played.wav").c_str(), 1);
        setenv("MURMEX_SOUND_UNPACED", "1", 1);
        Ran r = run({murplay.string(), "WORDS"}, dir);
        unsetenv("MURMEX_SOUND_OUT");
        unsetenv("MURMEX_SOUND_UNPACED");
        ASSERT_EQ(r.exitCode, 0) << r.errors;
        Audio played = readWav((dir / "played.wav").string()), converted = readWav((dir / "converted.wav").string());
        EXPECT_EQ(played.rate, converted.rate) << speed;
        ASSERT_EQ(played.samples.size(), converted.samples.size()) << speed;
        EXPECT_TRUE(played.samples == converted.samples) << speed;
    }
}

// murconv's speed for a TimingValue is the host sound driver's.
// The sample bytes of a number of frames, to the nearest, for any number a
// header may claim (the largest once overflowed on the way).
TEST(MurconvSampleBytes, AreTheFramesAtTheDriversSpeedForAnyCount) {
    struct Case {
        int64_t frames;
        int rateHz;
        int16_t bytesPerSecond;
        int64_t bytes;
    };
    constexpr Case cases[] = {
        // frames             rate    speed  sample bytes
        {8000,                8000,   3600,  3600},
        {48000,               48000,  8000,  8076},  // 597600 / 74 = 8075.7 bytes/s
        {1,                   48000,  3600,  0},
        {INT64_MAX,           8000,   3600,  4150517416584649113},
        {0,                   8000,   3600,  0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(murconv::sampleBytesFor(c.frames, c.rateHz, c.bytesPerSecond), c.bytes) << c.frames;
}

TEST(MurconvDriverSpeed, IsTheDriversForEveryTimingValue) {
    for (int t = -32768; t <= 32767; ++t)
        ASSERT_EQ(murconv::driverBytesPerSecond(int16_t(t)), pc::bytesPerSecondFor(uint16_t(t))) << t;
}
