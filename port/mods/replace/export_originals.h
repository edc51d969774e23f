#pragma once

// The export of originals (export_originals in mods.h): pieces the tests look at.

#include <string>
#include <string_view>

#include "port/mods/replace/disc_images.h"

// How many archive entries an export of these images visits (the progress total): every
// entry of each archive on an open disc.
int export_entry_total(const DiscImages& images);

// The README.txt that describes an export folder: the fixed text, then the line that
// says where the mod author's guide lies.
extern const std::string_view kExportReadme;
std::string export_readme();
