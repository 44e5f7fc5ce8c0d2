// Converting murconv's jobs, and what they say on standard error.
#include "conv/batch.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "conv/files.h"
#include "conv/text.h"

namespace murconv {

namespace {

// ---- Messages and the progress line ----

bool quiet = false;
bool progressOnTerminal = false;
size_t progressWidth = 0;  // characters of the progress line on the screen
// Seconds on the clock of now(). lastProgress starts at 0 and is set only when the progress line
// is really drawn.
double batchStart = 0, lastProgress = 0;
size_t fileIndex = 0, fileTotal = 0;
std::string fileName;

// Monotonic, so that setting the system's clock during a batch cannot upset the intervals
// showProgress measures.
double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

// A line for standard error: the control characters in it (from host
// names) are shown as glyphs, so that none acts on a terminal; into a pipe
// or a log too, which are read on a terminal later.
std::string forStderr(const std::string& line) { return shownOnTerminal(line); }

// Blanks the progress line by printing an empty string padded to its width, and leaves the cursor
// at the left edge for the next message. With no line on the screen it prints nothing.
void clearProgress() {
    if (progressWidth == 0) return;
    std::fprintf(stderr, "\r%*s\r", int(progressWidth), "");
    progressWidth = 0;
}

// `done` is the share of the current file, 0 to 1: 0.456 shows as 45%.
void showProgress(double done) {
    if (!progressOnTerminal) return;
    double t = now();
    // Nothing is drawn in the batch's first second, and afterwards at most ten times a second; a
    // call that comes too early is dropped, not delayed.
    if (t - batchStart < 1.0 || t - lastProgress < 0.1) return;
    lastProgress = t;
    char line[256];
    int n = std::snprintf(line, sizeof line, "murconv: %zu/%zu %s %3d%%", fileIndex + 1, fileTotal,
                          forStderr(fileName).c_str(), int(done * 100));
    size_t width = size_t(n < 0 ? 0 : n);
    // Blanks cover what a longer line before left behind: after 40 characters, a line of 34 gets 6
    // blanks. The comparison keeps the unsigned difference from wrapping.
    std::fprintf(stderr, "\r%s%*s", line, int(progressWidth > width ? progressWidth - width : 0), "");
    progressWidth = std::max(progressWidth, width);
    std::fflush(stderr);
}

// ---- One conversion ----

// What one conversion says on standard error, held until its turn.
struct Report {
    std::string lines;
    bool converted = false;
};

// Errors are kept under `quiet` too; only warnings are dropped by it.
void fileError(Report& report, const std::string& name, const std::string& message) {
    report.lines += "murconv: " + name + ": " + message + "\n";
}

void fileWarning(Report& report, const std::string& name, const std::string& message) {
    if (!quiet) report.lines += "murconv: " + name + ": warning: " + message + "\n";
}

void warnIfTooLongForTheEditor(Report& report, const Job& job, const std::string& outName, int64_t sampleBytes) {
    if (job.outKind == Kind::Mur && sampleBytes > kEditorBufferBytes)
        fileWarning(report, outName,
                    std::to_string(sampleBytes) + " sample bytes; murmex loads the first " +
                        std::to_string(kEditorBufferBytes));
}

// True only once the output is finished; every false return leaves an error in the report. From
// openInput on, each path closes the input, and a failure after beginOutput succeeded abandons the
// output.
bool convert(const Job& job, const Options& options, bool force, Report& report) {
    const std::string inName = shownName(job.in);
    const std::string outName = shownOutputName(job.out);
    if (job.out != "-" && !force && exists(job.out)) {
        fileError(report, outName, "exists (--force replaces it)");
        return false;
    }
    Input in;
    Loaded opened = openInput(job.in, job.inKind, in);
    if (!opened.error.empty()) {
        // rfind from position 0 tests whether the error begins with these words.
        std::string hint = job.in == "-" && job.inKind == Kind::Audio && opened.error.rfind("not a sound file", 0) == 0
                               ? " (--from=mur or --from=bin names another kind)"
                               : "";
        fileError(report, inName, opened.error + hint);
        closeInput(in);
        return false;
    }
    // A .MUR file's header and a FLAC file's are written last: into a pipe
    // through a temporary file.
    OutputFile out;
    std::string why;
    if (!beginOutput(job.out, force, out, why, job.outKind == Kind::Mur || job.outKind == Kind::Flac)) {
        fileError(report, outName, why);
        closeInput(in);
        return false;
    }
    Loaded loaded = convertInput(in, job.outKind, out, options);
    closeInput(in);
    // Added before the error is looked at, so a failed conversion still gives its warnings, ahead
    // of its error.
    for (const std::string& warning : loaded.warnings) fileWarning(report, inName, warning);
    if (!loaded.error.empty()) {
        abandonOutput(out);
        // `writing` decides which of the two files the message blames.
        fileError(report, loaded.writing ? outName : inName, loaded.error);
        return false;
    }
    if (!finishOutput(out, why)) {
        abandonOutput(out);
        fileError(report, outName, why);
        return false;
    }
    warnIfTooLongForTheEditor(report, job, outName, loaded.sampleBytes);
    return true;
}

void reportProgress(double done) { showProgress(done); }

}  // namespace

// The calling thread and any extra threads take jobs from one shared counter. True when every job
// converted, which also holds for an empty list.
bool runJobs(const std::vector<Job>& jobs, const CommandLine& line) {
    const Options& options = line.options;
    const bool force = line.force;
    quiet = line.quiet;
    progressOnTerminal = !quiet && isatty(STDERR_FILENO);
    batchStart = now();
    fileTotal = jobs.size();
    const int workers = int(std::min<size_t>(size_t(line.workers), jobs.size()));
    // The progress state has no lock of its own and convert() runs outside `lock`, so progress is
    // reported only with a single worker.
    onProgress = workers == 1 ? reportProgress : nullptr;
    std::vector<Report> reports(jobs.size());
    std::vector<char> done(jobs.size(), 0);
    std::mutex lock;
    size_t nextJob = 0, nextReport = 0;
    auto work = [&] {
        for (;;) {
            size_t i;
            {
                std::lock_guard<std::mutex> hold(lock);
                if (nextJob == jobs.size()) return;
                i = nextJob++;
                if (workers == 1) {
                    fileIndex = i;
                    fileName = shownName(jobs[i].in);
                    showProgress(0);
                }
            }
            Report report;
            report.converted = convert(jobs[i], options, force, report);
            std::lock_guard<std::mutex> hold(lock);
            reports[i] = std::move(report);
            done[i] = 1;
            // Reports come out in the order of the jobs, whichever ends first: if job 2 ends
            // before 0 and 1, it waits; job 0 then prints alone, and job 1 releases both itself
            // and job 2.
            while (nextReport < jobs.size() && done[nextReport]) {
                if (!reports[nextReport].lines.empty()) {
                    clearProgress();
                    std::fputs(forStderr(reports[nextReport].lines).c_str(), stderr);
                }
                ++nextReport;
            }
            if (workers == 1) showProgress(1);
        }
    };
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread works too: 4 workers start 3 threads.
    for (int t = 1; t < workers; ++t) threads.emplace_back(work);
    work();
    // The threads use this function's locals by reference, and the reports are read below without
    // the lock, so all must have ended first.
    for (std::thread& t : threads) t.join();
    clearProgress();
    bool all = true;
    for (const Report& r : reports) all = all && r.converted;
    return all;
}

}  // namespace murconv
