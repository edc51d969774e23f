// Every function a script can reach from its environment, called with hostile arguments
// (huge counts, empty strings, ranges out to 2^62, tables whose length or elements come
// from C functions), returns or raises within the script's limit. The functions are found
// by walking the environment itself, so one added later is tested without anyone listing
// it. Each function runs in a child process of its own; a child's alarm names the
// function and the arguments that hung.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/thread_clock.h"
#include "tests/port/mods/script_test_util.h"

using script_test::GameFrames;
using script_test::has;
using script_test::Scripts;

namespace {

// The script's limits, lowered together: most calls that end at a limit run all the way
// to it, hundreds of them. The memory is what the argument lists take and this.
constexpr double kLimitSeconds = 0.25;
constexpr uint64_t kLimitInstructions = 1000000;
constexpr size_t kLimitBytes = size_t {32} << 20;
// A call's processor time may pass the limit by the last piece of work before the clock
// is looked at.
constexpr auto kLimitSlack = std::chrono::milliseconds(500);
// Far beyond what all calls of one function take when each ends within the limit.
constexpr unsigned kChildSeconds = 60;

// The environment's functions by their paths ("string.rep"), and the argument lists.
const char* const kMainLua = R"lua(
-- Breadth first, so that each function is named by its shortest path.
local found, seen, queue = {}, {[_ENV] = true}, {{_ENV, ""}}
local head = 1
while queue[head] do
  local t, path = queue[head][1], queue[head][2]
  head = head + 1
  local keys = {}
  for k in pairs(t) do if type(k) == "string" then keys[#keys + 1] = k end end
  table.sort(keys)
  for _, k in ipairs(keys) do
    local v, name = rawget(t, k), path == "" and k or path .. "." .. k
    if (type(v) == "function" or type(v) == "table") and not seen[v] then
      seen[v] = true
      if type(v) == "function" then found[#found + 1] = {name, v} else queue[#queue + 1] = {v, name} end
    end
  end
end
functions = found

local counts = {0, 1, -1, 1 << 24, 1 << 31, 1 << 40, 1 << 62, -(1 << 62), math.maxinteger, math.mininteger}
local objects = {
  {"''", ""}, {"'x'", "x"}, {"{}", {}},
  {"t(__index=table.concat)", setmetatable({}, {__index = table.concat})},
  {"t(__len=os.time)", setmetatable({}, {__len = os.time, __index = {year = 3000000, month = 1, day = 1}})},
  {"t(__len=2^62)", setmetatable({}, {__len = function() return 1 << 62 end})},
  {"t(__index=rawlen,__newindex=rawequal)", setmetatable({}, {__index = rawlen, __newindex = rawequal})},
}
local values = {{"1/0", 1 / 0}, {"0/0", 0 / 0}, {"0.5", 0.5}, {"true", true}}
for _, o in ipairs(objects) do values[#values + 1] = o end
for _, c in ipairs(counts) do values[#values + 1] = {tostring(c), c} end
local ranged = {objects[3], objects[4], objects[5]}
local ends = {1, 1 << 24, 1 << 40, 1 << 62, math.mininteger}

arguments = {{n = 0, text = ""}}
local function add(...)
  local list = table.pack(...)
  local t, names = {n = list.n}, {}
  for i = 1, list.n do t[i] = list[i][2]; names[i] = list[i][1] end
  t.text = table.concat(names, ", ")
  arguments[#arguments + 1] = t
end
for _, a in ipairs(values) do add(a) end
for _, a in ipairs(values) do for _, b in ipairs(values) do add(a, b) end end
for _, o in ipairs(objects) do
  for _, c in ipairs(counts) do
    for _, d in ipairs(counts) do
      add(o, {tostring(c), c}, {tostring(d), d})
      add(o, {"''", ""}, {tostring(c), c}, {tostring(d), d})
    end
  end
end
for _, o in ipairs(ranged) do
  for _, f in ipairs(ends) do for _, e in ipairs(ends) do for _, t in ipairs(ends) do
    add(o, {tostring(f), f}, {tostring(e), e}, {tostring(t), t}, objects[3])
  end end end
end

-- Long texts in every place a text goes: formats of every kind of conversion, digits,
-- continuation bytes, a chunk. Each list is called again and again in one call, as a
-- loop of a script would, and inside a coroutine too: work the budget never sees adds up
-- to seconds there.
local long = (4 << 20) - 2 -- the longest text a mod may make, with room for a prefix
local texts = {
  {"'%n'*2M", string.rep("%n", long // 2)}, {"'i16'*1M", string.rep("i16", long // 3)},
  {"'9'*4M", string.rep("9", long)}, {"'a'..'\\x80'*4M", "a" .. string.rep("\x80", long)},
  {"'--'..'x'*4M", "--" .. string.rep("x", long)},
}
local first = #arguments + 1
for _, h in ipairs(texts) do
  add(h)
  add(h, h)
  add({"'x'", "x"}, h)
  add(h, {"1", 1}, {"-1", -1})
end
for k = first, #arguments do arguments[k].times = 8 end
for k = first, #arguments, 4 do
  for _, a in ipairs({arguments[k], arguments[k + 1]}) do
    arguments[#arguments + 1] = {n = a.n, text = a.text .. " in a coroutine", times = 8, coroutine = true,
                                 table.unpack(a, 1, a.n)}
  end
end

function call(i, k)
  local a, f = arguments[k], functions[i][2]
  local function again()
    for _ = 2, a.times or 1 do f(table.unpack(a, 1, a.n)) end
    return f(table.unpack(a, 1, a.n))
  end
  if a.coroutine then return coroutine.wrap(again)() end
  return again()
end
)lua";

// What the alarm's handler writes: the call running then.
char g_running[512];

void say_hung(int)
{
    const char text[] = "hung: ";
    (void)!write(2, text, sizeof text - 1);
    (void)!write(2, g_running, std::strlen(g_running));
    (void)!write(2, "\n", 1);
    _exit(3);
}

// In the child: every argument list in a call of its own, each under a fresh budget.
[[noreturn]] void call_everything(lua_State* L, int function, const std::string& name,
                                  const std::vector<std::string>& texts)
{
    script_limits.seconds = script_limits.frame_seconds = kLimitSeconds;
    script_limits.instructions = script_limits.frame_instructions = kLimitInstructions;
    script_limits.memory_bytes = mod_runtime_of(L)->lua_bytes + kLimitBytes;
    const int quiet = open("/dev/null", O_WRONLY); // what the logging functions print
    dup2(quiet, 1);
    std::signal(SIGALRM, say_hung);
    alarm(kChildSeconds);
    // The first collection in a forked child writes to every page the state holds, each
    // one then copied by the kernel: the fork's cost, not a call's, so it is paid here.
    lua_gc(L, LUA_GCCOLLECT, 0);
    for (size_t k = 0; k < texts.size(); k++) {
        std::snprintf(g_running, sizeof g_running, "%s(%s)", name.c_str(), texts[k].c_str());
        script_frame_budgets_reset();
        lua_getglobal(L, "call");
        lua_pushinteger(L, function);
        lua_pushinteger(L, static_cast<lua_Integer>(k + 1));
        const auto before = ScriptClock::now();
        script_pcall(L, 2, 0);
        const auto took = ScriptClock::now() - before;
        lua_settop(L, 0);
        if (took > std::chrono::duration<double>(kLimitSeconds) + kLimitSlack) {
            std::fprintf(stderr, "%s took %.2f s of the processor\n", g_running,
                         std::chrono::duration<double>(took).count());
            _exit(2);
        }
    }
    _exit(0);
}

std::string ending(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

} // namespace

TEST(ScriptEnvironment, EveryFunctionReturnsOrRaisesWithinTheLimit)
{
    GameFrames frames;
    Scripts s;
    s.mod("M", kMainLua);
    s.start();
    ASSERT_TRUE(s.log("M").empty()) << s.log("M").front();
    lua_State* L = s.runtime("M")->L;
    std::istringstream names(s.eval("M", "(function() local n = {} for i, f in ipairs(functions) do "
                                         "n[i] = f[1] end return table.concat(n, ' ') end)()"));
    const std::vector<std::string> functions {std::istream_iterator<std::string>(names), {}};
    for (const char* expected : {"string.rep", "table.move", "table.concat", "utf8.len", "select", "vorl.read_bytes",
                                 "vorl.ui.text", "coroutine.wrap", "os.date"})
        EXPECT_NE(std::find(functions.begin(), functions.end(), expected), functions.end()) << expected;
    std::vector<std::string> texts;
    const int lists = std::stoi(s.eval("M", "#arguments"));
    for (int k = 1; k <= lists; k++)
        texts.push_back(s.eval("M", "arguments[" + std::to_string(k) + "].text"));

    // A thread holding a lock at a fork would leave it held in the child. The scripts'
    // clock reader stops here; each child's first call starts one of its own.
    thread_clock_stop();
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}), 1);
    for (size_t i = 0; i < functions.size(); i++) {
        std::fflush(nullptr);
        const pid_t pid = fork();
        if (pid == 0)
            call_everything(L, static_cast<int>(i + 1), functions[i], texts);
        EXPECT_EQ(ending(pid), "exit 0") << functions[i] << " did not return or raise within the limit";
    }
}
