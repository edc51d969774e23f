#pragma once

// Helpers of the script and hook tests: mods with a main.lua in a data folder of their
// own, started for real, and every runtime, hook and override forgotten afterwards.

#include <gtest/gtest.h>
#include <lua.hpp>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "port/mods/mods.h"
#include "port/mods/scripts/hooks.h"
#include "port/mods/scripts/script_runtime.h"
#include "tests/port/mods/game_frames.h"
#include "tests/port/mods/mods_test_util.h"

namespace script_test {

class Scripts {
public:
    ~Scripts() { mods_scripts_reset(); }
    // A mod folder holding main.lua with that text.
    void mod(const std::string& folder, const std::string& main_lua) const
    {
        data_.put(folder + "/main.lua", main_lua);
    }
    void file(const std::string& relative, const std::string& content) const { data_.put(relative, content); }
    void start(const char* order = "") const { mods_start_scripts(order); }
    // The log of the runtime with that folder name.
    std::vector<std::string> log(const std::string& folder) const
    {
        const ModRuntime* r = runtime(folder);
        return r ? std::vector<std::string>(r->log.begin(), r->log.end()) : std::vector<std::string> {"(no runtime)"};
    }
    // Runs a chunk in the mod's state (under its limits, as a handler of a new frame would
    // run) and gives its results joined by ',' as tostring spells them, or "error: " and
    // the message.
    std::string eval(const std::string& folder, const std::string& chunk) const
    {
        lua_State* L = runtime(folder)->L;
        script_frame_budgets_reset();
        const std::string code = "return (function(...) local t = table.pack(...) local out = {} "
                                 "for i = 1, t.n do out[i] = tostring(t[i]) end return table.concat(out, ',') end)(" +
            chunk + ")";
        if (luaL_loadstring(L, code.c_str()) != LUA_OK || script_pcall(L, 0, 1) != LUA_OK) {
            const std::string error = "error: " + lua_error_text(L);
            lua_pop(L, 1);
            return error;
        }
        std::string result = lua_tostring(L, -1);
        lua_pop(L, 1);
        return result;
    }
    ModRuntime* runtime(const std::string& folder) const
    {
        for (auto& r : mod_runtimes)
            if (r->folder == folder)
                return r.get();
        return nullptr;
    }
    const mods_test::DataDir& data() const { return data_; }

private:
    mods_test::DataDir data_;
};

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// True when text holds part.
inline bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The mod's log holds exactly one line: main.lua failed with an error naming part.
inline void expect_main_lua_error(const Scripts& s, const std::string& folder, const std::string& part)
{
    const std::vector<std::string> log = s.log(folder);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("main.lua: ", 0), 0u) << log[0];
    EXPECT_TRUE(has(log[0], part)) << log[0];
}

} // namespace script_test
