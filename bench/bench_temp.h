// A fresh folder for a benchmark's files, under TMPDIR when it is set: two runs at once,
// or a run beside the tests, never share one.
#pragma once

#include <cstdlib>
#include <stdlib.h>
#include <string>

// The new folder's path, or "" when it could not be made.
inline std::string bench_temp_dir(const char* name)
{
    const char* root = std::getenv("TMPDIR");
    std::string templ = std::string(root && *root ? root : "/tmp") + "/vorl-bench-" + name + "-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}
