// Links in a mod's folder, for every kind of file a mod hands vorl: a link that stays
// inside the mod is followed, one that leads out is passed over with a note, and a link
// swapped in after the folder was scanned is refused when the file is opened.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "port/mods/apply/mods_apply.h"
#include "port/mods/apply/mods_check.h"
#include "port/mods/common/file_io.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/mods.h"
#include "tests/port/mods/replace_test_util.h"
#include "tests/port/mods/script_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/planted.h"

namespace {

namespace fs = std::filesystem;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

std::string wav_of(uint32_t samples)
{
    std::string h = "RIFF";
    auto u32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i)
            h += char(v >> (8 * i));
    };
    u32(36 + samples * 2);
    h += "WAVEfmt ";
    u32(16);
    h += std::string("\x01\x00\x01\x00", 4);
    u32(7914);
    u32(7914 * 2);
    h += std::string("\x02\x00\x10\x00", 4);
    h += "data";
    u32(samples * 2);
    return h + std::string(samples * 2, '\x10');
}

// One sector of each kind a movie or XA file holds.
std::string movie_sector()
{
    std::string s(2352, '\0');
    std::memset(&s[1], 0xFF, 10);
    s[15] = 2;
    s[18] = 0x08;
    s[24] = 0x60, s[25] = 0x01, s[32] = 1;
    return s;
}

std::string xa_sector()
{
    std::string s(2336, 'x');
    s[2] = s[6] = 0x24;
    return s;
}

struct Kind {
    const char* path;
    std::string content;
};

// A file of every kind, each as it would be read were the link followed.
const std::vector<Kind>& kinds()
{
    static const std::vector<Kind> all = {
        {"SITEA.BIN/0020.bin", "secret bytes"},
        {"SITEA.BIN/0010.txt", "secret\ntext\n"},
        {"VOICE.BIN/0005.wav", wav_of(100)},
        {"program/g_ring_tim.bin", "abc"},
        {"data/vorl.json", "{}"},
        {"textures/00000000000000aa.png", "not really a picture"},
        {"movie/f001.str", movie_sector()},
        {"xa/vorl01.xa", xa_sector()},
        {"mod.ini", "name = Linked\n"},
        {"main.lua", "x = 1\n"},
        {"lib.lua", "return 2\n"},
    };
    return all;
}

std::vector<std::string> kind_paths()
{
    std::vector<std::string> paths;
    for (const Kind& k : kinds())
        paths.push_back(k.path);
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Every kind as a relative link from `mod` to a file of the same content at `target`/<n>.
void link_all(const mods_test::DataDir& data, const std::string& mod, const fs::path& target)
{
    for (size_t i = 0; i < kinds().size(); ++i) {
        const fs::path link = fs::path(data.mods()) / mod / kinds()[i].path;
        const fs::path file = target / std::to_string(i);
        fs::create_directories(link.parent_path());
        fs::create_directories(file.parent_path());
        host_test::write_file(file.string(), kinds()[i].content);
        fs::remove(link);
        // Relative, as an archive carries them: an absolute link never lies beneath a mod.
        fs::create_symlink(fs::relative(file, link.parent_path()), link);
    }
}

const Mod& mod_named(const std::vector<Mod>& mods, const std::string& folder)
{
    for (const Mod& m : mods) {
        if (m.folder == folder)
            return m;
    }
    throw std::out_of_range(folder);
}

// Every message the check gives the mod's files, scripts and textures included.
std::vector<std::string> messages(const Mod& mod)
{
    std::vector<std::string> out;
    for (const ModFile& f : mod.files)
        out.push_back(f.path + ": " + f.message);
    return out;
}

class ModLinks : public ::testing::Test {
protected:
    void SetUp() override { mods_apply_reset(); }
    void TearDown() override { mods_apply_reset(); }
    mods_test::DataDir data;
};

TEST_F(ModLinks, LinksLeadingOutArePassedOverWithANote)
{
    link_all(data, "in", fs::path(data.mods()) / "in/src"); // src/ is the mod's own, never a replacement
    link_all(data, "out", fs::path(data.path()) / "outside");

    std::vector<Mod> mods = mods_list("+in|+out");
    const Mod& in = mod_named(mods, "in");
    EXPECT_TRUE(in.links_out.empty());
    EXPECT_EQ(in.name, "Linked");
    EXPECT_EQ(in.files.size(), 7u); // the replacement and data files
    EXPECT_EQ(in.texture_files, std::vector<std::string> {"textures/00000000000000aa.png"});
    EXPECT_EQ(in.lua_files, (std::vector<std::string> {"lib.lua", "main.lua"}));
    const Mod& out = mod_named(mods, "out");
    EXPECT_EQ(out.links_out, kind_paths());
    EXPECT_EQ(out.name, "out"); // its mod.ini was a link leading out
    EXPECT_TRUE(out.files.empty());
    EXPECT_TRUE(out.texture_files.empty() && out.lua_files.empty() && out.data_files.empty());
    EXPECT_EQ(out.has_main_lua, 0);

    // The files of the mod that stay inside are read: none is refused as leading out.
    mods_check(mods, discs().image(1).c_str(), discs().image(2).c_str());
    for (const std::string& m : messages(mod_named(mods, "in")))
        EXPECT_EQ(m.find(kModFileOutsideMessage), std::string::npos) << m;

    testing::internal::CaptureStdout();
    mods_check_report("+in|+out", discs().image(1).c_str(), discs().image(2).c_str());
    const std::string report = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    mods_apply("+in|+out", discs().image(1).c_str(), discs().image(2).c_str());
    const std::string start = testing::internal::GetCapturedStdout();
    for (const std::string& path : kind_paths()) {
        EXPECT_NE(report.find("  note   " + path + ": a link leading outside the mod's folder; passed over\n"),
                  std::string::npos)
            << path << "\n"
            << report;
        EXPECT_NE(start.find("[mods] out: " + path + " passed over: a link leading outside the mod's folder\n"),
                  std::string::npos)
            << path << "\n"
            << start;
    }
    std::istringstream lines(start);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[mods] in: ", 0) == 0) {
            EXPECT_EQ(line.find("passed over"), std::string::npos) << line;
        }
    }
}

// The folder as scanned held the files themselves; each was swapped for a link leading
// out before it was read. What was opened is refused.
TEST_F(ModLinks, EachFileIsCheckedOnWhatWasOpened)
{
    for (const Kind& k : kinds())
        data.put(std::string("m/") + k.path, k.content);
    std::vector<Mod> mods = mods_list("+m");
    ASSERT_TRUE(mods[0].links_out.empty());
    ASSERT_EQ(mods[0].name, "Linked");
    link_all(data, "m", fs::path(data.path()) / "outside");

    mods_check(mods, discs().image(1).c_str(), discs().image(2).c_str());
    std::vector<std::string> refused;
    for (const ModFile& f : mods[0].files) {
        EXPECT_EQ(f.status, 2) << f.path;
        if (f.message.find(kModFileOutsideMessage) != std::string::npos)
            refused.push_back(f.path);
    }
    std::sort(refused.begin(), refused.end());
    std::vector<std::string> want = kind_paths();
    want.erase(std::find(want.begin(), want.end(), "mod.ini")); // read at the scan, before the swap
    EXPECT_EQ(refused, want);
}

// What an archive can plant in a mod: the scan passes the links over and says so, every
// reader of a mod's file refuses them and the FIFO; and a mod folder that is itself a link
// (a mod author's working copy) is used, and named by the check and at the start.
TEST_F(ModLinks, PlantedCasesAreRefusedAndALinkedModFolderIsNamed)
{
    const fs::path mod = fs::path(data.mods()) / "p";
    const std::vector<vorl_test::PlantedCase> cases =
        vorl_test::plant(mod / "data", fs::path(data.path()) / "outside", ".json");
    const fs::path elsewhere = fs::path(data.path()) / "elsewhere";
    fs::create_directories(elsewhere / "data");
    host_test::write_file((elsewhere / "mod.ini").string(), "name = Working Copy\n");
    host_test::write_file((elsewhere / "data/vorl.json").string(), "{}");
    fs::create_directory_symlink(elsewhere, fs::path(data.mods()) / "linked");
    vorl_test::for_both_resolvers([&] {
        for (const vorl_test::PlantedCase& c : cases) {
            VORL_HANG_CASE(c.what);
            std::vector<uint8_t> bytes;
            std::string message;
            EXPECT_FALSE(file_read_all({mod.string(), "data/" + c.name}, 100, bytes, message));
            EXPECT_EQ(message, c.fifo ? "not a regular file" : kModFileOutsideMessage);
        }
        std::vector<Mod> mods = mods_list("+p|+linked");
        const Mod& p = mod_named(mods, "p");
        EXPECT_EQ(
            p.links_out,
            (std::vector<std::string> {"data/abs-dir", "data/abs-file.json", "data/rel-dir", "data/rel-file.json"}));
        EXPECT_TRUE(p.data_files.empty()) << "the FIFO is no file";
        EXPECT_FALSE(p.folder_link);
        const Mod& linked = mod_named(mods, "linked");
        EXPECT_TRUE(linked.folder_link);
        EXPECT_EQ(linked.name, "Working Copy");
        EXPECT_EQ(linked.data_files, std::vector<std::string> {"data/vorl.json"});
    });
    testing::internal::CaptureStdout();
    mods_check_report("+p|+linked", discs().image(1).c_str(), discs().image(2).c_str());
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_NE(
        report.find("  note   the mod's folder is a link to " + elsewhere.string() + "; its files are read there\n"),
        std::string::npos)
        << report;
    testing::internal::CaptureStdout();
    mods_apply("+p|+linked", discs().image(1).c_str(), discs().image(2).c_str());
    const std::string start = testing::internal::GetCapturedStdout();
    EXPECT_NE(start.find("[mods] Working Copy: its folder is a link to " + elsewhere.string() +
                         "; its files are read there\n"),
              std::string::npos)
        << start;
    EXPECT_NE(start.find("[mods] p: data/rel-dir passed over: a link leading outside the mod's folder\n"),
              std::string::npos)
        << start;
}

// main.lua and modules: a script never runs code that lies outside its mod.
TEST(ModLinksScripts, MainLuaAndModulesLeadingOutAreNotLoaded)
{
    script_test::Scripts s;
    const fs::path outside = fs::path(s.data().path()) / "outside";
    fs::create_directories(outside);
    host_test::write_file((outside / "lib.lua").string(), "return 'outside'\n");
    host_test::write_file((outside / "main.lua").string(), "print('outside')\n");
    host_test::write_file((outside / "secret.txt").string(), "secret");
    s.mod("M", "x = 1\n");
    s.file("M/inner.lua", "return 'inner'\n");
    fs::create_symlink(outside / "lib.lua", fs::path(s.data().mods()) / "M/lib.lua");
    fs::create_symlink("inner.lua", fs::path(s.data().mods()) / "M/near.lua");
    fs::create_symlink(outside / "secret.txt", fs::path(s.data().mods()) / "M/secret.txt");
    fs::create_directories(fs::path(s.data().mods()) / "Out");
    fs::create_symlink(outside / "main.lua", fs::path(s.data().mods()) / "Out/main.lua");
    s.start();

    EXPECT_EQ(s.eval("M", "(require('near'))"), "inner");
    EXPECT_TRUE(script_test::has(s.eval("M", "select(2, pcall(require, 'lib'))"), "module 'lib' not found"));
    EXPECT_TRUE(script_test::has(s.eval("M", "select(2, pcall(vorl.read_file, 'secret.txt'))"),
                                 "leads outside the mod folder"));
    script_test::expect_main_lua_error(s, "Out", kModFileOutsideMessage);
}

} // namespace
