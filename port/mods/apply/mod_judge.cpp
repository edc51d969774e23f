// The judgement of each kind of replacement file, shared by the check and the start.
#include "port/mods/apply/mod_judge.h"

#include "port/mods/apply/mods_apply.h"
#include "port/mods/common/text_case.h"

namespace {

// The text after the last dot in lower case, without the dot: "FACE.TIM" gives "tim". Empty when
// there is no dot.
std::string extension_of(const std::string& path)
{
    const size_t dot = path.rfind('.');
    return dot == std::string::npos ? "" : str_lower(path.substr(dot + 1));
}

ModStatus judge_program_file(const DiscImages& images, const ModFile& file, const ModFilePath& full,
                             ModJudgement& out, std::string& message)
{
    const ModStatus status = mod_convert_program_file(images, file, full, &out.address, out.bytes, message);
    // The conversion keeps pictures inside the program; this keeps every write inside
    // console memory whatever a variable's registered size says.
    if (status == kModError || out.bytes.empty() || mods_program_bytes_fit(out.address, out.bytes.size()))
        return status;
    // A rejected file leaves no bytes behind for a caller to write.
    out.bytes.clear();
    message = "it doesn't fit in the game's memory";
    return kModError;
}

ModStatus judge_archive_entry(const DiscImages& images, const ModFile& file, const ModFilePath& full,
                              ModJudgement& out, std::string& message)
{
    // Set before the conversion, which needs it, so it can be non-null even when the file is then
    // refused; `bytes` tells whether there is something to place.
    out.archive = archive_find(file.archive);
    if (!out.archive) {
        message = "no archive named " + file.archive;
        return kModError;
    }
    out.entry = uint32_t(file.entry);
    return mod_convert_archive_entry(images, *out.archive, file.entry, full, extension_of(file.path), out.bytes,
                                     message);
}

// A movie or XA file replaces the file of its name on either disc; one named after
// nothing there would take no place at all.
ModStatus judge_media(const DiscImages& images, const ModFile& file, const ModFilePath& full, ModJudgement& out,
                      std::string& message)
{
    // The lookup on the discs and the message both use the upper-case name, so the case of the
    // mod's file name doesn't matter.
    const std::string upper = str_upper(file.path);
    uint32_t lba = 0, size = 0;
    // Only whether either disc has the name counts; the position and size found are not used.
    const bool found = disc_find_file(images.disc[0], upper.c_str(), &lba, &size) ||
        disc_find_file(images.disc[1], upper.c_str(), &lba, &size);
    if (!found) {
        message = "no " + upper + " on your imported discs";
        return kModError;
    }
    out.media = std::make_shared<MediaReplacement>();
    const int xa = str_lower(file.path).find(".xa") != std::string::npos;
    const ModStatus status = mod_check_media(full, xa, *out.media, message);
    // Dropped on an error, so that a media pointer that is set means an accepted file, which is
    // what target_of tests.
    if (status == kModError)
        out.media.reset();
    return status;
}

// Names the place a file takes, so that equal texts mean the same place: entry 12 of an archive X
// gives "entry", "X" and "12" on three lines. The leading word keeps the kinds apart, and media
// names are upper-cased so that spelling doesn't split them. Program files are told apart by start
// address alone. Empty means nothing is placed.
std::string target_of(const ModFile& file, const ModJudgement& j)
{
    switch (file.kind) {
    case ModFileKind::ArchiveEntry:
        return j.bytes.empty() ? "" : "entry\n" + std::string(j.archive->name) + '\n' + std::to_string(j.entry);
    case ModFileKind::ProgramFile:
        return j.bytes.empty() ? "" : "program\n" + std::to_string(j.address);
    case ModFileKind::Media:
        return j.media ? "media\n" + str_upper(file.path) : "";
    default:
        return "";
    }
}

} // namespace

ModStatus mod_judge_file(const DiscImages& images, const ModFile& file, const ModFilePath& full, ModJudgement& out,
                         std::string& why)
{
    // Clears whatever an earlier judgement left, so the fields that this kind of file doesn't use
    // are at their defaults.
    out = ModJudgement {};
    ModStatus status = kModOk;
    switch (file.kind) {
    case ModFileKind::ArchiveEntry:
        status = judge_archive_entry(images, file, full, out, why);
        break;
    case ModFileKind::ProgramFile:
        status = judge_program_file(images, file, full, out, why);
        break;
    case ModFileKind::Media:
        status = judge_media(images, file, full, out, why);
        break;
    // Other kinds are accepted with no target, as there is nothing to convert.
    default:
        return kModOk;
    }
    // A refused file gets no target and so claims no place.
    if (status != kModError)
        out.target = target_of(file, out);
    return status;
}
