// Data files come from downloaded mods: every handler must take any JSON in check mode,
// write only inside its scratch image and report each problem on a line of its own.
// Input: one byte choosing the handler, then the file's text.
#include "tests/support/fuzz_target.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.h"
#include "port/mods/data/data_files_target.h"

namespace {

// A program whose node names, text pointers and texts are there to be found.
const GameProgram& fuzz_program()
{
    static const GameProgram program = [] {
        std::vector<uint8_t> p(0x80000, 0);
        auto at = [&](uint32_t address) { return p.data() + (address - 0x8000F800u); };
        for (int n = 0; n < kNodeCount; n++)
            std::snprintf(reinterpret_cast<char*>(at(kNodeTableAddress + uint32_t(n) * kNodeSize)), 8, "N%d", n);
        for (uint32_t i = 0; i < 417 + 51; i++) // the texts, then the labels
            base_write_le32(at(0x80073848u + 4 * i), 0x80080000u + 8 * (i % 8));
        std::memcpy(at(0x80080000u), "Door\0\0\0\0Old Tree", 16);
        GameProgram g;
        g.load_address = 0x80010000u;
        g.text_size = uint32_t(p.size() - 0x800);
        g.file = std::move(p);
        return g;
    }();
    return program;
}

using Handler = void (*)(Target&, const Json&, Report&);
constexpr Handler kHandlers[] = {nodes_file, strings_file, media_file, vorl_file, memory_file};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Json root;
    std::string error;
    if (!json_parse(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1), root, error) ||
        root.type != Json::Object)
        return 0;
    Target target;
    target.program = &fuzz_program();
    Report report;
    kHandlers[data[0] % std::size(kHandlers)](target, root, report);
    if ((report.level == 0) != report.text.empty() || (!target.image.empty() && target.image.size() != kArenaSize))
        __builtin_trap();
    if (!report.text.empty() && (report.text.rfind("line ", 0) != 0 || report.text.back() != '\n'))
        __builtin_trap();
    return 0;
}
