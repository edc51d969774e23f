#pragma once

// A job a worker thread runs while the main thread polls it. The worker writes its results
// first and publishes kJobDone or kJobFailed last; the poller reads them only after that.
enum JobState : int {
    kJobIdle = 0,
    kJobRunning = 1,
    kJobDone = 2,
    kJobFailed = 3,
};
