// murconv's jobs converted: on as many threads as --jobs asks, each job's
// messages on standard error in the order of the jobs, and a progress
// line on a terminal.
#pragma once

#include <vector>

#include "conv/jobs.h"
#include "conv/options.h"

namespace murconv {

// Converts every job, at most line.workers at once. What a job says (its
// errors, and its warnings unless --quiet) is written as soon as the jobs
// before it are done; while one job at a time runs, a progress line on a
// terminal shows it after the first second. True when every job converted.
bool runJobs(const std::vector<Job>& jobs, const CommandLine& line);

}  // namespace murconv
