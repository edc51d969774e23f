// Any bytes as a data file; every number of an accepted tree asked whether it is whole.
#include "tests/support/fuzz_target.h"
#include <cstdint>
#include <string>
#include <string_view>

#include "codec/json.h"

namespace {

void visit(const Json& v)
{
    int64_t n;
    if (v.to_int64(&n) != v.is_whole())
        __builtin_trap();
    for (const Json& e : v.array)
        visit(e);
    for (const auto& m : v.members)
        visit(m.second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Json v;
    std::string error;
    if (json_parse(std::string_view(reinterpret_cast<const char*>(data), size), v, error))
        visit(v);
    else if (error.rfind("line ", 0) != 0)
        __builtin_trap();
    return 0;
}
