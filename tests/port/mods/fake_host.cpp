// Stand-ins for the host runtime's services that the mods code calls; the tests set them.
#include "tests/port/mods/fake_host.h"

#include <cstdlib>
#include <filesystem>

#include "port/host/data_dir.h"

namespace {
// Holds the data folder that data_dir() hands out; the pointer it returns is good only until the
// next fake_data_dir_set.
std::string g_data_dir = "./";
}

void fake_data_dir_set(const std::string& folder) { g_data_dir = folder; }

const char* data_dir() { return g_data_dir.c_str(); }

std::string fake_data_dir_make_temporary(const char* prefix, const std::string& parent)
{
    // Static because the exit handler captures nothing, and constructed before the handler is
    // registered, so it is destroyed only after the handler has run.
    static std::string made;
    const std::filesystem::path base =
        parent.empty() ? std::filesystem::temp_directory_path() : std::filesystem::path(parent);
    std::string templ = (base / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(templ.data()))
        std::abort();
    // Callers append names directly, as in g_data + "mods".
    made = templ + "/";
    fake_data_dir_set(made);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(made, ec);
    });
    return made;
}
