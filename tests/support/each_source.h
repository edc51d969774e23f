// The program's own source files, for the tests that search them for a class of call
// (raw prints, process ends, switches read another way).
#pragma once

#include "tests/support/fixtures_dir.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace vorl_test {

// Hands each source file under base, codec, console, game and port (its path from the
// tree's top, its text) to `take`; returns how many there were, 0 when the tree is not
// where the fixtures say.
inline int each_source(const std::function<void(const std::string&, const std::string&)>& take)
{
    namespace fs = std::filesystem;
    const fs::path root = fs::path(fixtures_dir()).parent_path().parent_path();
    int files = 0;
    for (const char* top : {"base", "codec", "console", "game", "port"}) {
        if (!fs::is_directory(root / top))
            return 0;
        for (const auto& entry : fs::recursive_directory_iterator(root / top)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c" && ext != ".inc"))
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            std::stringstream text;
            text << in.rdbuf();
            ++files;
            take(fs::relative(entry.path(), root).generic_string(), text.str());
        }
    }
    return files;
}

} // namespace vorl_test
