// Times Lua work that allocates all the time (small tables and closures, texts, tables
// grown and dropped) in a state whose blocks come from a mod's script arena, against the
// same work in a state over the C library's allocator (realloc and free, as the stock
// state's), and prints milliseconds a run with the ratio (ours / peer; 1 means no
// overhead).
#include <lua.hpp>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_timing.h"
#include "port/mods/scripts/script_arena.h"

namespace {

constexpr int kRounds = 7;

void* library_alloc(void*, void* block, size_t, size_t size)
{
    if (size == 0) {
        std::free(block);
        return nullptr;
    }
    return std::realloc(block, size);
}

struct Work {
    const char* what;
    const char* chunk;
};

const Work kWork[] = {
    {"small tables and closures",
     "local n = 0 for i = 1, 1000000 do local t = {i, i + 1, x = i} local f = function() return t end "
     "n = n + #f() end return n"},
    {"texts made and dropped",
     "local n = 0 for i = 1, 300000 do local s = 'item ' .. i .. ': ' .. ('x'):rep(i % 2000) n = n + #s end "
     "return n"},
    {"tables grown and dropped",
     "local n = 0 for r = 1, 100 do local t, h = {}, {} for i = 1, 10000 do t[i] = i end "
     "for i = 1, 2000 do h[i * 7.5] = i end n = n + #t end return n"},
    {"a table of tables kept",
     "local keep = {} for i = 1, 300000 do keep[i] = {i, tostring(i)} end "
     "for i = 1, #keep, 2 do keep[i] = nil end collectgarbage() return #keep"},
};

// Seconds the chunk's best run took in a fresh state over the allocator.
double run_seconds(lua_Alloc alloc, void* ud, const char* chunk)
{
    lua_State* L = lua_newstate(alloc, ud);
    luaL_openlibs(L);
    const double seconds = best_seconds(kRounds, 1, [&] {
        if (luaL_dostring(L, chunk) != LUA_OK)
            std::fprintf(stderr, "bench_script_arena: %s\n", lua_tostring(L, -1));
        lua_settop(L, 0);
        lua_gc(L, LUA_GCCOLLECT);
    });
    lua_close(L);
    return seconds;
}

} // namespace

int main()
{
    const auto arena = ScriptArena::reserve(size_t {2} << 30);
    if (arena == nullptr) {
        std::fprintf(stderr, "bench_script_arena: no region\n");
        return 1;
    }
    for (const Work& work : kWork) {
        const double ours = run_seconds(ScriptArena::lua_allocate, arena.get(), work.chunk);
        const double peer = run_seconds(library_alloc, nullptr, work.chunk);
        std::printf("%-28s %8.2f ms  peer %8.2f ms  ratio %.2f\n", work.what, ours * 1e3, peer * 1e3, ours / peer);
    }
    return 0;
}
