// murconv: sound files in and out of the .MUR and .BIN formats from the
// command line, with the editor's encoder, finder and file layouts and
// murplay's decoder. The command line is read in conv/options.cpp, the
// jobs planned in conv/jobs.cpp and converted in conv/batch.cpp.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "conv/batch.h"
#include "conv/files.h"
#include "conv/jobs.h"
#include "conv/options.h"
#include "conv/text.h"
#include "hostfs/hostfs.h"

namespace {

using namespace murconv;

// Text for standard output (--help, --version): a write that fails, to a
// closed pipe or a full disk, is an error.
int writeStdout(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        int e = errno;
        std::fprintf(stderr, "murconv: standard output: cannot write (%s)\n", std::strerror(e));
        return kExitFailure;
    }
    return 0;
}

// The lines for standard error show the control characters in them (from
// host names) as glyphs, so that none acts on a terminal; into a pipe or
// a log too, which are read on a terminal later.
int endEarly(const EarlyExit& e) {
    if (!e.err.empty()) std::fputs(shownOnTerminal(e.err).c_str(), stderr);
    if (!e.out.empty()) return writeStdout(e.out);
    return e.status;
}

}  // namespace

int main(int argc, char** argv) {
    hostfs::holdClosedStandardStreams();
    CommandLine line;
    if (EarlyExit e = readCommandLine(argc, argv, line); e.ends) return endEarly(e);
    Kind from;
    std::string why;
    if (!standardInputKind(line, from, why)) {
        std::fprintf(stderr, "murconv: standard input: %s\n", why.c_str());
        return kExitFailure;
    }
    std::vector<Job> jobs;
    if (EarlyExit e = planJobs(line, from, jobs); e.ends) return endEarly(e);
    prepareSignals();
    bool all = runJobs(jobs, line);
    syncWrittenDirectories();
    return all ? 0 : kExitFailure;
}
