#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "base/job_state.h"

// One disc import, filled by the "disc import" worker thread and polled by its caller.
// The worker writes every other field first and publishes state last (release); the
// caller loads state with acquire and reads disc, verified, sha1 and message only once
// state is kJobDone or kJobFailed. progress may be read at any time. Reset it only while not running.
struct ImportJob {
    std::atomic<JobState> state {kJobIdle};
    std::atomic<float> progress {0.f}; // bytes copied / image size; 1 when done
    int disc = 0; // 1 or 2 once identified
    int verified = 0; // 1 when the digest is that of the retail disc
    char sha1[41] = {};
    std::string message; // one sentence for the user: the result or the failure
    // Set by the caller to give the import up (a quit asked for): the copy stops at its
    // next block and the job fails, its copy removed, the earlier image untouched.
    std::atomic<bool> stop {false};
};

// Back to idle with every field cleared (std::atomic fields rule out memset and
// assignment). Only while the job is not running.
void import_job_reset(ImportJob* job);

constexpr size_t kDiscPathSize = 1024;
constexpr size_t kImportBlockSize = 602112; // 256 raw sectors of 2352 bytes

// Turns a chosen .cue, .bin or .img path into the path of the raw image in `out`; false
// with one sentence for the user in `why`.
bool disc_path_resolve(const char* chosen, char* out, size_t out_size, std::string& why);

// Whether the game can read the imported image of disc 1 or 2 at the path, judged as the
// import judges a dump: true when it is whole (or can't be opened, which the start says
// otherwise); false with why, one sentence that names the image and says what to do.
bool disc_image_whole(const char* path, int disc, std::string& why);

// Whether the game can start on the images in the data folder `folder`: disc 1 imported
// and neither image cut short. One judgement for every place that asks (the launcher's
// Play, --play, --selftest), so that none lets through what another refuses.
struct DiscsVerdict {
    int disc = 0; // the disc in the way; 0 when the game can start
    bool missing = false; // that disc is not imported (else its image is cut short)
    std::string sentence; // what is wrong and what to do, for the log and a window
    std::string brief; // the same in a few words, beside a Play button
};
DiscsVerdict discs_verdict(const char* folder);

// Which marker file ("VORL_1.INF" or "VORL_2.INF") the image's root directory holds: 1 or
// 2, and 0 for anything else, a read error included.
int disc_identify(const char* image_path);

// Clears the job, sets it running and starts the detached thread "disc import", which
// copies the image to a temporary file of its own in the folder while hashing it,
// identifies it and renames the copy over "<folder>disc<n>.bin"; the copy is removed on
// every failure. A failure to start ends the job failed at once.
void disc_import_start(ImportJob* job, const char* chosen_path, const char* folder);

// The expected SHA-1 digests of the two retail disc images, taken from the build
// configuration. Anything but 40 hex digits means that disc is never reported verified.
// Imports started afterwards use the new values (tests use this to cover the verified
// branch).
void disc_import_set_expected_digests(const char* disc1, const char* disc2);
