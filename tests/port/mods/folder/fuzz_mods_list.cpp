// Fuzz target: the mods' load order, a settings value anyone can edit, over mod folders
// of odd names. Input: up to four folder names split at '\n', a NUL, then the order text.
// Whatever the text, every folder is listed once, and writing the list back out and
// reading it again gives the same list.
#include "tests/support/fuzz_target.h"
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "port/mods/folder/mods_folder.h"
#include "tests/port/mods/fake_host.h"

namespace fs = std::filesystem;

namespace {

std::string g_data;

// The folder names of the input as the file system can hold them.
std::vector<std::string> folder_names(std::string_view text)
{
    std::vector<std::string> names;
    while (!text.empty() && names.size() < 4) {
        const size_t nl = text.find('\n');
        std::string name(text.substr(0, std::min<size_t>(nl, 40)));
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos)
            continue;
        names.push_back(name);
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_data = fake_data_dir_make_temporary("vorl-fuzz-mods");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    if (nul == std::string_view::npos)
        return 0;
    const std::string mods = g_data + "mods";
    std::error_code ec;
    fs::remove_all(mods, ec);
    fs::create_directories(mods, ec);
    for (const std::string& name : folder_names(input.substr(0, nul)))
        fs::create_directory(fs::path(mods) / name, ec);
    const std::string order(input.substr(nul + 1));

    const std::vector<Mod> list = mods_list(order.c_str());
    for (size_t i = 0; i < list.size(); ++i)
        for (size_t j = i + 1; j < list.size(); ++j)
            if (list[i].folder == list[j].folder)
                __builtin_trap();
    const std::string written = mods_order_string(list);
    const std::vector<Mod> again = mods_list(written.c_str());
    if (again.size() != list.size())
        __builtin_trap();
    for (size_t i = 0; i < list.size(); ++i)
        if (again[i].folder != list[i].folder || again[i].enabled != list[i].enabled)
            __builtin_trap();
    return 0;
}
