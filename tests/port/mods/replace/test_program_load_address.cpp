// The game program is placed where its own header says: a program that loads elsewhere
// than the retail one gives the same variables, tables and pictures at the same console
// addresses, and a header that can't be trusted stops every reader before a byte is used.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>

#include "base/byte_order.h"
#include "port/discs/iso9660.h"
#include "port/mods/mods.h"
#include "port/mods/replace/archives.h"
#include "port/mods/replace/disc_images.h"
#include "port/mods/replace/replacements.h"
#include "tests/port/mods/replace_test_util.h"

namespace {

namespace fs = std::filesystem;
using host_test::TempDir;
using replace_test::Bytes;

const game_discs::Discs& discs() { return game_discs::Discs::shared(); }

// Writes `bytes` over the user data of the sectors from `lba` on of a raw Mode 2 Form 1 image.
void put_user_data(const std::string& image, uint32_t lba, const Bytes& bytes)
{
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    for (size_t done = 0; done < bytes.size(); done += 2048) {
        f.seekp(std::streamoff(lba + done / 2048) * 2352 + 24);
        f.write(reinterpret_cast<const char*>(bytes.data() + done), std::streamsize(std::min<size_t>(2048, bytes.size() - done)));
    }
    ASSERT_TRUE(f.good());
}

// A copy of disc 1 whose program loads `shift` bytes higher: the header says so, and the
// text starts `shift` bytes later, so every console address holds what it held before.
// `edit` then changes the header as a damaged disc would.
std::string moved_disc1(const TempDir& tmp, uint32_t shift, void (*edit)(Bytes&) = nullptr)
{
    const std::string image = tmp / "disc1.bin";
    fs::copy_file(discs().image(1), image, fs::copy_options::overwrite_existing);
    uint32_t lba = 0, size = 0;
    std::FILE* f = std::fopen(image.c_str(), "rb");
    std::string why;
    const bool found = f && iso_find_file(f, "QRTX_421.07", &lba, &size, why);
    if (f)
        std::fclose(f);
    if (!found)
        throw std::runtime_error("no game program on the synthetic disc 1");
    const Bytes file = replace_test::image_user_data(image, lba, size);
    if (file.size() < 0x800 + size_t {shift})
        throw std::runtime_error("the synthetic game program is shorter than the shift");
    Bytes moved(file.size(), 0);
    std::memcpy(moved.data(), file.data(), 0x800);
    std::memcpy(moved.data() + 0x800, file.data() + 0x800 + shift, file.size() - 0x800 - shift);
    base_write_le32(moved.data() + 0x18, base_read_le32(file.data() + 0x18) + shift);
    base_write_le32(moved.data() + 0x1C, base_read_le32(file.data() + 0x1C) - shift);
    if (edit)
        edit(moved);
    put_user_data(image, lba, moved);
    return image;
}

std::map<std::string, std::string> folder_files(const fs::path& folder)
{
    std::map<std::string, std::string> files;
    if (!fs::exists(folder))
        return files;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file())
            files[fs::relative(e.path(), folder).string()] = host_test::read_file(e.path().string());
    return files;
}

int export_to(const std::string& disc1, const std::string& folder, std::string* message)
{
    char text[256] = "";
    const int n = export_originals(disc1.c_str(), nullptr, folder.c_str(), nullptr, text, sizeof text);
    *message = text;
    return n;
}

constexpr uint32_t kShift = 0x800; // the text from 0x80010800 on

TEST(ProgramLoadAddress, EveryReaderFollowsTheHeader)
{
    TempDir tmp;
    const std::string moved = moved_disc1(tmp, kShift);
    DiscImages original, shifted;
    std::string why_original;
    ASSERT_TRUE(disc_images_open(original, discs().image(1).c_str(), nullptr, why_original)) << why_original;
    std::string why_shifted;
    ASSERT_TRUE(disc_images_open(shifted, moved.c_str(), nullptr, why_shifted)) << why_shifted;
    EXPECT_EQ(shifted.program.load_address, original.program.load_address + kShift);

    // Archive entries through the program's tables.
    for (const ArchiveInfo& a : kArchives) {
        if (!a.on_disc1)
            continue;
        for (int32_t entry : {0, 1, int32_t(a.entry_count) - 1}) {
            SCOPED_TRACE(std::string(a.name) + " " + std::to_string(entry));
            Bytes want, got;
            const int want_status = mod_read_archive_entry(original, a, entry, want);
            EXPECT_EQ(mod_read_archive_entry(shifted, a, entry, got), want_status);
            EXPECT_EQ(got, want);
        }
    }

    // A program file: the ring picture, found at its variable's address.
    const std::string dir = tmp / "mod";
    fs::create_directories(dir + "/program");
    host_test::write_file(dir + "/program/g_ring_tim.bin", "1234");
    ModFile file;
    file.path = "program/g_ring_tim.bin";
    file.kind = ModFileKind::ProgramFile;
    for (const DiscImages* images : {&original, &shifted}) {
        uint32_t address = 0;
        Bytes out;
        std::string message;
        EXPECT_EQ(mod_convert_program_file(*images, file, {dir, file.path}, &address, out, message), kModOk) << message;
        EXPECT_EQ(replace_test::string_of(out), "1234");
    }

    // The exported pictures and models of the program, and every other export, alike.
    std::string message;
    const int want = export_to(discs().image(1), tmp / "original", &message);
    ASSERT_GT(want, 0) << message;
    EXPECT_EQ(export_to(moved, tmp / "shifted", &message), want) << message;
    const auto want_files = folder_files(tmp / "original");
    const auto got_files = folder_files(tmp / "shifted");
    EXPECT_EQ(got_files.size(), want_files.size());
    for (const auto& [name, bytes] : want_files) {
        const auto found = got_files.find(name);
        ASSERT_NE(found, got_files.end()) << name;
        EXPECT_TRUE(found->second == bytes) << name;
    }
}

// A header that can't be trusted: the program is refused as a whole, so nothing reads a
// table or writes an export at an offset the header would have made wrong.
TEST(ProgramLoadAddress, DamagedHeadersAreRefusedWithTheirReason)
{
    const struct {
        const char* label;
        void (*edit)(Bytes&);
    } cases[] = {
        {"magic", [](Bytes& b) { b[7] = 'F'; }},
        {"below console memory", [](Bytes& b) { base_write_le32(b.data() + 0x18, 0x7FFFF000u); }},
        {"text past console RAM", [](Bytes& b) { base_write_le32(b.data() + 0x18, 0x801FFF00u); }},
        {"address wraps", [](Bytes& b) { base_write_le32(b.data() + 0x18, 0xFFFFF000u); }},
        {"text longer than the file",
         [](Bytes& b) { base_write_le32(b.data() + 0x1C, uint32_t(b.size() - 0x800 + 1)); }},
        {"size wraps", [](Bytes& b) { base_write_le32(b.data() + 0x1C, 0xFFFFFFFFu); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir tmp;
        const std::string moved = moved_disc1(tmp, kShift, c.edit);
        DiscImages images;
        std::string why;
        EXPECT_FALSE(disc_images_open(images, moved.c_str(), nullptr, why));
        EXPECT_EQ(why, "the game program on disc 1 is damaged");
        EXPECT_TRUE(images.program.file.empty());
        std::string message;
        EXPECT_EQ(export_to(moved, tmp / "export", &message), -1);
        EXPECT_NE(message.find("the game program on disc 1 is damaged"), std::string::npos) << message;
        EXPECT_TRUE(folder_files(tmp / "export").empty());
    }
}

} // namespace
