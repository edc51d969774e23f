// Export of originals on the synthetic discs: what is written where, the progress total,
// and every exported entry taken back by the replacement conversion unchanged (a voice
// clip of an odd length less its last byte). New mod's names and its mod.ini.
#include "port/mods/replace/export_originals.h"
#include "port/host/guide_path.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/napk.h"
#include "port/mods/mods.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/replace/replacements.h"
#include "tests/port/mods/mods_test_util.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

namespace fs = std::filesystem;
using replace_test::Bytes;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

Bytes unpacked(const Bytes& stored)
{
    if (!napk_is_packed(stored.data(), stored.size()))
        return stored;
    size_t n = 0;
    uint8_t* p = napk_unpack(stored.data(), stored.size(), &n);
    Bytes out(p, p + (p ? n : 0));
    std::free(p);
    return out;
}

struct Export {
    int count = 0;
    float progress = -1;
    std::string message;
};

Export run_export(const std::string& folder, bool with_disc2)
{
    std::atomic<float> progress {-1.f};
    char message[256] = "";
    Export e;
    e.count = export_originals(discs().image(1).c_str(), with_disc2 ? discs().image(2).c_str() : nullptr,
                               folder.c_str(), &progress, message, sizeof message);
    e.progress = progress.load();
    e.message = message;
    return e;
}

// Python: each pair of arguments, raw samples and a WAV file, as 16-bit mono at 7914 Hz.
const char kWaveWrite[] = "import sys, wave\n"
                          "for raw, wav in zip(sys.argv[1::2], sys.argv[2::2]):\n"
                          "    data = open(raw, 'rb').read()\n"
                          "    w = wave.open(wav, 'wb')\n"
                          "    w.setnchannels(1); w.setsampwidth(2); w.setframerate(7914)\n"
                          "    w.writeframes(data[:len(data) & ~1]); w.close()\n";

// Files below folder, by path relative to it.
std::map<std::string, uintmax_t> files_below(const std::string& folder)
{
    std::map<std::string, uintmax_t> out;
    for (const auto& f : fs::recursive_directory_iterator(folder))
        if (f.is_regular_file())
            out[fs::relative(f.path(), folder).generic_string()] = f.file_size();
    return out;
}

TEST(ExportOriginals, WritesEveryEntryAsTheFileThatReplacesIt)
{
    host_test::TempDir out;
    const Export e = run_export(out.str(), true);
    const auto files = files_below(out.str());

    // One file per entry the discs hold, named and typed as a mod names them.
    size_t entries = 0;
    for (const game_discs::Entry& entry : discs().entries)
        entries += entry.stored > 0;
    size_t archive_files = 0, program_files = 0;
    for (const auto& [path, size] : files) {
        archive_files += path.find(".BIN/") != std::string::npos;
        program_files += path.rfind("PROGRAM/", 0) == 0;
    }
    EXPECT_EQ(archive_files, entries);
    EXPECT_GE(program_files, 1u);
    EXPECT_EQ(size_t(e.count), archive_files + program_files) << "README.txt is not counted";
    EXPECT_EQ(e.message, std::to_string(e.count) + " files written");
    EXPECT_EQ(e.progress, 1.f);
    for (const char* kind : {"SITEA.BIN/0631.png", "SITEA.BIN/0632.png", "SITEA.BIN/0010.txt", "SITEA.BIN/0020.bin",
                             "VOICE.BIN/0005.wav", "SITEB.BIN/0007.txt", "PROGRAM/g_level_ring_lof_tim.png"})
        EXPECT_TRUE(files.count(kind)) << kind;
    EXPECT_EQ(host_test::read_file(out / "README.txt"),
              std::string(kExportReadme) + "The mod author's guide: " + modding_guide_path() + "\n");
    // The tests run from the build folder: the guide is the source tree's.
    EXPECT_EQ(modding_guide_path(), std::string(VORL_MODS_TEST_ROOT) + "/port/MODDING.md");

    // Every voice clip as Python's wave module writes the entry's samples; a clip of an odd
    // length loses its last byte, which is no whole sample.
    host_test::TempDir want;
    std::vector<std::string> wave_write = {"python3", "-c", kWaveWrite};
    std::vector<std::string> clips;
    bool odd = false;
    for (const game_discs::Entry& clip : discs().entries) {
        if (clip.archive != "VOICE.BIN")
            continue;
        char name[16];
        std::snprintf(name, sizeof name, "%04d.wav", clip.number);
        const Bytes raw = unpacked(replace_test::stored_entry(discs(), 1, clip.archive, clip.number));
        host_test::write_file(want / name + ".raw", replace_test::string_of(raw));
        wave_write.insert(wave_write.end(), {want / name + ".raw", want / name});
        clips.push_back(name);
        odd |= raw.size() % 2 != 0;
    }
    EXPECT_TRUE(odd) << "the discs hold no voice clip of an odd length";
    replace_test::must_run(wave_write);
    for (const std::string& name : clips)
        EXPECT_EQ(host_test::read_file(out / ("VOICE.BIN/" + name)), host_test::read_file(want / name)) << name;

    // Every archive file goes back through the replacement conversion as the entry it was,
    // a voice clip as its whole samples.
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, discs().image(1).c_str(), discs().image(2).c_str(), why));
    for (const auto& [path, size] : files) {
        const size_t slash = path.find('/');
        const ArchiveInfo* archive = archive_find(path.substr(0, slash));
        if (!archive)
            continue;
        const int number = std::stoi(path.substr(slash + 1, 4));
        const std::string ext = path.substr(path.size() - 3);
        Bytes bytes;
        std::string message;
        EXPECT_EQ(mod_convert_archive_entry(images, *archive, number, {out.str(), path}, ext, bytes, message), 0)
            << path << ": " << message;
        const int disc = archive->on_disc1 ? 1 : 2;
        const Bytes original = unpacked(replace_test::stored_entry(discs(), disc, archive->name, number));
        Bytes kept = original;
        if (ext == "wav")
            kept.resize(kept.size() & ~size_t(1));
        EXPECT_EQ(message, kept == original ? "same as the original" : "") << path;
        EXPECT_EQ(unpacked(bytes), kept) << path;
    }

    // Again into the same folder: the same files, the same count.
    EXPECT_EQ(run_export(out.str(), true).count, e.count);
    EXPECT_EQ(files_below(out.str()), files);
}

TEST(ExportOriginals, OnlyTheArchivesOfTheOpenDiscs)
{
    DiscImages images;
    std::string why;
    ASSERT_TRUE(disc_images_open(images, discs().image(1).c_str(), nullptr, why));
    EXPECT_EQ(export_entry_total(images), 1536);
    ASSERT_TRUE(disc_images_open(images, discs().image(1).c_str(), discs().image(2).c_str(), why));
    EXPECT_EQ(export_entry_total(images), 2094);

    host_test::TempDir out;
    const Export e = run_export(out / "new/folder", false);
    EXPECT_GT(e.count, 0);
    EXPECT_TRUE(fs::is_directory(out / "new/folder/SITEA.BIN"));
    EXPECT_FALSE(fs::exists(out / "new/folder/SITEB.BIN"));
    EXPECT_EQ(e.progress, 1.f);

    std::atomic<float> progress {0.5f};
    char message[256] = "";
    EXPECT_EQ(export_originals((out / "missing.bin").c_str(), nullptr, (out / "x").c_str(), &progress, message,
                               sizeof message),
              -1);
    EXPECT_STREQ(message, "import disc 1 first");
    EXPECT_FALSE(fs::exists(out / "x"));
}

TEST(NewMod, CleansTheNameAndWritesModIni)
{
    mods_test::DataDir data;
    struct Case {
        const char* typed;
        const char* folder; // null: refused with `message`
        const char* message;
    } cases[] = {
        {" ..My_Mod. ", "My_Mod", ""},
        {"a/b:c", "abc", ""},
        {"Caf\xc3\xa9 *1*\t", "Caf\xc3\xa9 1", ""},
        {"___", nullptr, "enter a name"},
        {"...", nullptr, "enter a name"},
        {"  ", nullptr, "enter a name"},
        {"my_mod..", nullptr, "a mod folder with that name already exists"}, // "My_Mod" differs: made next
        {"My_Mod", nullptr, "a mod folder with that name already exists"},
        {"plain file", nullptr, "a mod folder with that name already exists"},
    };
    fs::create_directories(data.mods());
    host_test::write_file(data.mods() + "/plain file", "x");
    host_test::write_file(data.mods() + "/my_mod", "x");
    for (const Case& c : cases) {
        std::string folder = "untouched", message;
        const bool made = mod_create(c.typed, folder, message);
        EXPECT_EQ(made, c.folder != nullptr) << c.typed;
        EXPECT_EQ(message, c.message) << c.typed;
        if (made) {
            EXPECT_EQ(folder, c.folder ? c.folder : "(no folder expected)");
            EXPECT_TRUE(fs::is_regular_file(data.mods() + "/" + folder + "/mod.ini"));
        } else {
            EXPECT_EQ(folder, "untouched");
        }
    }
    EXPECT_EQ(host_test::read_file(data.mods() + "/My_Mod/mod.ini"),
              "; Shown in the launcher's Mods tab\nname = My_Mod\nauthor = \nversion = 1.0\ndescription = \n\n"
              "; Replacement files go in folders named after the disc archive,\n"
              "; named after the entry: SITEA.BIN/0631.png, BIN.BIN/0020.txt.\n"
              "; Export originals (Mods tab) writes every entry to start from.\n");
    // The new mod lists under its name, on.
    bool listed = false;
    for (const Mod& m : mods_list(""))
        listed |= m.folder == "My_Mod" && m.name == "My_Mod" && m.version == "1.0" && m.enabled;
    EXPECT_TRUE(listed);

    // A mods folder that can't take a new folder. Root writes anywhere: the attempt runs in
    // a child that first gives up root for the unprivileged user "nobody".
    fs::permissions(data.mods(), fs::perms::owner_write, fs::perm_options::remove);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::geteuid() == 0) {
            // Only the test's own folders, below the temporary folder, open for passing.
            const std::string tmp = fs::temp_directory_path().string();
            for (fs::path p = data.mods(); p.string().rfind(tmp, 0) == 0 && p.string().size() > tmp.size();
                 p = p.parent_path())
                fs::permissions(p, fs::perms::others_exec, fs::perm_options::add);
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(3);
        }
        std::string folder, message;
        const bool made = mod_create("Locked out", folder, message);
        ::_exit(made ? 1 : message == "can't create the folder" ? 0 : 2);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: made anyway; 2: another message; 3: root couldn't be given up";
    fs::permissions(data.mods(), fs::perms::owner_write, fs::perm_options::add);
}

} // namespace
