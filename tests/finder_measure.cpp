// Measures the sound finder on the speech corpus and prints its tables:
// level x bytes per second x sensitivity x background, with the marks'
// errors against the true edges, false starts, the blocks that lose their
// word and the final stops they cut; a short table by level; and, with
// --audio, the played word against the input. With --untrimmed the corpus
// is the recordings of people alone, each with its own room noise, breaths
// and clicks around the word. With --leads, the recordings as they come:
// each word after a lead of its background of one of those lengths (ms), by
// turns, from the first sample on for 0. With --held-out, the voices kept
// out of the detector's tuning (tests/corpus/held_out.tsv).
//   build/default/tests/finder_measure [--verbose] [--audio] [--levels -6,-18,-30,-40]
//                                      [--rates 3600,8000] [--sensitivities 1,5,9] [--clip-rates] [--untrimmed]
//                                      [--held-out] [--leads 0,100,250,500,1000]
// Each level runs in a process of its own. tools/measure-finder.sh builds and runs it.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/finder_corpus.h"
#include "tests/scratch.h"

namespace {

// Splits a comma-separated list by hand: atoi reads the number at p, then p moves past the next
// comma. "-6,-18" gives {-6, -18} and an empty text gives an empty list. A piece that is no number
// counts as 0, so "5,,9" gives {5, 0, 9}, while a comma at the very end adds nothing.
std::vector<int> numbers(const char* text) {
    std::vector<int> v;
    for (const char* p = text; *p;) {
        v.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        // Steps over a comma only. At the end of the text p has to stay on the terminating zero,
        // or the loop test would read beyond the string.
        if (*p) ++p;
    }
    return v;
}

struct Options {
    // With both untrimmed and heldOut set, makeCorpus looks at untrimmed first and heldOut has no
    // effect.
    bool verbose = false, audio = false, clipRates = false, untrimmed = false, heldOut = false;
    // Levels are speech peaks in dBFS, and each gets its own process. Speeds (bytes per second)
    // and sensitivities are narrowed to int16_t where they are used, so their values have to fit
    // that type.
    std::vector<int> levels{-6, -18, -30, -40}, speeds{3600, 8000}, sensitivities{1, 5, 9};
    std::vector<int> leadsMs;  // empty: 1-2 s of background before each word
};

// What one level's process hands back, row by row: plain values, written
// to a file as they are.
struct Row {
    // The first three name the combination measured; background is an index into
    // corpus::kBackgrounds, which the parent uses to look up the name and kind again.
    int level, speed, sensitivity, background;
    // results is the number of corpus::Result records that follow this row in the file. It is set
    // just before writing, and the reader sizes its vector by it.
    int results, falseStartsInBackground, backgroundRuns;
};
// One word as played back at one speed. It holds numbers only, so a whole array of these can be
// written and read back in one call.
struct Heard {
    int level, speed, background;
    corpus::Sound sound;
};

// Gets the index by pointer subtraction, so b must refer to an element of kBackgrounds itself; a
// copy of one would give a meaningless number.
size_t backgroundIndex(const corpus::Background& b) { return size_t(&b - corpus::kBackgrounds); }

// Measures one level, writing rows, their results and what was heard to `out`.
void measureLevel(const Options& o, int level, const std::vector<corpus::Clip>& clips, const std::string& dir,
                  FILE* out) {
    // Results are gathered in memory because the scenes come background by background and word by
    // word, while the file needs all results of one combination together behind their row.
    struct Cell {
        Row row;
        std::vector<corpus::Result> results;
    };
    std::vector<Cell> cells;
    // Makes every combination up front, in the order in which the table later prints them: with
    // the default options 2 speeds x 3 sensitivities x 8 backgrounds, 48 cells. A cell thus exists
    // even when no word is measured for it.
    for (int speed : o.speeds)
        for (int sensitivity : o.sensitivities)
            for (const corpus::Background& b : corpus::kBackgrounds)
                cells.push_back({{level, speed, sensitivity, int(backgroundIndex(b)), 0, 0, 0}, {}});
    // The reference returned points into cells, so cells must not grow once the lambda is in use.
    auto cellFor = [&](int speed, int sensitivity, const corpus::Background& b) -> Cell& {
        for (Cell& c : cells)
            if (c.row.speed == speed && c.row.sensitivity == sensitivity && c.row.background == int(backgroundIndex(b)))
                return c;
        // Not reached as long as the callers take speed, sensitivity and background from the same
        // lists that filled cells. An abort ends this process by a signal, which the parent counts
        // as a failed level.
        std::abort();
    };
    std::vector<Heard> heard;
    // The levels' processes run at the same time in one directory, so each needs a WAV name of its
    // own: level -18 uses scene18.wav. Each scene overwrites the one before, so the callback has
    // to record it before it returns.
    const std::string wav = dir + "/scene" + std::to_string(-level) + ".wav";
    corpus::forEachScene(
        clips, wav,
        [&](const corpus::Clip& clip, const corpus::Background& b, const corpus::Scene& scene, double seconds) {
            for (int speed : o.speeds) {
                // Each recording starts from a newly booted editor, so no marks or settings carry
                // over from the scene or speed before.
                corpus::bootEditor();
                corpus::recordFile(wav, int16_t(speed), seconds);
                // What is heard depends on the recorded bytes and the speed, not on the
                // sensitivity, so it is measured once here, ahead of the sensitivity loop.
                if (o.audio)
                    heard.push_back({level, speed, int(backgroundIndex(b)),
                                     corpus::listen(scene, corpus::recordedBytes(), int16_t(speed))});
                // One recording serves all sensitivities, as find sets them and clears both marks
                // before each search.
                for (int sensitivity : o.sensitivities) {
                    corpus::Marks m = corpus::find(int16_t(sensitivity), int16_t(sensitivity));
                    corpus::Result r = corpus::measure(m, scene.edges, int16_t(speed), scene.burstEnd);
                    cellFor(speed, sensitivity, b).results.push_back(r);
                    // A missed word prints zeros for its errors, the values measure leaves there;
                    // if it ends in a burst, it still shows as BURST CUT.
                    if (o.verbose)
                        std::printf("%d\t%d\t%d\t%s\t%s\t%s\t%s\t%+.0f\t%+.0f\t%.2f\t%s %+.0f\n", level, speed,
                                    sensitivity, b.name, clip.voice.c_str(), clip.text.c_str(),
                                    r.found ? "found" : "MISSED", r.startMs, r.endMs, r.coveredShare,
                                    r.burstLost ? "BURST CUT" : r.hasBurst ? "burst" : "-", r.burstMs);
                }
            }
        },
        double(level), !o.clipRates, o.leadsMs);
    // Each background alone: any start found is a false one.
    uint32_t seed = 1000;
    for (const corpus::Background& b : corpus::kBackgrounds) {
        // Keeps to the kind of rate the scenes have: 48 kHz as from a microphone, or 22050 Hz when
        // the clips' own rates were asked for.
        const int rate = o.clipRates ? 22050 : 48000;
        // Six seconds, 288000 samples at 48 kHz. The level is passed as the speech peak, so that
        // the room's backgrounds stand as high here as they do under the words.
        std::vector<float> bg = corpus::background(b, size_t(6 * rate), rate, seed++, double(level));
        soundsignals::writeWav(wav, {bg, rate}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        for (int speed : o.speeds) {
            corpus::bootEditor();
            corpus::recordFile(wav, int16_t(speed), 6);
            for (int sensitivity : o.sensitivities) {
                Row& row = cellFor(speed, sensitivity, b).row;
                ++row.backgroundRuns;
                // find sets both marks to -1 before it searches, so a start of 0 or more was set
                // by this search. The end mark does not matter here.
                if (corpus::find(int16_t(sensitivity), int16_t(sensitivity)).start >= 0) ++row.falseStartsInBackground;
            }
        }
    }
    // The process leaves through _exit, which does not flush stdio, so verbose lines still in the
    // buffer would be lost without this.
    std::fflush(stdout);
    // File layout: the number of cells, then for each cell its Row and its results, then the
    // number of Heard records and the records. main reads it back in exactly this order, so both
    // must change together.
    const size_t count = cells.size(), heardCount = heard.size();
    std::fwrite(&count, sizeof count, 1, out);
    for (Cell& c : cells) {
        c.row.results = int(c.results.size());
        std::fwrite(&c.row, sizeof c.row, 1, out);
        std::fwrite(c.results.data(), sizeof(corpus::Result), c.results.size(), out);
    }
    std::fwrite(&heardCount, sizeof heardCount, 1, out);
    std::fwrite(heard.data(), sizeof(Heard), heard.size(), out);
}

// The false starts column adds two counts: words whose start mark lies more than 150 ms early, and
// searches that found a start in the background alone. Hum, brown noise and the microphones are
// held to the stricter rule of at most 20 ms cut, white and pink noise to 90 % covered.
void printSummary(const Row& row, const std::vector<corpus::Result>& results) {
    const corpus::Background& b = corpus::kBackgrounds[row.background];
    corpus::Summary s = corpus::summarise(results, !corpus::isNoise(b));
    std::printf("| %d | %d | %d | %s | %+.0f | %.0f | %+.0f | %.0f | %d | %d | %d | %d | %d/%d |\n", row.level,
                row.speed, row.sensitivity, b.name, s.startMedian, s.startP90, s.endMedian, s.endP90,
                s.falseStarts + row.falseStartsInBackground, s.halfLost, s.notHeld, s.tooWide, s.burstsLost,
                s.bursts);
}

}  // namespace

// Makes the corpus once, forks a process for each level, waits for them all, then reads their
// files in the order of the options and prints the tables. Returns 2 for a bad command line and 1
// when the corpus or a level fails; no table is printed then.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            o.verbose = true;
        else if (std::strcmp(argv[i], "--audio") == 0)
            o.audio = true;
        else if (std::strcmp(argv[i], "--untrimmed") == 0)
            o.untrimmed = true;
        else if (std::strcmp(argv[i], "--held-out") == 0)
            o.heldOut = true;
        else if (std::strcmp(argv[i], "--clip-rates") == 0)
            o.clipRates = true;
        else if (std::strcmp(argv[i], "--levels") == 0 && i + 1 < argc)
            o.levels = numbers(argv[++i]);
        else if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc)
            o.speeds = numbers(argv[++i]);
        else if (std::strcmp(argv[i], "--sensitivities") == 0 && i + 1 < argc)
            o.sensitivities = numbers(argv[++i]);
        else if (std::strcmp(argv[i], "--leads") == 0 && i + 1 < argc)
            o.leadsMs = numbers(argv[++i]);
        else {
            // An option that needs a value but stands last on the command line ends up here too,
            // because its i + 1 < argc test fails.
            std::fprintf(stderr,
                         "usage: %s [--verbose] [--audio] [--levels A,B] [--rates A,B] [--sensitivities A,B]"
                         " [--clip-rates] [--untrimmed | --held-out] [--leads MS,MS]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string dir = makeScratchDirectory();
    if (dir.empty()) return 1;
    // Read before the forks, so that each child has the clips in its own copy of the memory.
    std::vector<corpus::Clip> clips = corpus::makeCorpus(dir, o.untrimmed, o.heldOut);
    if (clips.empty()) {
        std::fprintf(stderr, "finder_measure: no corpus (espeak-ng, festival and sox are needed)\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    // One write a line, so that the levels' processes do not mix their lines.
    std::fflush(stdout);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<pid_t> children;
    for (int level : o.levels) {
        // The editor's state and the MURMEX_ environment variables are global to a process, so
        // levels can only run side by side in separate ones.
        pid_t pid = fork();
        if (pid == 0) {
            FILE* out = std::fopen((dir + "/level" + std::to_string(-level)).c_str(), "wb");
            if (!out) _exit(1);
            measureLevel(o, level, clips, dir, out);
            // _exit keeps the child from running the exit handlers it inherited from the parent.
            // fclose writes out what is still buffered, so a failure there has to show in the exit
            // status.
            _exit(std::fclose(out) == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    bool failed = false;
    for (pid_t pid : children) {
        int status = 0;
        // |= evaluates its right side even when failed is already true, so every child is waited
        // for. A child ended by a signal fails the WIFEXITED test.
        failed |= waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    struct Cell {
        Row row;
        std::vector<corpus::Result> results;
    };
    std::vector<Cell> cells;
    std::vector<Heard> heard;
    for (int level : o.levels) {
        FILE* in = std::fopen((dir + "/level" + std::to_string(-level)).c_str(), "rb");
        size_t count = 0;
        // A level without a readable file marks the run as failed, but the loop goes on, so that
        // the scratch directory is still removed below.
        if (!in || std::fread(&count, sizeof count, 1, in) != 1) {
            failed = true;
            if (in) std::fclose(in);
            continue;
        }
        for (size_t k = 0; k < count; ++k) {
            // Zeroed, so that a row of which nothing can be read asks for no results.
            Cell c{};
            failed |= std::fread(&c.row, sizeof c.row, 1, in) != 1;
            c.results.resize(size_t(c.row.results));
            failed |= std::fread(c.results.data(), sizeof(corpus::Result), c.results.size(), in) != c.results.size();
            cells.push_back(std::move(c));
        }
        size_t heardCount = 0;
        failed |= std::fread(&heardCount, sizeof heardCount, 1, in) != 1;
        std::vector<Heard> h(heardCount);
        failed |= std::fread(h.data(), sizeof(Heard), heardCount, in) != heardCount;
        heard.insert(heard.end(), h.begin(), h.end());
        std::fclose(in);
    }
    // Everything needed is in memory by now; removing the directory before the check covers both
    // the failed and the good run.
    std::filesystem::remove_all(dir);
    if (failed) {
        std::fprintf(stderr, "finder_measure: a level's measurement failed\n");
        return 1;
    }

    std::printf("%zu words; peaks in dBFS; marks minus true edges in ms, |error| at the 90th percentile\n\n",
                clips.size());
    const char* header =
        "| peak | bytes/s | sens. | background | start median | start p90 | end median | end p90 | false starts |"
        " under half | not held | > 60 ms wide | final stops cut |\n"
        "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n";
    std::printf("%s", header);
    for (const Cell& c : cells) printSummary(c.row, c.results);

    // By level: every background at once, the quiet and the noisy apart.
    std::printf("\nBy level, sensitivities 5/5: start and end p90 in ms (quiet backgrounds | white and pink noise),"
                " false starts, blocks not holding their word, final stops cut\n\n");
    std::printf("| peak | bytes/s | start p90 | end p90 | start p90 noise | end p90 noise | false starts |"
                " not held | final stops cut |\n|---|---|---|---|---|---|---|---|---|\n");
    for (int level : o.levels)
        for (int speed : o.speeds) {
            // The results of all backgrounds of a group are pooled, so the 90th percentile is
            // taken over all their words rather than averaged from the backgrounds' own
            // percentiles.
            std::vector<corpus::Result> quiet, noisy;
            int falseStarts = 0, notHeld = 0, cut = 0, bursts = 0;
            for (const Cell& c : cells) {
                // Only sensitivity 5 goes into this table; when it is not among those asked for,
                // just the header is printed.
                if (c.row.level != level || c.row.speed != speed || c.row.sensitivity != 5) continue;
                const corpus::Background& b = corpus::kBackgrounds[c.row.background];
                auto& into = corpus::isNoise(b) ? noisy : quiet;
                into.insert(into.end(), c.results.begin(), c.results.end());
                // The counts are summed cell by cell, as the rule for a held word depends on the
                // background's kind.
                corpus::Summary s = corpus::summarise(c.results, !corpus::isNoise(b));
                falseStarts += s.falseStarts + c.row.falseStartsInBackground;
                notHeld += s.notHeld;
                cut += s.burstsLost;
                bursts += s.bursts;
            }
            if (quiet.empty() && noisy.empty()) continue;
            // Only the percentiles are used from these two. A group in which no word was found
            // prints 0, which is what percentile gives for an empty list.
            corpus::Summary q = corpus::summarise(quiet, true), n = corpus::summarise(noisy, false);
            std::printf("| %d | %d | %.0f | %.0f | %.0f | %.0f | %d | %d | %d/%d |\n", level, speed, q.startP90,
                        q.endP90, n.startP90, n.endP90, falseStarts, notHeld, cut, bursts);
        }

    if (o.audio) {
        std::printf("\nThe played word against the input band-limited to what the chain keeps (medians;"
                    " thump and quiet: the worst word)\n\n");
        std::printf("| peak | bytes/s | background | SNR | envelope | level | thump | sound bytes in quiet |\n");
        std::printf("|---|---|---|---|---|---|---|---|\n");
        for (int level : o.levels)
            for (int speed : o.speeds)
                for (size_t b = 0; b < std::size(corpus::kBackgrounds); ++b) {
                    std::vector<double> snr, env, lvl, thump, quiet;
                    for (const Heard& h : heard) {
                        if (h.level != level || h.speed != speed || h.background != int(b)) continue;
                        snr.push_back(h.sound.snrDb);
                        env.push_back(h.sound.envelope);
                        lvl.push_back(h.sound.levelDb);
                        thump.push_back(h.sound.thumpDb);
                        quiet.push_back(h.sound.quietShare);
                    }
                    if (snr.empty()) continue;
                    // A percentile of 1.0 picks the last of the sorted values, the highest thump
                    // and the largest share. The share is a fraction, so 0.0125 prints as 1.25 %.
                    std::printf("| %d | %d | %s | %.1f dB | %.2f | %.1f dBFS | %.0f dB | %.2f %% |\n", level, speed,
                                corpus::kBackgrounds[b].name, corpus::percentile(snr, 0.5),
                                corpus::percentile(env, 0.5), corpus::percentile(lvl, 0.5),
                                corpus::percentile(thump, 1.0), 100 * corpus::percentile(quiet, 1.0));
                }
    }
    return 0;
}
