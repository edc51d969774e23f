// mod.ini text and a mod's file paths come from downloaded mods: the reader and the
// classification must take any bytes. Input: mod.ini text, a NUL, then paths split at
// '\n'.
#include "tests/support/fuzz_target.h"
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "port/mods/folder/mods_folder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t nul = input.find('\0');
    Mod mod;
    mod_ini_apply(input.substr(0, nul), mod);
    std::vector<std::string> paths;
    if (nul != std::string_view::npos) {
        std::string_view rest = input.substr(nul + 1);
        while (!rest.empty()) {
            const size_t nl = rest.find('\n');
            paths.emplace_back(rest.substr(0, nl));
            rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
        }
    }
    mod_classify(paths, mod);
    for (const ModFile& f : mod.files) {
        if (f.status == 2 && f.message.empty())
            __builtin_trap();
    }
    std::vector<Mod> list(1, mod);
    (void)mods_order_string(list);
    return 0;
}
