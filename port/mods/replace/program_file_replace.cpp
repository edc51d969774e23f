// A mod's program/ file: a picture, model or data block that replaces what a game
// variable holds inside the game program, as the bytes to write from its console address.
#include <algorithm>
#include <cstdio>

#include "game/registry/variable_registry.h"
#include "port/mods/common/file_io.h"
#include "port/mods/replace/replacements.h"
#include "port/mods/common/text_case.h"

namespace {

// Takes the variable's name and the kind of file from the mod file's name, finds the variable in
// the program image and lets one of two converters fill `out`. A picture is drawn into a copy of
// the original's bytes, so its layout stays; a model or raw block is taken as it is once it fits
// the variable. The program image is only read here.
ModStatus program_picture(const DiscImages& images, const std::string& name, uint32_t offset, const ModFilePath& path,
                          const std::string& ext, std::vector<uint8_t>& out, std::string& message)
{
    const uint8_t* at = images.program.file.data() + offset;
    const size_t room = game_program_room(images.program, offset);
    TimInfo tim {};
    // The TIM must begin at the variable's first byte, because `out` is copied from there and
    // written back to the same address.
    if (!tim_parse(at, room, &tim) || tim.header_offset != 0) {
        message = name + " isn't a picture";
        return kModError;
    }
    // Ends after the last pixel row: an image at offset 544 with 16 rows of 64 bytes gives 544 +
    // 1024 = 1568.
    const size_t length = size_t(tim.image_offset + uint64_t(tim.height) * tim.row_bytes);
    out.assign(at, at + length);
    const std::string before = message;
    const ModStatus status = mod_convert_picture(out, tim, path, ext, message);
    // `at` still shows the untouched original, so it can be compared with the converted copy; a
    // message from the conversion is kept.
    if (ext == "png" && status == kModOk && message == before && std::equal(out.begin(), out.end(), at))
        message = "same as the original";
    return status;
}

ModStatus program_block(const GameVariableRecord& var, const ModFilePath& path, const std::string& ext,
                        std::vector<uint8_t>& out, std::string& message)
{
    const std::string name = var.name;
    if (!file_read_all(path, kModProgramFileMaxSize, out, message))
        return kModError;
    if (var.size == 0) {
        message = "the size of " + name + " isn't known, so it can't be replaced safely";
        return kModError;
    }
    // A shorter file passes, and `out` then covers just the front of the variable.
    if (out.size() > var.size) {
        char text[256];
        std::snprintf(text, sizeof text, "too big: %zu bytes, %s has %u", out.size(), name.c_str(), var.size);
        message = text;
        return kModError;
    }
    // The little-endian id word 0x41 of a TMD, whose header takes 12 bytes. Only .tmd files are
    // held to it; a .bin passes with any content.
    const bool tmd_id = out.size() >= 12 && out[0] == 0x41 && out[1] == 0 && out[2] == 0 && out[3] == 0;
    if (ext == "tmd" && !tmd_id) {
        message = "not a TMD model";
        return kModError;
    }
    return kModOk;
}

} // namespace

ModStatus mod_convert_program_file(const DiscImages& images, const ModFile& file, const ModFilePath& path,
                                   uint32_t* address, std::vector<uint8_t>& out, std::string& why)
{
    out.clear();
    // "program/Abc.PNG" gives the name "Abc", its case kept, and the extension "png".
    const size_t slash = file.path.rfind('/');
    const std::string file_name = slash == std::string::npos ? file.path : file.path.substr(slash + 1);
    const size_t dot = file_name.rfind('.');
    const std::string name = dot == std::string::npos ? file_name : file_name.substr(0, dot);
    const std::string ext = dot == std::string::npos ? "" : str_lower(file_name.substr(dot + 1));

    // The kind of file first: a stray notes.txt is told what the folder takes.
    const bool picture = ext == "png" || ext == "tim";
    if (!picture && ext != "tmd" && ext != "bin") {
        why = "program files are .png or .tim (pictures), .tmd (models) or .bin";
        return kModError;
    }
    const GameVariableRecord* var = game_variable_named(name);
    if (!var || var->host) {
        why = "no picture or model named " + name + " in the program (see mods/_originals/PROGRAM)";
        return kModError;
    }
    if (address)
        *address = var->address;
    size_t offset = 0;
    // Asks for one byte only: program_picture measures the room itself, and program_block goes by
    // the variable's size.
    if (!game_program_offset(images.program, var->address, 1, &offset)) {
        why = name + " isn't in the program image";
        return kModError;
    }
    const ModStatus status = picture ? program_picture(images, name, offset, path, ext, out, why)
                                     : program_block(*var, path, ext, out, why);
    // A converter can fail with `out` already filled, such as by a file that turned out too big. A
    // note keeps its bytes.
    if (status == kModError)
        out.clear();
    return status;
}
