// The launcher's pack job record, starting the workers and the built-in sources.
#include "port/launcher/sub_jobs.h"

#include "port/packs/packs.h"

#include <new>
#include <system_error>
#include <thread>

const SubSource kSubSources[] = {
    {"Download English subtitles", "en-duskbit", "English (duskbit fan subtitles)",
     "https://github.com/duskbit/quorvane-subtitles/archive/refs/heads/main.tar.gz", "Fan translation by duskbit."},
};
const int kSubSourceCount = int(sizeof kSubSources / sizeof kSubSources[0]);

SubJob* sub_job()
{
    // Never freed: a worker may still write into it while the program ends.
    static SubJob* const job = new SubJob;
    return job;
}

namespace {

template <class Body> void start_worker(SubJob* job, Body body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error&) {
        job->message = "Couldn't start the job.";
        job->state.exchange(kJobFailed);
    }
}

} // namespace

std::string sub_kept_beside_text(const std::string& id, const std::string& installed)
{
    return installed == id ? "" : " A pack \"" + id + "\" was there already and is kept as it was.";
}

void sub_download_start(SubJob* job, const SubSource& source)
{
    job->state.exchange(kJobRunning);
    job->message.clear();
    job->id = source.id;
    // The thread gets its own copies: nothing it reads can go away before it ends.
    start_worker(job, [job, source, lang = lang_dir()] { sub_download_run(job, source, lang); });
}

void sub_import_folder_start(SubJob* job, const std::string& folder)
{
    job->state.exchange(kJobRunning);
    job->message.clear();
    start_worker(job, [job, folder, lang = lang_dir()] { sub_import_folder_run(job, folder, lang); });
}
