// What an archive unpacked as it was made can carry into a folder we read or write: links
// leading out (to a file and to a folder, absolute and relative), a name climbing out with
// "..", and a FIFO. One table for every caller that opens files beneath a folder; each
// caller's test plants the cases and checks that none reaches the secret beside the folder,
// and none blocks. Each case runs twice: as the kernel resolves it (openat2) and as the
// walk used where the kernel refuses openat2.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/beneath.h"
#include "tests/support/hang_guard.h"

namespace vorl_test {

// The secret's text: a caller that returns or shows it followed a planted case.
inline constexpr const char* kPlantedSecret = "SECRET planted outside";

struct PlantedCase {
    std::string what; // the case, for the trace
    std::string name; // what the caller is handed, relative to the folder
    bool fifo = false;
    bool folder_link = false; // the first name is a link to a folder
};

// Plants every case in `folder`, each named `stem` + its kind + `suffix` (".srt", ".lua"),
// and the secrets they reach in `outside`, a folder that must not lie in `folder`. The
// relative links climb from `folder` to `outside` by the right number of "..".
inline std::vector<PlantedCase> plant(const std::filesystem::path& folder, const std::filesystem::path& outside,
                                      const std::string& suffix, const std::string& stem = "")
{
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    fs::create_directories(outside / "dir");
    const std::string secret = "secret" + suffix;
    std::ofstream(outside / secret) << kPlantedSecret;
    std::ofstream(outside / "dir" / secret) << kPlantedSecret;
    const fs::path absolute_outside = fs::absolute(outside);
    const fs::path up = fs::relative(absolute_outside, fs::absolute(folder));
    const std::vector<PlantedCase> cases = {
        {"link to a file, absolute", stem + "abs-file" + suffix},
        {"link to a file, relative", stem + "rel-file" + suffix},
        {"link to a folder, absolute", stem + "abs-dir/" + secret, false, true},
        {"link to a folder, relative", stem + "rel-dir/" + secret, false, true},
        {"a name climbing with ..", (up / secret).string()},
        {"a FIFO", stem + "fifo" + suffix, true},
    };
    fs::create_symlink(absolute_outside / secret, folder / cases[0].name);
    fs::create_symlink(up / secret, folder / cases[1].name);
    fs::create_directory_symlink(absolute_outside / "dir", folder / (stem + "abs-dir"));
    fs::create_directory_symlink(up / "dir", folder / (stem + "rel-dir"));
    EXPECT_EQ(::mkfifo((folder / cases[5].name).c_str(), 0600), 0) << "the FIFO can't be made";
    return cases;
}

// Runs `body` with the kernel's openat2 and again with the name-by-name walk; a FIFO opened
// for reading or a walk that never ends fails the case by name (see hang_guard.h).
template <typename Body> void for_both_resolvers(Body body)
{
    for (const bool walk : {false, true}) {
        const char* const how = walk ? "walked name by name" : "resolved by openat2";
        SCOPED_TRACE(how);
        const HangGuard guard(how);
        vorl_beneath_force_walk(walk);
        body();
    }
    vorl_beneath_force_walk(false);
}

} // namespace vorl_test
