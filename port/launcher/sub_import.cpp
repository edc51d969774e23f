// Importing a folder of subtitle files as a text pack: the files are copied into a
// working folder, which then becomes the pack.
#include "port/launcher/sub_jobs.h"

#include "port/packs/packs.h"

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxIdLength = 40;

struct Ending {
    JobState state;
    std::string message;
};

bool wanted_file(const fs::path& path)
{
    const std::string name = path.filename().string();
    return is_subtitle_file(path.string()) || name == "font.ttf" || name == "pack.txt";
}

// Copies the subtitle files, font.ttf and pack.txt of the tree, keeping their folders;
// the number of subtitle files copied.
int copy_pack_files(const fs::path& source, const fs::path& target)
{
    int copied = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || !wanted_file(it->path()))
            continue;
        const fs::path to = target / it->path().lexically_relative(source);
        fs::create_directories(to.parent_path(), fec);
        fec.clear();
        if (fs::copy_file(it->path(), to, fs::copy_options::overwrite_existing, fec) && !fec &&
            is_subtitle_file(it->path().string()))
            ++copied;
    }
    return copied;
}

Ending import_folder(SubJob* job, const std::string& folder, const std::string& lang, const std::string& work)
{
    if (path_is_inside(folder, lang) || path_is_inside(lang, folder))
        return {kJobFailed, "Pick a folder outside the program's data folder."};
    if (count_subtitle_files(folder) == 0)
        return {kJobFailed, "No .ass, .ssa or .srt subtitle files in that folder."};
    const std::string id = sub_import_pack_id(folder);
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    const int copied = copy_pack_files(folder, work);
    if (copied == 0)
        return {kJobFailed, "Couldn't copy the subtitle files."};
    if (!fs::exists(fs::path(work) / "pack.txt", ec))
        pack_txt_write(work, fs::path(folder).filename().string(), "Added from " + folder);
    std::string error;
    if (!pack_install(work, id, error))
        return {kJobFailed, "Couldn't install the subtitles: " + error};
    job->id = id;
    return {kJobDone, std::to_string(copied) + " subtitle files added as \"" + id + "\"."};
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
    for (auto ib = pb.begin(); ib != pb.end(); ++ib, ++ia) {
        // A trailing separator is an empty last component: it names the folder itself.
        if (ib->empty() && std::next(ib) == pb.end())
            break;
        if (ia == pa.end() || *ia != *ib)
            return false;
    }
    return true;
}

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
    const std::string work = lang + "/.import";
    Ending end;
    try {
        end = import_folder(job, folder, lang, work);
    } catch (const std::exception& e) {
        end = {kJobFailed, std::string("Couldn't install the subtitles: ") + e.what()};
    }
    std::error_code ec;
    if (end.state != kJobDone)
        fs::remove_all(work, ec);
    job->message = end.message;
    job->state.exchange(end.state);
}
