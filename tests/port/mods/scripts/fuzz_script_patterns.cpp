// Fuzz target: mods' string.find, match, gmatch and gsub against the stock string library.
// Each input is a subject, a pattern and an init, read either as raw bytes or as choices
// through the pattern grammar the differential test draws from; both states run every
// function on them (each kind of replacement, several counts) and must give the same
// results and errors. A mismatch aborts. A case the mod's budget ends is not asked of the
// stock library, which has none.
#include "tests/support/fuzz_target.h"
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/scripts/pattern_probe.h"

namespace {

// Reads the input a byte at a time; zeros once it runs out.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t pick(uint32_t n) { return byte() % n; }
    // The bytes up to the next `end` byte (or the input's end).
    std::string until(uint8_t end)
    {
        std::string out;
        while (at_ < size_ && data_[at_] != end)
            out += static_cast<char>(data_[at_++]);
        at_++;
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};


} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    script_limits.instructions = 2000000;
    script_limits.frame_instructions = 2000000;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in(data, size);
    const uint8_t mode = in.byte();
    const int64_t init = static_cast<int8_t>(in.byte());
    const bool init_nil = (mode & 2) != 0;
    std::string subject;
    std::string pattern;
    if (mode & 1) {
        auto pick = [&](uint32_t n) { return in.pick(n); };
        pattern = pattern_probe::make_pattern(pick);
        subject = pattern_probe::make_subject(pick);
    } else {
        pattern = in.until(0xFF);
        subject = in.until(0xFF);
    }
    // Both states made afresh: what an input allocates it frees, and the fuzzer's leak
    // check has nothing to look into.
    ModRuntime runtime;
    runtime.name = runtime.folder = "Fuzz";
    runtime.L = script_state_new(runtime);
    if (runtime.L == nullptr)
        std::abort();
    const std::string mod = pattern_probe::run(runtime.L, true, subject, pattern, init, init_nil);
    script_state_close(runtime.L);
    if (pattern_probe::ran_too_long(mod))
        return 0;
    lua_State* stock_state = luaL_newstate();
    luaL_openlibs(stock_state);
    const std::string stock = pattern_probe::run(stock_state, false, subject, pattern, init, init_nil);
    lua_close(stock_state);
    if (mod != stock) {
        std::fprintf(stderr, "pattern results differ\nmod:\n%s\nstock:\n%s\n", mod.c_str(), stock.c_str());
        std::abort();
    }
    return 0;
}
