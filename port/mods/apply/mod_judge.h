#pragma once

// One judgement of a mod's replacement file, which the mods check reports and the start
// applies: a file the check calls an error is one the start skips, and a file the start
// uses is one the check passes. Data files are judged in load order (DataFileOrder).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port/mods/common/file_io.h"
#include "port/mods/common/mod.h"
#include "port/mods/replace/archives.h"
#include "port/mods/replace/disc_images.h"
#include "port/mods/replace/replacements.h"

struct ModJudgement {
    const ArchiveInfo* archive = nullptr; // an archive entry's archive
    uint32_t entry = 0; // an archive entry's number
    uint32_t address = 0; // a program file's console address
    std::vector<uint8_t> bytes; // what an archive entry or program file becomes
    std::shared_ptr<MediaReplacement> media; // a movie or XA file, open
    // What the file takes the place of when the start applies it; empty when it takes
    // nothing (an error, a conversion to no bytes, a data file).
    std::string target;
};

ModStatus mod_judge_file(const DiscImages& images, const ModFile& file, const ModFilePath& full, ModJudgement& out,
                         std::string& why);
