// The launcher's per-frame handling of its two background jobs: the disc imports fed
// from the drop queue, and the pack job.
#include "port/launcher/launcher_window.h"

#include "port/host/data_dir.h"
#include "port/discs/disc_import.h"
#include "port/settings/settings.h"
#include "port/launcher/sub_jobs.h"

#include <cstdio>
#include <filesystem>

void launcher_drop(LauncherRun* run, const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) {
        run->drop_queue.push_back(path);
        return;
    }
    if (run->sub->state.load() == kJobRunning) {
        run->pack_status = "Still adding a pack; drop the folder again when it is done.";
        return;
    }
    sub_import_folder_start(run->sub, path);
    run->pack_row = kPackRowFolder;
    run->sub_running = true;
}

void launcher_imports_step(LauncherRun* run)
{
    ImportJob* job = run->import;
    // One import at a time, in the order the files arrived.
    if (job->state.load(std::memory_order_acquire) != kJobRunning && !run->drop_queue.empty()) {
        disc_import_start(job, run->drop_queue.front().c_str(), data_dir());
        run->drop_queue.pop_front();
    }
    const JobState state = job->state.load(std::memory_order_acquire);
    if (state == kJobDone || state == kJobFailed) {
        run->disc_status = job->message;
        job->state.store(kJobIdle, std::memory_order_release);
    }
    // From the state just handled: read again later in the frame, an import that ended in
    // between would count as over while its message is not shown yet.
    run->importing = state == kJobRunning;
}

void launcher_pack_job_step(LauncherRun* run)
{
    SubJob* job = run->sub;
    const JobState state = job->state.load();
    if (state == kJobDone || state == kJobFailed) {
        run->pack_status = job->message;
        if (state == kJobDone) {
            run->text_packs = packs_scan("lang", "Japanese (original)");
            std::snprintf(run->settings->text_lang, sizeof run->settings->text_lang, "%s", job->id.c_str());
        }
        job->state.exchange(kJobIdle);
    }
    run->sub_running = job->state.load() == kJobRunning;
}
