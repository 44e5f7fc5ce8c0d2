// Measures the sound finder on the speech corpus and prints one table:
// bytes per second x sensitivity x background, with the marks' errors
// against the true edges, false starts and the blocks that lose their word.
//   build/default/tests/finder_measure [--verbose] [--audio] [--gain DB] [--input-rate HZ]
//                                      [--rates 3600,8000] [--sensitivities 1,5,9]
// tools/measure-finder.sh builds and runs it.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/finder_corpus.h"
#include "tests/scratch.h"

namespace {

std::vector<int> numbers(const char* text) {
    std::vector<int> v;
    for (const char* p = text; *p;) {
        v.push_back(std::atoi(p));
        while (*p && *p != ',') ++p;
        if (*p) ++p;
    }
    return v;
}

struct Row {
    int speed, sensitivity;
    const corpus::Background* background;
    std::vector<corpus::Result> results;
    int falseStartsInBackground = 0, backgroundRuns = 0;
};

struct Heard {
    int speed;
    const corpus::Background* background;
    std::vector<corpus::Sound> sounds;
};

}  // namespace

int main(int argc, char** argv) {
    bool verbose = false, audio = false;
    double gainDb = 0;
    int inputRate = 0;
    std::vector<int> speeds{3600, 8000}, sensitivities{1, 5, 9};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--verbose") == 0)
            verbose = true;
        else if (std::strcmp(argv[i], "--audio") == 0)
            audio = true;
        else if (std::strcmp(argv[i], "--gain") == 0 && i + 1 < argc)
            gainDb = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--input-rate") == 0 && i + 1 < argc)
            inputRate = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--rates") == 0 && i + 1 < argc)
            speeds = numbers(argv[++i]);
        else if (std::strcmp(argv[i], "--sensitivities") == 0 && i + 1 < argc)
            sensitivities = numbers(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--verbose] [--audio] [--gain DB] [--input-rate HZ] [--rates A,B]"
                         " [--sensitivities A,B]\n",
                         argv[0]);
            return 2;
        }
    }
    const std::string dir = makeScratchDirectory();
    if (dir.empty()) return 1;
    std::vector<corpus::Clip> clips = corpus::makeCorpus(dir);
    if (clips.empty()) {
        std::fprintf(stderr, "finder_measure: no corpus (espeak-ng, festival and sox are needed)\n");
        std::filesystem::remove_all(dir);
        return 1;
    }
    for (corpus::Clip& c : clips) {
        for (float& x : c.audio.samples) x *= float(std::pow(10.0, gainDb / 20));
        if (inputRate > 0 && inputRate != c.audio.rate) {
            c.audio.samples = corpus::resampledTo(c.audio.samples, c.audio.rate, inputRate);
            c.audio.rate = inputRate;
        }
    }
    std::vector<Row> rows;
    for (int speed : speeds)
        for (int sensitivity : sensitivities)
            for (const corpus::Background& b : corpus::kBackgrounds) rows.push_back({speed, sensitivity, &b, {}});
    auto rowFor = [&](int speed, int sensitivity, const corpus::Background* b) -> Row& {
        for (Row& r : rows)
            if (r.speed == speed && r.sensitivity == sensitivity && r.background == b) return r;
        std::abort();
    };

    std::vector<Heard> heard;
    for (int speed : speeds)
        for (const corpus::Background& b : corpus::kBackgrounds) heard.push_back({speed, &b, {}});
    const std::string wav = dir + "/scene.wav";
    corpus::forEachScene(clips, wav, [&](const corpus::Clip& clip, const corpus::Background& b,
                                         const corpus::Scene& scene, double seconds) {
        for (int speed : speeds) {
            corpus::bootEditor();
            corpus::recordFile(wav, int16_t(speed), seconds);
            if (audio)
                for (Heard& h : heard)
                    if (h.speed == speed && h.background == &b)
                        h.sounds.push_back(corpus::listen(scene, corpus::recordedBytes(), int16_t(speed)));
            for (int sensitivity : sensitivities) {
                corpus::Marks m = corpus::find(int16_t(sensitivity), int16_t(sensitivity));
                corpus::Result r = corpus::measure(m, scene.edges, int16_t(speed));
                rowFor(speed, sensitivity, &b).results.push_back(r);
                if (verbose)
                    std::printf("%d\t%d\t%s\t%s\t%s\t%s\t%+.0f\t%+.0f\t%.2f\n", speed, sensitivity, b.name,
                                clip.voice.c_str(), clip.text.c_str(), r.found ? "found" : "MISSED", r.startMs,
                                r.endMs, r.coveredShare);
            }
        }
    });
    // Each background alone: any start found is a false one.
    uint32_t seed = 1000;
    for (const corpus::Background& b : corpus::kBackgrounds) {
        std::vector<float> bg = corpus::background(b, size_t(6 * 22050), 22050, seed++);
        soundsignals::writeWav(wav, {bg, 22050}, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        for (int speed : speeds) {
            corpus::bootEditor();
            corpus::recordFile(wav, int16_t(speed), 6);
            for (int sensitivity : sensitivities) {
                Row& row = rowFor(speed, sensitivity, &b);
                ++row.backgroundRuns;
                if (corpus::find(int16_t(sensitivity), int16_t(sensitivity)).start >= 0) ++row.falseStartsInBackground;
            }
        }
    }
    std::filesystem::remove_all(dir);

    std::printf("%zu words; marks minus true edges in ms, |error| at the 90th percentile\n\n", clips.size());
    std::printf("| bytes/s | sens. | background | start median | start p90 | end median | end p90 | false starts |"
                " under half | not held | > 60 ms wide |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
    for (const Row& row : rows) {
        corpus::Summary s = corpus::summarise(row.results, !corpus::isNoise(*row.background));
        std::printf("| %d | %d | %s | %+.0f | %.0f | %+.0f | %.0f | %d | %d | %d | %d |\n", row.speed,
                    row.sensitivity, row.background->name, s.startMedian, s.startP90, s.endMedian, s.endP90,
                    s.falseStarts + row.falseStartsInBackground, s.halfLost, s.notHeld, s.tooWide);
    }
    if (audio) {
        std::printf("\nThe played word against the input band-limited to what the chain keeps (medians;"
                    " thump and quiet: the worst word)\n\n");
        std::printf("| bytes/s | background | SNR | envelope | level | thump | sound bytes in quiet |\n");
        std::printf("|---|---|---|---|---|---|---|\n");
        for (const Heard& h : heard) {
            std::vector<double> snr, env, level, thump, quiet;
            for (const corpus::Sound& s : h.sounds) {
                snr.push_back(s.snrDb);
                env.push_back(s.envelope);
                level.push_back(s.levelDb);
                thump.push_back(s.thumpDb);
                quiet.push_back(s.quietShare);
            }
            std::printf("| %d | %s | %.1f dB | %.2f | %.1f dBFS | %.0f dB | %.2f %% |\n", h.speed, h.background->name,
                        corpus::percentile(snr, 0.5), corpus::percentile(env, 0.5), corpus::percentile(level, 0.5),
                        corpus::percentile(thump, 1.0), 100 * corpus::percentile(quiet, 1.0));
        }
    }
    return 0;
}
