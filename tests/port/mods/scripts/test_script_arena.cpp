// A mod's Lua state allocates from a region of its own at a random place: blocks of every
// size keep their bytes and never overlap, a full region is "not enough memory" to Lua,
// freed runs join and give their pages back, and every object a script makes lies in its
// state's region, away from the host's heap, libraries and stacks.
#include <gtest/gtest.h>
#include <lua.hpp>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "port/mods/scripts/script_arena.h"
#include "tests/port/mods/script_test_util.h"

using script_test::Scripts;

namespace {

constexpr size_t kMiB = size_t {1} << 20;

// A range of addresses, [begin, end).
struct Range {
    uintptr_t begin;
    uintptr_t end;
};

Range range_of(const ScriptArena& arena)
{
    return {reinterpret_cast<uintptr_t>(arena.begin()), reinterpret_cast<uintptr_t>(arena.end())};
}

bool overlap(Range a, Range b) { return a.begin < b.end && b.begin < a.end; }

// How far apart two ranges lie (0 when they touch or overlap).
uintptr_t gap(Range a, Range b)
{
    if (a.end <= b.begin)
        return b.begin - a.end;
    if (b.end <= a.begin)
        return a.begin - b.end;
    return 0;
}

// A mapping of /proc/self/maps.
struct Mapping {
    Range range;
    std::string name; // a file's path, "[heap]", "[stack]", ... or empty
};

std::vector<Mapping> mappings()
{
    std::vector<Mapping> out;
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::istringstream in(line);
        std::string range, perms, offset, device, inode, name;
        in >> range >> perms >> offset >> device >> inode;
        std::getline(in >> std::ws, name);
        const size_t dash = range.find('-');
        out.push_back({{static_cast<uintptr_t>(std::stoull(range.substr(0, dash), nullptr, 16)),
                        static_cast<uintptr_t>(std::stoull(range.substr(dash + 1), nullptr, 16))},
                       name});
    }
    return out;
}

std::unique_ptr<ScriptArena> arena_of(size_t bytes)
{
    auto arena = ScriptArena::reserve(bytes);
    if (arena == nullptr)
        ADD_FAILURE() << "no region of " << bytes << " bytes";
    return arena;
}

// A block filled with bytes of its own, to see that no other block wrote over it.
struct Filled {
    unsigned char* p;
    size_t size;
    unsigned char mark;
};

void fill(const Filled& b) { std::memset(b.p, b.mark, b.size); }
bool intact(const Filled& b, size_t size)
{
    return std::all_of(b.p, b.p + size, [&](unsigned char c) { return c == b.mark; });
}

// The sizes around every edge of the layout: the fine classes, the coarse ones, a slab's
// worth, large runs of one unit and more, and the longest text a mod may make.
const size_t kEdgeSizes[] = {1,    15,    16,    17,    255,   256,   257,   320,    321,
                             4096, 16383, 16384, 16385, 65535, 65536, 65537, 200000, 4 * kMiB + 100};

} // namespace

// Every size grown and shrunk to every other: the bytes it had up to the smaller size stay,
// and every block lies in the region, aligned for any type.
TEST(ScriptArena, AResizedBlockKeepsItsBytes)
{
    const auto arena = arena_of(256 * kMiB);
    ASSERT_NE(arena, nullptr);
    unsigned char mark = 1;
    for (size_t from : kEdgeSizes) {
        for (size_t to : kEdgeSizes) {
            Filled b {static_cast<unsigned char*>(arena->allocate(from)), from, mark};
            mark = static_cast<unsigned char>(mark % 255 + 1);
            ASSERT_NE(b.p, nullptr) << from;
            fill(b);
            b.p = static_cast<unsigned char*>(arena->resize(b.p, from, to));
            ASSERT_NE(b.p, nullptr) << from << " -> " << to;
            EXPECT_TRUE(arena->holds(b.p) && arena->holds(b.p + to - 1)) << from << " -> " << to;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(b.p) % alignof(std::max_align_t), 0u) << from << " -> " << to;
            EXPECT_TRUE(intact(b, std::min(from, to))) << from << " -> " << to;
            arena->release(b.p);
        }
    }
}

// Thousands of blocks of random sizes made, resized and freed in random order, each
// written whole: none writes over another (each is checked against what was written).
TEST(ScriptArena, LiveBlocksNeverOverlap)
{
    const auto arena = arena_of(512 * kMiB);
    ASSERT_NE(arena, nullptr);
    std::mt19937 rng(12345);
    std::vector<Filled> live;
    auto size_of = [&] {
        const unsigned kind = rng() % 10;
        return kind < 7 ? 1 + rng() % 512 : kind < 9 ? 1 + rng() % 20000 : 1 + rng() % 300000;
    };
    for (int step = 0; step < 6000; step++) {
        const unsigned what = rng() % 4;
        if (what == 0 && !live.empty()) {
            const size_t i = rng() % live.size();
            ASSERT_TRUE(intact(live[i], live[i].size)) << step;
            arena->release(live[i].p);
            live[i] = live.back();
            live.pop_back();
        } else if (what == 1 && !live.empty()) {
            Filled& b = live[rng() % live.size()];
            const size_t size = size_of();
            b.p = static_cast<unsigned char*>(arena->resize(b.p, b.size, size));
            ASSERT_NE(b.p, nullptr) << step;
            ASSERT_TRUE(intact(b, std::min(b.size, size))) << step;
            b.size = size;
            fill(b);
        } else {
            Filled b {nullptr, size_of(), static_cast<unsigned char>(step % 255 + 1)};
            b.p = static_cast<unsigned char*>(arena->allocate(b.size));
            ASSERT_NE(b.p, nullptr) << step;
            fill(b);
            live.push_back(b);
        }
    }
    for (const Filled& b : live) {
        EXPECT_TRUE(intact(b, b.size));
        arena->release(b.p);
    }
}

// A full region gives null, never a crash; what was freed joins its neighbours again, so
// once everything is back one block takes the region whole (but the slab each size keeps).
TEST(ScriptArena, AFullRegionGivesNullAndFreedRunsJoin)
{
    const size_t sizes[] = {48, 16384, ScriptArena::kUnitBytes, 3 * ScriptArena::kUnitBytes - 5};
    for (size_t size : sizes) {
        const auto arena = arena_of(4 * kMiB);
        ASSERT_NE(arena, nullptr);
        const size_t units = static_cast<size_t>(arena->end() - arena->begin()) / ScriptArena::kUnitBytes;
        std::vector<void*> blocks;
        while (void* p = arena->allocate(size))
            blocks.push_back(p);
        EXPECT_FALSE(blocks.empty()) << size;
        EXPECT_EQ(arena->resize(blocks.front(), size, units * ScriptArena::kUnitBytes), nullptr) << size;
        for (size_t i = 0; i < blocks.size(); i += 2) // every other one first: the rest join them
            arena->release(blocks[i]);
        for (size_t i = 1; i < blocks.size(); i += 2)
            arena->release(blocks[i]);
        const size_t whole = (size <= ScriptArena::kSmallMost ? units - 1 : units) * ScriptArena::kUnitBytes;
        void* all = arena->allocate(whole);
        EXPECT_NE(all, nullptr) << size;
        arena->release(all);
    }
}

namespace {

// The pages of the blocks that are resident.
size_t resident_pages(const std::vector<unsigned char*>& blocks, size_t bytes)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident(bytes / page);
    size_t count = 0;
    for (unsigned char* block : blocks) {
        EXPECT_EQ(mincore(block, bytes, resident.data()), 0);
        count += static_cast<size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return (r & 1) != 0; }));
    }
    return count;
}

} // namespace

// Freed pages go back to the kernel: a long block's at once, and of many shorter ones all
// but the few the arena keeps for its next blocks.
TEST(ScriptArena, FreedBlocksGiveTheirPagesBack)
{
    const auto arena = arena_of(512 * kMiB);
    ASSERT_NE(arena, nullptr);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    auto* long_block = static_cast<unsigned char*>(arena->allocate(ScriptArena::kGivenBackAtOnce));
    ASSERT_NE(long_block, nullptr);
    std::memset(long_block, 0x5A, ScriptArena::kGivenBackAtOnce);
    EXPECT_EQ(resident_pages({long_block}, ScriptArena::kGivenBackAtOnce), ScriptArena::kGivenBackAtOnce / page);
    arena->release(long_block);
    EXPECT_EQ(resident_pages({long_block}, ScriptArena::kGivenBackAtOnce), 0u);

    // Blocks of 1 MiB, each between two kept ones, so that no two freed runs join.
    std::vector<unsigned char*> blocks;
    std::vector<void*> kept;
    for (size_t bytes = 0; bytes < 3 * ScriptArena::kResidentFreeMost; bytes += kMiB) {
        kept.push_back(arena->allocate(ScriptArena::kUnitBytes));
        blocks.push_back(static_cast<unsigned char*>(arena->allocate(kMiB)));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0xA5, kMiB);
    }
    EXPECT_EQ(resident_pages(blocks, kMiB), blocks.size() * kMiB / page);
    for (unsigned char* block : blocks)
        arena->release(block);
    EXPECT_LE(resident_pages(blocks, kMiB), ScriptArena::kResidentFreeMost / page);
    for (void* block : kept)
        arena->release(block);
}

// Two regions lie apart, at different places; neither lies in the heap nor near a file's
// mapping (a library, the program), a stack, or a block the host's allocator gave.
TEST(ScriptArena, RegionsLieApartFromTheHostAndEachOther)
{
    constexpr uintptr_t kFar = uintptr_t {1} << 30;
    const auto a = arena_of(2048 * kMiB);
    const auto b = arena_of(2048 * kMiB);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_GT(gap(range_of(*a), range_of(*b)), 0u);
    const auto host_block = std::make_unique<char[]>(64);
    const Range host {reinterpret_cast<uintptr_t>(host_block.get()),
                      reinterpret_cast<uintptr_t>(host_block.get()) + 64};
    for (const ScriptArena* arena : {a.get(), b.get()}) {
        EXPECT_GT(gap(host, range_of(*arena)), kFar);
        for (const Mapping& m : mappings()) {
            if (overlap(m.range, range_of(*arena)))
                EXPECT_EQ(m.name, "") << "the region lies in " << m.name;
            else if (!m.name.empty())
                EXPECT_GT(gap(m.range, range_of(*arena)), kFar) << "the region lies near " << m.name;
        }
    }
}

// Lua, given a full region, says "not enough memory" as at its cap, and goes on working.
TEST(ScriptArena, LuaInAFullRegionRunsOutOfMemory)
{
    const auto arena = arena_of(8 * kMiB);
    ASSERT_NE(arena, nullptr);
    lua_State* L = lua_newstate(ScriptArena::lua_allocate, arena.get());
    ASSERT_NE(L, nullptr);
    luaL_openlibs(L);
    const char* const fills[] = {
        "local t = {} for i = 1, 1e8 do t[i] = {} end",
        "local t = {} for i = 1, 1e8 do t[i] = ('x'):rep(100000) .. i end",
        "local s = 'x' while true do s = s .. s end",
    };
    for (const char* chunk : fills) {
        ASSERT_EQ(luaL_loadstring(L, chunk), LUA_OK);
        EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM) << chunk;
        EXPECT_STREQ(lua_tostring(L, -1), "not enough memory") << chunk;
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT);
        EXPECT_EQ(luaL_dostring(L, "return #table.concat({'a', 'b', 'c'})"), LUA_OK) << chunk;
        EXPECT_EQ(lua_tointeger(L, -1), 3) << chunk;
        lua_settop(L, 0);
    }
    lua_close(L);
}

namespace {

// The value a chunk run in the mod's state returns, pushed.
void push_result(lua_State* L, const char* chunk)
{
    script_frame_budgets_reset();
    ASSERT_EQ(luaL_loadstring(L, chunk), LUA_OK) << chunk;
    ASSERT_EQ(script_pcall(L, 0, 1), LUA_OK) << chunk << ": " << lua_tostring(L, -1);
}

// The order `next` walks three tables in, each keyed by tables made in a row: Lua places
// such a key by its address.
const char* const kWalkOrder = "function walk_order()\n"
                               "  local out = {}\n"
                               "  for _, n in ipairs({50, 100, 200}) do\n"
                               "    local t = {}\n"
                               "    for i = 1, n do t[{}] = i end\n"
                               "    for _, i in pairs(t) do out[#out + 1] = i end\n"
                               "  end\n"
                               "  return table.concat(out, ' ')\n"
                               "end\n";

// What an ordinary script works out: tables, texts, closures, coroutines, a sort.
const char* const kOrdinary =
    "function ordinary()\n"
    "  local words = {}\n"
    "  for i = 1, 300 do words[i] = string.format('%05d-%s', (i * 7919) % 1000, ('ab'):rep(i % 7)) end\n"
    "  table.sort(words)\n"
    "  local count = coroutine.wrap(function() for i = 1, 3 do coroutine.yield(#words[i * 50]) end end)\n"
    "  local adders = {}\n"
    "  for i = 1, 10 do adders[i] = function(x) return x + i end end\n"
    "  local sum = 0\n"
    "  for i = 1, 10 do sum = adders[i](sum) end\n"
    "  local text = table.concat(words, ','):gsub('b', 'B')\n"
    "  return table.concat({words[1], words[300], count(), count(), count(), sum, #text, text:sub(100, 120)}, '|')\n"
    "end\n";

} // namespace

// Every kind of object a script makes lies in its state's region: tables, closures (Lua's
// and the library's), coroutines, userdata, long texts, the state itself and its registry.
TEST(ScriptArena, EveryObjectOfAScriptLiesInItsStatesRegion)
{
    Scripts s;
    s.mod("M", "-- empty");
    s.start();
    const ModRuntime* runtime = s.runtime("M");
    ASSERT_TRUE(runtime != nullptr && runtime->L != nullptr && runtime->arena != nullptr);
    lua_State* L = runtime->L;
    const ScriptArena& arena = *runtime->arena;
    const char* const objects[] = {
        "return {}",
        "return {1, 2, 3, x = 4}",
        "return function() end",
        "local up = {} return function() return up end",
        "return string.gmatch('abc', '.')",
        "return coroutine.create(function() end)",
        "return ('x'):rep(1000)",
        "return ('y'):rep(4 * 1024 * 1024)",
        "return setmetatable({}, {__index = {}})",
    };
    for (const char* chunk : objects) {
        push_result(L, chunk);
        const void* p = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : lua_topointer(L, -1);
        EXPECT_TRUE(arena.holds(p)) << chunk;
        lua_pop(L, 1);
    }
    push_result(L, "return string.gmatch('abc', '.')"); // its state lies in a userdata
    ASSERT_NE(lua_getupvalue(L, -1, 1), nullptr);
    ASSERT_EQ(lua_type(L, -1), LUA_TUSERDATA);
    EXPECT_TRUE(arena.holds(lua_touserdata(L, -1)));
    lua_pop(L, 2);
    lua_pushthread(L);
    EXPECT_TRUE(arena.holds(lua_topointer(L, -1)));
    lua_pop(L, 1);
    EXPECT_TRUE(arena.holds(lua_topointer(L, LUA_REGISTRYINDEX)));
}

// Two mods' states lie in two regions at random places: the order `next` walks tables
// keyed by objects differs between them, while what an ordinary script works out is the
// same in both and in the stock interpreter. Closing a state unmaps its region.
TEST(ScriptArena, StatesWalkTablesInTheirOwnOrderAndAgreeOnResults)
{
    Scripts s;
    s.mod("A", std::string(kWalkOrder) + kOrdinary);
    s.mod("B", std::string(kWalkOrder) + kOrdinary);
    s.start();
    const ScriptArena* a = s.runtime("A")->arena.get();
    const ScriptArena* b = s.runtime("B")->arena.get();
    ASSERT_TRUE(a != nullptr && b != nullptr);
    EXPECT_FALSE(overlap(range_of(*a), range_of(*b)));
    EXPECT_NE(s.eval("A", "walk_order()"), s.eval("B", "walk_order()"));

    lua_State* stock = luaL_newstate();
    luaL_openlibs(stock);
    ASSERT_EQ(luaL_dostring(stock, (std::string(kOrdinary) + "return ordinary()").c_str()), LUA_OK)
        << lua_tostring(stock, -1);
    const std::string expected = lua_tostring(stock, -1);
    lua_close(stock);
    EXPECT_EQ(s.eval("A", "ordinary()"), expected);
    EXPECT_EQ(s.eval("B", "ordinary()"), expected);

    const Range closed = range_of(*a);
    mods_scripts_reset();
    for (const Mapping& m : mappings())
        EXPECT_FALSE(overlap(m.range, closed)) << "still mapped: " << std::hex << m.range.begin << "-" << m.range.end;
}
