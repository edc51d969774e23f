// What a mod's Lua state may reach. Mods are downloaded code: they get the pure libraries,
// a clock, and modules from their own folder, but no shell, no files outside the vorl
// table, no native code and no precompiled chunks (Lua does not verify bytecode).
#include <lua.hpp>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/data_file.h"
#include "port/mods/common/file_io.h"
#include "port/mods/scripts/script_runtime.h"
#include "port/mods/folder/mods_folder.h"

namespace {

// Far beyond any script a mod ships; a file larger is not one.
constexpr size_t kScriptMaxSize = 16 << 20;
// What compiling one byte of a chunk is worth in instructions.
constexpr uint64_t kCompileByteCost = 32;

void open_library(lua_State* L, const char* name, lua_CFunction open)
{
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
}

// os with the clock and calendar functions only.
void open_os_clock(lua_State* L)
{
    lua_pushcfunction(L, luaopen_os);
    lua_call(L, 0, 1);
    lua_createtable(L, 0, 4);
    for (const char* name : {"clock", "time", "date", "difftime"}) {
        lua_getfield(L, -2, name);
        lua_setfield(L, -2, name);
    }
    lua_remove(L, -2);
    lua_getglobal(L, "package");
    lua_getfield(L, -1, "loaded");
    lua_pushvalue(L, -3);
    lua_setfield(L, -2, "os");
    lua_pop(L, 2);
    lua_setglobal(L, "os");
}

// The compiler runs no hook, and its work is not bounded by a chunk's length: some chunks
// take it time that grows with the square of their length (a long chain of elseif, every
// one walking all the jumps before it). It reads the chunk in slices this long, and the
// budget of the running call is looked at before each, so a compile past the call's time
// ends like any other work.
constexpr size_t kCompileSlice = 256;

// Where a chunk's text comes from: the next piece of the inner reader, handed on a slice
// at a time. A compile outside any call into a mod (the check's) has a deadline of its own.
struct CompileSlices {
    lua_Reader inner;
    void* inner_data;
    const CompileBound* outside;
    std::chrono::steady_clock::time_point deadline {};
    const char* piece = nullptr;
    size_t left = 0;
    bool started = false;
};

void look_at_the_time(lua_State* L, const CompileSlices& slices)
{
    if (slices.outside == nullptr) {
        script_budget_spend(L, 0);
        return;
    }
    if (slices.outside->stop != nullptr && slices.outside->stop->load(std::memory_order_relaxed))
        luaL_error(L, "not checked: the check was stopped");
    const auto now = std::chrono::steady_clock::now();
    if (now >= slices.outside->end) {
        lua_pushstring(L, script_check_out_of_time().c_str());
        lua_error(L);
    }
    if (now >= slices.deadline)
        luaL_error(L, "compiling took over %f seconds", script_limits.wall_seconds);
}

const char* read_slice(lua_State* L, void* data, size_t* size)
{
    auto* slices = static_cast<CompileSlices*>(data);
    if (slices->left == 0) {
        slices->piece = slices->inner(L, slices->inner_data, &slices->left);
        if (slices->piece == nullptr)
            slices->left = 0;
    }
    if (slices->started && slices->left > 0)
        look_at_the_time(L, *slices); // between two slices: the first one is the call's own
    slices->started = true;
    *size = std::min(slices->left, kCompileSlice);
    const char* slice = slices->piece;
    slices->piece += *size;
    slices->left -= *size;
    return *size > 0 ? slice : nullptr;
}

struct WholeText {
    const char* text;
    size_t length;
};

const char* read_whole(lua_State*, void* data, size_t* size)
{
    auto* whole = static_cast<WholeText*>(data);
    *size = whole->length;
    whole->length = 0;
    return *size > 0 ? whole->text : nullptr;
}

int compile_text(lua_State* L, lua_Reader reader, void* data, const char* chunkname,
                 const CompileBound* outside = nullptr, const char* mode = "t")
{
    CompileSlices slices {reader, data, outside};
    if (outside != nullptr)
        slices.deadline = std::chrono::steady_clock::now() +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(script_limits.wall_seconds));
    return lua_load(L, &read_slice, &slices, chunkname, mode);
}

uint64_t compile_cost(size_t length)
{
    return length > UINT64_MAX / kCompileByteCost ? UINT64_MAX : uint64_t {length} * kCompileByteCost;
}

// Lua does not verify a precompiled chunk, so none is compiled, whatever load's mode
// allows: a chunk starting as one is refused as the compiler refuses it under mode "t".
bool refuse_precompiled(lua_State* L, const char* first, size_t length, const char* mode)
{
    if (length == 0 || first[0] != LUA_SIGNATURE[0])
        return false;
    lua_pushfstring(L, "attempt to load a binary chunk (mode is '%s')", mode);
    return true;
}

// A chunk the script's own function (load's first argument) hands over in pieces. The
// piece the compiler reads is held by a reference of the registry until the next is
// asked for, and each is charged for its compiling as it comes.
struct ScriptPieces {
    const char* mode;
    int held = LUA_NOREF;
    bool first = true;
};

const char* next_script_piece(lua_State* L, void* data, size_t* size)
{
    auto* pieces = static_cast<ScriptPieces*>(data);
    luaL_unref(L, LUA_REGISTRYINDEX, pieces->held);
    pieces->held = LUA_NOREF;
    *size = 0;
    if (!lua_checkstack(L, 2))
        luaL_error(L, "stack overflow");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        return nullptr;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "reader function must return a string");
    const char* piece = lua_tolstring(L, -1, size);
    script_budget_spend(L, compile_cost(*size));
    if (pieces->first && *size > 0) {
        pieces->first = false;
        if (refuse_precompiled(L, piece, *size, pieces->mode))
            lua_error(L);
    }
    pieces->held = luaL_ref(L, LUA_REGISTRYINDEX);
    return piece;
}

// load(chunk [, chunkname [, mode [, env]]]): a text, or a function giving its pieces;
// compiled in slices under the running call's budget. Fails with nil and the message.
int load_text_only(lua_State* L)
{
    size_t length = 0;
    const char* text = lua_tolstring(L, 1, &length);
    const char* mode = luaL_optstring(L, 3, "bt");
    const char* chunkname = luaL_optstring(L, 2, text != nullptr ? text : "=(load)");
    const char* compile_mode = std::strchr(mode, 't') != nullptr ? "t" : mode; // says why text is refused
    int status = LUA_ERRSYNTAX;
    if (text != nullptr) {
        script_budget_spend(L, compile_cost(length));
        WholeText whole {text, length};
        if (!refuse_precompiled(L, text, length, mode))
            status = compile_text(L, &read_whole, &whole, chunkname, nullptr, compile_mode);
    } else {
        luaL_checktype(L, 1, LUA_TFUNCTION);
        ScriptPieces pieces {mode};
        status = compile_text(L, &next_script_piece, &pieces, chunkname, nullptr, compile_mode);
        luaL_unref(L, LUA_REGISTRYINDEX, pieces.held);
    }
    if (status != LUA_OK) {
        luaL_pushfail(L);
        lua_insert(L, -2);
        return 2;
    }
    if (!lua_isnone(L, 4)) { // the chunk's first upvalue is its _ENV
        lua_pushvalue(L, 4);
        if (lua_setupvalue(L, -2, 1) == nullptr)
            lua_pop(L, 1);
    }
    return 1;
}

// setmetatable refusing a __gc field: Lua runs finalizers with hooks turned off, so a
// finalizer that loops would hang the game past every limit. The field counts when the
// metatable is set; one added later never makes the object finalized.
int setmetatable_without_gc(lua_State* L)
{
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argexpected(L, lua_type(L, 2) == LUA_TNIL || lua_type(L, 2) == LUA_TTABLE, 2, "nil or table");
    if (lua_type(L, 2) == LUA_TTABLE) {
        lua_pushliteral(L, "__gc");
        const bool has_gc = lua_rawget(L, 2) != LUA_TNIL;
        lua_pop(L, 1);
        if (has_gc)
            return luaL_error(L, "setmetatable: mods can't use __gc (a finalizer can't be stopped)");
    }
    return script_call_wrapped(L);
}

// coroutine.close under the stack check: closing runs the coroutine's __close handlers
// with Lua's count of C calls started afresh, so handlers closing further coroutines
// would nest without bound (100,000 of them overflow the C stack).
int close_coroutine_checked(lua_State* L)
{
    script_stack_check(L); // the stock function checks its argument
    return script_call_wrapped(L);
}

void confine_base(lua_State* L)
{
    lua_pushnil(L);
    lua_setglobal(L, "dofile");
    lua_pushnil(L);
    lua_setglobal(L, "loadfile");
    lua_pushcfunction(L, &load_text_only);
    lua_setglobal(L, "load");
    lua_pushglobaltable(L);
    script_wrap_field(L, "setmetatable", &setmetatable_without_gc);
    lua_getfield(L, -1, LUA_COLIBNAME);
    script_wrap_field(L, "close", &close_coroutine_checked);
    lua_pop(L, 2);
    script_catches_open(L);
}

// The searcher of require: "a.b" is <mod dir>/a/b.lua or <mod dir>/a/b/init.lua, loaded
// as text. The folder comes from the upvalue, not from package.path, which the script
// may change.
int search_mod_folder(lua_State* L)
{
    size_t len = 0;
    const char* raw = luaL_checklstring(L, 1, &len);
    // The name is copied into paths and messages a few times over.
    script_budget_spend(L, uint64_t {len} * 4);
    const std::string name(raw, len);
    if (name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
        lua_pushfstring(L, "module name '%s' may not hold '..'", raw);
        return 1;
    }
    std::string stem = name;
    for (char& c : stem)
        if (c == '.')
            c = '/';
    const std::string dir = lua_tostring(L, lua_upvalueindex(1));
    std::string tried;
    for (const std::string& path : {dir + stem + ".lua", dir + stem + "/init.lua"}) {
        // The compiler runs no hook: the file is charged before it is compiled.
        std::error_code error;
        const uintmax_t size = std::filesystem::file_size(path, error);
        if (!error)
            script_budget_spend(L, std::min<uintmax_t>(size, kScriptMaxSize) * kCompileByteCost);
        // A link may lead anywhere: a file that doesn't really lie in the folder is not found.
        const int status = script_load_text_file(L, dir, path);
        if (status == LUA_OK) {
            lua_pushstring(L, path.c_str());
            return 2;
        }
        if (status != LUA_ERRFILE)
            return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", raw, path.c_str(),
                              lua_tostring(L, -1));
        lua_pop(L, 1);
        tried += (tried.empty() ? "no file '" : "\n\tno file '") + path + "'";
    }
    lua_pushstring(L, tried.c_str());
    return 1;
}

std::string with_slash(const std::string& dir) { return dir.empty() || dir.back() == '/' ? dir : dir + "/"; }

// require finds preloaded modules and the mod's own Lua files, nothing else.
void confine_package(lua_State* L, const std::string& mod_dir)
{
    const std::string dir = with_slash(mod_dir);
    lua_getglobal(L, "package");
    lua_pushstring(L, (dir + "?.lua;" + dir + "?/init.lua").c_str());
    lua_setfield(L, -2, "path");
    lua_pushliteral(L, "");
    lua_setfield(L, -2, "cpath");
    lua_pushnil(L);
    lua_setfield(L, -2, "loadlib");
    lua_pushnil(L);
    lua_setfield(L, -2, "searchpath");
    lua_createtable(L, 2, 0);
    lua_getfield(L, -2, "searchers");
    lua_rawgeti(L, -1, 1); // the preload searcher
    lua_rawseti(L, -3, 1);
    lua_pop(L, 1);
    lua_pushstring(L, dir.c_str());
    lua_pushcclosure(L, &search_mod_folder, 1);
    lua_rawseti(L, -2, 2);
    lua_setfield(L, -2, "searchers");
    lua_pop(L, 1);
}

} // namespace

void script_sandbox_open(lua_State* L, const std::string& mod_dir)
{
    open_library(L, LUA_GNAME, luaopen_base);
    open_library(L, LUA_LOADLIBNAME, luaopen_package);
    open_library(L, LUA_COLIBNAME, luaopen_coroutine);
    open_library(L, LUA_TABLIBNAME, luaopen_table);
    open_library(L, LUA_STRLIBNAME, luaopen_string);
    script_patterns_open(L);
    script_charges_open(L);
    open_library(L, LUA_MATHLIBNAME, luaopen_math);
    open_library(L, LUA_UTF8LIBNAME, luaopen_utf8);
    open_os_clock(L);
    confine_base(L);
    confine_package(L, mod_dir);
    script_input_charges_open(L);
    script_identities_open(L);
}

int script_load_text_file(lua_State* L, const std::string& folder, const std::string& path,
                          const CompileBound* outside)
{
    std::string text;
    const VorlDataFileStatus status = vorl_read_data_file_in(folder.c_str(), path.c_str(), kScriptMaxSize, &text);
    if (status != kDataFileRead) {
        const std::string why = status == kDataFileMissing || status == kDataFileUnreadable
            ? std::strerror(errno)
            : mod_file_problem(status, kScriptMaxSize);
        lua_pushfstring(L, "cannot open %s: %s", path.c_str(), why.c_str());
        return LUA_ERRFILE;
    }
    // As Lua's own file loader: a byte-order mark and a first line starting with '#' are
    // skipped, the line's end kept so that line numbers stay right.
    size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    if (start < text.size() && text[start] == '#')
        start = std::min(text.find('\n', start), text.size());
    // Named from the mods folder on ("mods/hello/main.lua"): Lua keeps only the last 60
    // characters of a chunk's name in its messages, and a data folder's path would push
    // the mod's own name out of them.
    const std::string mods = mods_dir_path() + "/";
    const std::string chunkname =
        "@" + (path.compare(0, mods.size(), mods) == 0 ? "mods/" + path.substr(mods.size()) : path);
    WholeText whole {text.data() + start, text.size() - start};
    return compile_text(L, &read_whole, &whole, chunkname.c_str(), outside);
}

namespace {

// The registry's key of the wrappers made.
const char kWrappersKey = 0;

void push_wrappers(lua_State* L) { script_push_weak_keyed(L, &kWrappersKey); }

} // namespace

void script_push_weak_keyed(lua_State* L, const void* key)
{
    if (lua_rawgetp(L, LUA_REGISTRYINDEX, key) == LUA_TTABLE)
        return;
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, key);
}

void script_wrap(lua_State* L, lua_CFunction layer)
{
    const int wrapped = lua_gettop(L);
    push_wrappers(L);
    lua_pushvalue(L, wrapped);
    const bool twice = lua_rawget(L, -2) != LUA_TNIL;
    lua_pop(L, 1);
    if (!lua_iscfunction(L, wrapped) || twice)
        luaL_error(L, "only a function of C that is no wrapper of ours can be wrapped");
    int upvalues = 0;
    while (lua_getupvalue(L, wrapped, upvalues + 1) != nullptr) {
        if (lua_isnil(L, -1))
            luaL_error(L, "a wrapped function's upvalue can't be nil"); // script_call_wrapped stops at it
        upvalues++;
    }
    lua_pushvalue(L, wrapped);
    lua_pushcclosure(L, layer, upvalues + 1);
    lua_pushvalue(L, -1);
    lua_pushboolean(L, 1);
    lua_rawset(L, -4);
    lua_replace(L, wrapped);
    lua_pop(L, 1);
}

void script_wrap_field(lua_State* L, const char* name, lua_CFunction layer)
{
    lua_getfield(L, -1, name);
    script_wrap(L, layer);
    lua_setfield(L, -2, name);
}

int script_call_wrapped(lua_State* L)
{
    int last = 1;
    while (lua_type(L, lua_upvalueindex(last + 1)) != LUA_TNONE)
        last++;
    const lua_CFunction wrapped = lua_tocfunction(L, lua_upvalueindex(last));
    luaL_checkstack(L, LUA_MINSTACK, nullptr);
    return wrapped(L);
}

int script_call_upvalue(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
    return lua_gettop(L);
}
