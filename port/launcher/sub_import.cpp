// Importing a folder of subtitle files as a text pack: the files are copied into a
// working folder, which then becomes the pack.
#include "base/fd_io.h"
#include "port/launcher/sub_jobs.h"

#include "port/packs/pack_keep.h"
#include "port/packs/packs.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// Counted in bytes while the id is built; trimming dashes afterwards can make it shorter, and
// "-subs" is only put after a two-letter id.
constexpr size_t kMaxIdLength = 40;

struct Ending {
    JobState state;
    std::string message;
};

// The filter handed to pack_keep_copy; the two fixed names must match exactly, in lower case.
bool wanted_file(const std::string& path)
{
    const std::string name = fs::path(path).filename().string();
    return is_subtitle_file(path) || name == "font.ttf" || name == "pack.txt";
}

Ending import_folder(SubJob* job, const std::string& folder, const std::string& lang, const std::string& work)
{
    // Checked both ways: a folder that holds lang would also hold the working folder the files are
    // copied into.
    if (path_is_inside(folder, lang) || path_is_inside(lang, folder))
        return {kJobFailed, "Pick a folder outside the program's data folder."};
    if (count_subtitle_files(folder) == 0)
        return {kJobFailed, "No .ass, .ssa or .srt subtitle files in that folder."};
    const std::string id = sub_import_pack_id(folder);
    std::error_code ec;
    std::string why;
    // Files left from an import that was cut short would otherwise be counted and installed with
    // this one.
    pack_tree_remove(work, why);
    fs::create_directories(work, ec);
    // Only what a pack may hold is copied: the player's folder may hold links to anything.
    const PackBounds bounds = pack_bounds;
    PackKeepReport kept;
    // Only going over the bounds ends the import here; after other trouble the count below
    // decides, and the summary goes into the message.
    if (!pack_keep_copy(folder, work, wanted_file, bounds, kept) && kept.over)
        return {kJobFailed, "That folder holds more than a subtitle pack may (" + pack_bounds_text(bounds) + ")."};
    // Counted again in the copy, since files of the player's folder may have been passed over.
    const int copied = count_subtitle_files(work);
    if (copied == 0)
        return {kJobFailed, "Couldn't copy the subtitle files." + kept.summary()};
    // A pack.txt copied from the player's folder is kept.
    if (!fs::exists(fs::path(work) / "pack.txt", ec))
        pack_txt_write(work, fs::path(folder).filename().string(), "Added from " + folder);
    // A pack of that name, made or imported by the player before, stays as it is.
    const std::string installed = pack_install_beside(work, id, why);
    if (installed.empty())
        return {kJobFailed, "Couldn't install the subtitles: " + why};
    job->id = installed;
    return {kJobDone, std::to_string(copied) + " subtitle files added as \"" + installed + "\"." +
                sub_kept_beside_text(id, installed) + kept.summary()};
}

} // namespace

bool path_is_inside(const std::string& a, const std::string& b)
{
    std::error_code ec;
    const fs::path pa = fs::weakly_canonical(a, ec);
    if (ec)
        return false;
    const fs::path pb = fs::weakly_canonical(b, ec);
    if (ec)
        return false;
    auto ia = pa.begin();
    // Whole components are compared, so /data/lang2 is not inside /data/lang, while /data/lang/en
    // is.
    for (auto ib = pb.begin(); ib != pb.end(); ++ib, ++ia) {
        // A trailing separator is an empty last component: it names the folder itself.
        if (ib->empty() && std::next(ib) == pb.end())
            break;
        if (ia == pa.end() || *ia != *ib)
            return false;
    }
    return true;
}

// For example, "My Subs (v1.2)" gives "My-Subs-v1-2": brackets are dropped, the blanks and the dot
// become dashes.
std::string sub_import_pack_id(const std::string& folder)
{
    const std::string last = fs::path(folder).filename().string();
    std::string id;
    for (unsigned char c : last) {
        if (id.size() == kMaxIdLength)
            break;
        if (std::isalnum(c) && c < 0x80)
            id += char(c);
        else if (c == '-' || c == '_')
            id += char(c);
        else if (c == ' ' || c == '.')
            id += '-';
    }
    // Done after the cut at the maximum, which may leave a dash at the end; a name of dots alone
    // becomes empty here.
    while (!id.empty() && id.back() == '-')
        id.pop_back();
    if (id.empty())
        id = "subtitles";
    if (id == "ja" || id == "JA")
        id += "-subs";
    return id;
}

void sub_import_folder_run(SubJob* job, const std::string& folder, const std::string& lang)
{
    const std::string work = lang + "/" + vorl_own_work_name(kImportWork);
    Ending end;
    // An exception leaving the worker thread's function would end the whole program, so it becomes
    // a failure message.
    try {
        end = import_folder(job, folder, lang, work);
    } catch (const std::exception& e) {
        end = {kJobFailed, std::string("Couldn't install the subtitles: ") + e.what()};
    }
    std::string why;
    if (end.state != kJobDone && !pack_tree_remove(work, why))
        end.message += " Couldn't remove " + work + ": " + why;
    job->message = end.message;
    // Comes last: once the launcher sees the new state it may read message and id.
    job->state.exchange(end.state);
}
