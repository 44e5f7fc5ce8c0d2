// stoi CLEAN PLAYED: prints the intelligibility figure (STOI) of a played
// sound file against the clean one it was made from.
#include <cmath>
#include <cstdio>

#include "tests/stoi.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: stoi CLEAN PLAYED\n");
        return 2;
    }
    std::vector<float> clean, played;
    double cleanRate = 0, playedRate = 0;
    if (!stoi::readMono(argv[1], clean, cleanRate) || !stoi::readMono(argv[2], played, playedRate)) {
        std::fprintf(stderr, "stoi: cannot read %s\n", argv[clean.empty() ? 1 : 2]);
        return 1;
    }
    const double d = stoi::stoi(clean, cleanRate, played, playedRate);
    if (std::isnan(d)) {
        std::fprintf(stderr, "stoi: too short to measure\n");
        return 1;
    }
    std::printf("%.4f\n", d);
    return 0;
}
