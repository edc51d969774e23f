#pragma once

// The data-file tests' game: a program image holding a node table, the node texts and
// labels, and the same image loaded into the console-RAM arena for apply mode.

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "codec/json.h"
#include "game/registry/arena.h"
#include "game/registry/variable_registry.h"
#include "port/mods/data/data_files_target.h"
#include "port/mods/scripts/hooks.h"

namespace data_test {

constexpr uint32_t kProgramBase = 0x8000F800u;
constexpr uint32_t kTextTable = 0x80073848u;
constexpr uint32_t kLabelTable = 0x80073ECCu;
constexpr uint32_t kStrings = 0x80080000u;
constexpr uint32_t kMediaTable = 0x80071A68u;

inline uint32_t node_at(int node) { return kNodeTableAddress + uint32_t(node) * kNodeSize; }
// Site A, level 1, row 2, column 3; nodes 20 to 29 lie on site B, level 2, row 0, column 1.
inline uint16_t position_of(int node) { return node >= 20 && node < 30 ? 0x8000 | ((2 * 3 + 1) * 8 + 1) : 51; }
inline uint32_t flags_of(int node) { return 0x07A30000u | uint32_t(node); }
inline std::string name_of(int node) { return node == 700 ? "SEVEN77" : "N" + std::to_string(node); }
inline std::string text_of(int i)
{
    return i == 7 ? "Old Tree" : i == 8 ? "Big Rock" : i == 400 ? "" : "Text " + std::to_string(i);
}
inline std::string label_of(int i) { return i == 2 ? "Door" : "Label " + std::to_string(i); }

// A program file as the disc reader hands it over: byte 0 of `file` at kProgramBase, the
// text behind the 2048-byte header.
inline GameProgram as_program(std::vector<uint8_t> file)
{
    GameProgram p;
    p.text_size = uint32_t(file.size() - 0x800);
    p.load_address = kProgramBase + 0x800;
    p.file = std::move(file);
    return p;
}

// The game executable as disc 1 holds it (header included), with the tables in place.
class Program {
public:
    Program() : bytes_(0xA0000, 0)
    {
        for (int n = 0; n < kNodeCount; n++) {
            const std::string name = name_of(n);
            put(node_at(n), name.data(), name.size());
            put16(node_at(n) + 28, n == 3 ? 0xFFFF : uint16_t(n)); // media: the node's own number
            put16(node_at(n) + 30, position_of(n));
            put32(node_at(n) + 32, flags_of(n));
            put16(node_at(n) + 36, 0xFFFF);
        }
        uint32_t at = kStrings;
        auto table = [&](uint32_t address, int count, std::string (*text)(int)) {
            for (int i = 0; i < count; i++) {
                const std::string t = text(i);
                if (i == 400) // a null pointer reads as an empty text
                    continue;
                put32(address + 4 * uint32_t(i), at);
                put(at, t.c_str(), t.size() + 1);
                at += uint32_t(t.size() + 1);
            }
        };
        table(kTextTable, kTextCount, text_of);
        table(kLabelTable, kLabelCount, label_of);
        for (int m = 0; m < 736; m++) // media m: movie file m % 100, m frames; bytes 1 and 3 marked
            put32(kMediaTable + 8 * uint32_t(m), 0x33001100u | uint32_t(m % 100) << 16),
                put32(kMediaTable + 8 * uint32_t(m) + 4, uint32_t(m));
    }
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    const GameProgram& game() const
    {
        static const GameProgram g = as_program(bytes_);
        return g;
    }

    // Loads the program into the arena as the game's loader does, with the pointer
    // tables' host copies.
    void load_live() const { load_live(bytes_); }
    static void load_live(const std::vector<uint8_t>& bytes)
    {
        std::memset(g_arena, 0, kArenaSize);
        std::memcpy(g_arena + (kProgramBase - kArenaConsoleBase), bytes.data(), bytes.size());
        arena_translate_pointers();
    }
    // Sets bytes of a copy of the program at a console address.
    static void fill(std::vector<uint8_t>& bytes, uint32_t address, uint8_t value, size_t n)
    {
        if (address < kProgramBase || address - kProgramBase + n > bytes.size())
            throw std::out_of_range("outside the test program");
        std::memset(bytes.data() + (address - kProgramBase), value, n);
    }

private:
    void put(uint32_t address, const void* data, size_t n)
    {
        if (address < kProgramBase || address - kProgramBase + n > bytes_.size())
            throw std::out_of_range("outside the test program");
        std::memcpy(bytes_.data() + (address - kProgramBase), data, n);
    }
    void put16(uint32_t address, uint16_t v) { put(address, &v, 2); }
    void put32(uint32_t address, uint32_t v) { put(address, &v, 4); }

    std::vector<uint8_t> bytes_;
};

inline const Program& program()
{
    static const Program p;
    return p;
}

// One handler run in check mode (on the program) or apply mode (on the live arena).
struct Handled {
    Target target;
    Report report;
    std::string error; // the parser's, when the text did not parse

    Handled(void (*handler)(Target&, const Json&, Report&), const std::string& json, bool apply,
            const GameProgram* from = nullptr)
    {
        target.apply = apply;
        target.program = apply ? nullptr : from ? from : &program().game();
        Json root;
        if (!json_parse(json, root, error))
            return;
        handler(target, root, report);
        while (!report.text.empty() && report.text.back() == '\n')
            report.text.pop_back();
    }
    // Bytes of console memory as the handler left them (the scratch image in check mode).
    std::vector<uint8_t> bytes(uint32_t address, size_t n)
    {
        const uint8_t* p = target_memory(target, address, n);
        return p ? std::vector<uint8_t>(p, p + n) : std::vector<uint8_t>();
    }
    uint16_t u16(uint32_t address) { return base_read_le16(target_memory(target, address, 2)); }
    uint32_t u32(uint32_t address) { return base_read_le32(target_memory(target, address, 4)); }
};

// Each test starts from the loaded program, no node changes and no overrides.
class DataFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        program().load_live();
        node_changes().clear();
        hooks_reset();
    }
    void TearDown() override
    {
        node_changes().clear();
        hooks_reset();
    }
};

inline std::vector<uint8_t> hex(const std::string& text)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 3)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

} // namespace data_test
