// Long runs of random keys through the whole editor: nothing crashes, nothing
// hangs, and after every key the editor's invariants hold and nothing was
// written outside the areas the editor owns. The disk fails now and then
// (full, a file-size limit, a rename that cannot be made), at whatever write
// comes: after every Save each file is either what it was before or a whole
// file of the recording; only a file the Save made under a new name may be
// cut short, and then Save says so. Other programs replace and add files
// under the editor now and then, and the host asks it to end now and then
// (a signal): every recording that Record made is, by its bytes, either in
// a file Save wrote whole, in what the editor handed the host to keep, or
// still in the buffer, or the user answered Y to the exit question's
// warning.
//
// MURMEX_RANDOM_KEYS sets the number of keys (default 3000, enough for CI);
// MURMEX_RANDOM_SEED the seed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "editor/loop.h"
#include "editor/state.h"
#include "files/formats.h"
#include "pc/dos.h"
#include "pc/keyboard.h"
#include "pc/startup.h"
#include "pc/video.h"
#include "tests/machine.h"
#include "tests/scratch.h"

namespace {
using namespace pc::key;

// The keys the dialogues read besides those of the key map, weighted so
// that the dialogues are entered and also left again.
constexpr pc::KeyCode kDialogueKeys[] = {
    Enter, Enter, Enter, Esc, Esc, Esc, 'y', 'Y', 'n', 'N', 'm', 'M', PgUp, PgDn, Backspace, '0', '.',
    'A', 'z', '\\', ':', 0xFA, 0x0081,
};
static_assert(sizeof kDialogueKeys / sizeof kDialogueKeys[0] == 23);

// Every key of the editor's key map, in its order, then the dialogues'
// keys: a key added to the map is typed here too.
std::vector<pc::KeyCode> keysToType() {
    std::vector<pc::KeyCode> keys;
    for (int16_t row = 0; row < keyMapRows(); ++row) keys.push_back(keyMapKey(row));
    keys.insert(keys.end(), std::begin(kDialogueKeys), std::end(kDialogueKeys));
    return keys;
}
const std::vector<pc::KeyCode> kKeys = keysToType();

struct Guard {
    uint32_t start, bytes;
};
// Around the display page, between the program segment prefix and free
// memory, and past the end of free memory.
constexpr Guard kGuards[] = {{0x17000, 0x1000}, {0x20100, 0xFF00}, {0xA0000, 0x4000}};
constexpr uint8_t kGuardByte = 0xC3;

std::mt19937 rng;
long keysLeft = 0;
long keysSent = 0;
std::string failure;

void checkInvariants() {
    const EditorState& s = editorState;
    if (s.bufferBytes > s.maxBufferBytes || s.bufferBytes < 0)
        failure = "bufferBytes " + std::to_string(s.bufferBytes);
    if (s.markStart != -1 && s.markEnd != -1 && s.markStart > s.markEnd)
        failure = "marks " + std::to_string(s.markStart) + " > " + std::to_string(s.markEnd);
    for (const Guard& g : kGuards)
        for (uint32_t i = 0; i < g.bytes; ++i)
            if (pc::memory[g.start + i] != kGuardByte) {
                failure = "guard byte at " + std::to_string(g.start + i);
                return;
            }
}

// ---- The files on the disk ----

std::filesystem::path diskDirectory;
std::map<std::string, std::vector<uint8_t>> filesBefore;  // host name: contents
pc::DosCounts dosCountsBefore;
long savesChecked = 0;
long cutFilesChecked = 0;
long failedSavesSeen = 0;

// Whether `bytes` are what Save writes for the current recording, in full
// or (with `cut`) as far as they go; the description is whatever was typed.
bool fromThisRecording(const std::vector<uint8_t>& bytes, bool cut) {
    const EditorState& s = editorState;
    int32_t start = 0, length = s.bufferBytes;
    if (s.markStart != -1 && s.markEnd != -1) {
        start = s.markStart;
        length = s.markEnd - s.markStart;
    }
    std::vector<uint8_t> expected;
    size_t free = 0;  // bytes at the start whose value is not known (the description)
    if (s.fileKind == 1) {
        expected.assign(86, 0);
        free = 80;
        uint16_t speed = uint16_t(s.bytesPerSecond);
        expected[80] = uint8_t(speed), expected[81] = uint8_t(speed >> 8);
        for (int i = 0; i < 4; ++i) expected[82 + i] = uint8_t(uint32_t(length) >> (8 * i));
    } else {
        uint16_t count = uint16_t(length), timing = timingValueOfSpeed(s.bytesPerSecond);
        expected = {kBloadId, 0x00, 0x10, 0x00, 0x00, uint8_t(count + 4), uint8_t((count + 4) >> 8),
                    uint8_t(timing), uint8_t(timing >> 8), uint8_t(count), uint8_t(count >> 8)};
    }
    size_t samplesAt = expected.size();
    expected.resize(samplesAt + size_t(length));
    pc::copyFromMemory(expected.data() + samplesAt, samplePointer(start), uint32_t(length));
    if (bytes.size() > expected.size() || (!cut && bytes.size() != expected.size())) return false;
    size_t skip = std::min(free, bytes.size());
    return std::equal(bytes.begin() + skip, bytes.end(), expected.begin() + skip);
}

// After the program used its files: every file that changed is a whole file
// of this recording, or, made by a save that says it failed, a part of one.
// While Save asks for the description its file is open: it is looked at
// once the save is over.
void checkFiles() {
    const pc::DosCounts& counts = pc::dosCounts();
    if (counts.nameLooks == dosCountsBefore.nameLooks &&
        counts.directoryReadings == dosCountsBefore.directoryReadings)
        return;  // no file service ran, no file changed
    if (testmachine::textAt(19, 0, 48, 3) == "Please enter a small description of the 'speech':" &&
        testmachine::textAt(21, 0, 10, 3) != "ERROR: Disk")
        return;
    bool saveFailed = testmachine::textAt(21, 0, 44, 3) == "ERROR: Disk full, file NOT successfully saved";
    failedSavesSeen += saveFailed;
    dosCountsBefore = counts;
    std::map<std::string, std::vector<uint8_t>> now;
    for (const auto& e : std::filesystem::directory_iterator(diskDirectory)) {
        std::string name = e.path().filename().string();
        if (name[0] == '.') continue;  // a hidden new file lives only while a save writes it
        std::vector<uint8_t> bytes = readFile(e.path());
        auto before = filesBefore.find(name);
        bool isNew = before == filesBefore.end();
        if (isNew || bytes != before->second) {
            ++savesChecked;
            if (saveFailed) ++cutFilesChecked;
            if (!fromThisRecording(bytes, isNew && saveFailed))
                failure = name + ": " + std::to_string(bytes.size()) + " bytes, neither the old file nor a whole new one";
        }
        now[name] = std::move(bytes);
    }
    for (const auto& [name, bytes] : filesBefore)
        if (!now.count(name)) failure = name + ": gone";
    filesBefore = std::move(now);
}

// Now and then the disk starts failing, at whatever write comes next.
void maybeChangeTheDisk() {
    if (rng() % 10 != 0) return;
    pc::DosFaults f;
    switch (rng() % 5) {
    case 0: f.diskFreeBytes = int64_t(rng() % 500000); break;
    case 1: f.fileSizeLimitBytes = int64_t(rng() % 500000); break;
    case 2: f.replaceFails = true; break;
    default: break;  // a disk that works
    }
    pc::dosSetFaults(f);
}

// ---- The recordings ----

struct Made {
    std::vector<uint8_t> bytes;  // the buffer's bufferBytes when Record ended
    bool accounted = false;
    long atKey = 0;
};
std::vector<Made> recordings;
int current = -1;  // the recording in the buffer, -1 for none
size_t keptSeen = 0;
int16_t unsavedBefore = 0;
pc::KeyCode lastKey = 0;
long recordingsMade = 0, recordingsKept = 0;

// Every record call gets bytes no other call got, so that each recording
// is told by its bytes.
void freshBytesForRecording(const pc::Registers& regs) {
    if (regs.ah != 1 || (regs.al != 0 && regs.al != 2)) return;
    for (uint32_t i = 0; i < regs.cx; ++i) testmachine::recordSource.push_back(uint8_t(rng()));
}

bool samePrefix(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    size_t n = std::min(a.size(), b.size());
    return n > 0 && std::equal(a.begin(), a.begin() + long(n), b.begin());
}

void followTheRecordings() {
    const EditorState& s = editorState;
    bool recorded = false;
    for (const testmachine::SoundCall& c : testmachine::soundCalls)
        recorded = recorded || (c.regs.ah == 1 && (c.regs.al == 0 || c.regs.al == 2));
    // What was kept: the recording whose bytes it holds is safe.
    for (; keptSeen < testmachine::keptFiles.size(); ++keptSeen) {
        const std::vector<uint8_t>& kept = testmachine::keptFiles[keptSeen].bytes;
        for (Made& m : recordings)
            if (!m.accounted && samePrefix(kept, m.bytes)) {
                m.accounted = true;
                ++recordingsKept;
                m.bytes.clear();
            }
    }
    // A save that cleared `unsaved` wrote the recording (checkFiles looks at
    // the file's bytes); Ctrl-C clears it after keeping it.
    if (unsavedBefore == 1 && s.unsaved == 0 && current >= 0 && lastKey != 0x0003) {
        recordings[size_t(current)].accounted = true;
        recordings[size_t(current)].bytes.clear();
    }
    if (recorded) {
        int32_t count = std::max<int32_t>(0, std::min(s.bufferBytes, s.maxBufferBytes));
        Made m;
        m.bytes.resize(size_t(count));
        pc::copyFromMemory(m.bytes.data(), samplePointer(0), uint32_t(count));
        m.accounted = count == 0;  // nothing recorded, nothing to lose
        m.atKey = keysSent;
        recordings.push_back(std::move(m));
        current = int(recordings.size()) - 1;
        ++recordingsMade;
    }
    unsavedBefore = s.unsaved;
}

// ---- Other programs and signals ----

// Another program replaces one of the files, or adds one.
void anotherProgramWrites() {
    if (rng() % 40 != 0) return;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(diskDirectory))
        if (e.path().filename().string()[0] != '.') names.push_back(e.path().filename().string());
    std::string name = names.empty() || rng() % 3 == 0 ? "other" + std::to_string(rng() % 5) + ".mur"
                                                        : names[rng() % names.size()];
    std::vector<uint8_t> bytes(size_t(rng() % 3000), uint8_t(rng()));
    const std::filesystem::path path = diskDirectory / name, temporary = diskDirectory / ".other";
    std::ofstream(temporary, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::filesystem::rename(temporary, path);
    filesBefore[name] = bytes;
}

void nextKey() {
    checkInvariants();
    checkFiles();
    followTheRecordings();
    maybeChangeTheDisk();
    anotherProgramWrites();
    testmachine::soundCalls.clear();  // played bytes are not looked at here
    if (!failure.empty() || keysLeft <= 0) return;  // out of keys ends the run
    --keysLeft;
    ++keysSent;
    if (rng() % 400 == 0) {
        pc::requestTermination();  // a signal
        lastKey = 0;
        return;
    }
    lastKey = kKeys[rng() % kKeys.size()];
    pc::pushKey(lastKey);
}

long envNumber(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}
}  // namespace

TEST(RandomKeys, EditorHoldsItsInvariants) {
    const std::filesystem::path dir = makeScratchDirectory();
    ASSERT_FALSE(dir.empty());
    auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir);

    testmachine::boot();
    diskDirectory = dir;
    filesBefore.clear();
    dosCountsBefore = pc::dosCounts();
    savesChecked = 0;
    cutFilesChecked = 0;
    failedSavesSeen = 0;
    rng.seed(unsigned(envNumber("MURMEX_RANDOM_SEED", 1)));
    keysLeft = envNumber("MURMEX_RANDOM_KEYS", 3000);
    keysSent = 0;
    for (const Guard& g : kGuards) pc::fillMemory(pc::farOf(pc::Linear{g.start}), kGuardByte, g.bytes);
    testmachine::onWaitForKey = nextKey;
    testmachine::onSoundCall = freshBytesForRecording;
    recordings.clear();
    current = -1;
    keptSeen = 0;
    unsavedBefore = 0;
    recordingsMade = recordingsKept = 0;

    // Each exit starts the editor again, as a user would; so does an end on
    // the host's request.
    while (keysLeft > 0 && failure.empty()) {
        bool ended = testmachine::runUntilOutOfKeys([] { pc::runProgramWithTail(murmexMain, "MURMEX", ""); });
        followTheRecordings();
        // Y to the exit question's warning: the user chose to let it go.
        if (ended && !pc::terminating() && editorState.unsaved == 1 && current >= 0)
            recordings[size_t(current)].accounted = true;
        if (ended) current = -1;
        unsavedBefore = 0;
        pc::clearKeyboard();
        testmachine::soundCalls.clear();
    }
    // What is still in the buffer is not lost.
    if (current >= 0) recordings[size_t(current)].accounted = true;
    long lost = 0;
    std::string lostAt;
    for (const Made& m : recordings) {
        lost += !m.accounted;
        if (!m.accounted) lostAt += " " + std::to_string(m.atKey);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(dir);
    EXPECT_EQ(failure, "") << "after " << keysSent << " keys";
    EXPECT_EQ(lost, 0) << "recordings made: " << recordingsMade << "; lost those made at the keys" << lostAt;
    std::printf("random keys sent: %ld; saves that failed: %ld; files written and checked: %ld, of them cut short: %ld; "
                "recordings made: %ld, kept: %ld\n",
                keysSent, failedSavesSeen, savesChecked, cutFilesChecked, recordingsMade, recordingsKept);
}
