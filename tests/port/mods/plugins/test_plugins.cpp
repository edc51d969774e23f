// Native plugins: real shared objects built with the tests, copied into mods' plugins
// folders, loaded in file-name order before each mod's script; the table they get, the
// commands scripts call, their callbacks after the scripts' handlers, and the log lines
// of every way a plugin fails to load.
#include "port/mods/mods.h"
#include "port/mods/plugins/plugins.h"
#include "tests/port/mods/script_test_util.h"

#include "tests/port/mods/imgui_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "game/registry/arena.h"
#include "game/registry/function_registry.h"
#include "game/registry/game_functions.gen.h"
#include "game/registry/variable_registry.h"
#include "port/host/data_dir.h"
#include "game/services/host_services.h"

namespace {

namespace fs = std::filesystem;
using script_test::has;
using script_test::Scripts;

// Copies the built plugin of a kind into a mod's plugins folder under a file name.
void install(const Scripts& s, const std::string& mod, const std::string& kind, const std::string& name)
{
    const fs::path built = fs::path(VORL_TEST_PLUGIN_DIR) / (kind + ".so");
    // A fatal assertion in a helper returns only from the helper, so after a missing plugin the
    // calling test still runs on and fails further down as well.
    ASSERT_TRUE(fs::exists(built)) << "the test plugin " << built << " was not built";
    const fs::path folder = fs::path(s.data().mods()) / mod / "plugins";
    fs::create_directories(folder);
    // The plugin is copied rather than linked, because a link in the plugins folder is refused.
    // The mod name, the built kind and the installed name are independent, so one built plugin can
    // stand under several names and in several mods.
    fs::copy_file(built, folder / name, fs::copy_options::overwrite_existing);
}

// The load lines name the plugin's resolved path, so the expected text is resolved too and still
// matches when the temporary folder lies behind a link. The file must exist, or canonical()
// throws.
std::string real(const fs::path& p) { return fs::canonical(p).string(); }

// Keeps its own copy of the text, so the checks don't depend on how long the caller's pointer
// stays valid.
struct ToastSeen {
    std::string text;
    float seconds = 0;
};
ToastSeen g_toast;
void toast_spy(const char* text, float seconds) { g_toast = {text, seconds}; }

} // namespace

// One mod holds every kind of file at once, so the single log shows both the order and that one
// failure doesn't stop the plugins after it. By name the order is a, b, bad, fail, noinit, out;
// "b.so" precedes "bad.so" because '.' sorts before 'a'.
TEST(Plugins, LoadInFileNameOrderAndLogEveryFailure)
{
    Scripts s;
    // b.so is listed by the folder before or after a.so; a.so loads first either way.
    install(s, "M", "second", "b.so");
    install(s, "M", "adder", "a.so");
    install(s, "M", "noinit", "noinit.so");
    install(s, "M", "failing", "fail.so");
    install(s, "M", "adder", "adder.so.1"); // not ".so": ignored
    s.file("M/plugins/bad.so", "not a shared object");
    s.file("M/plugins/readme.txt", "ignored");
    s.file("M/plugins/x.dll", "ignored");
    s.file("M/plugins/sub.so/inner.so", "a folder named .so is no plugin");
    const fs::path plugins = fs::path(s.data().mods()) / "M" / "plugins";
    // A link to a plugin elsewhere leads out of the folder: never loaded.
    fs::create_symlink(fs::path(VORL_TEST_PLUGIN_DIR) / "adder.so", plugins / "out.so");
    // The answers show which plugins registered: 2 + 3 gives 5, "who" gives 2 from b.so rather
    // than 1 from a.so, and "failcmd" gives 7 although its plugin's init failed.
    s.mod("M", "print('script', vorl.plugin('add', 2, 3), vorl.plugin('who'), vorl.plugin('failcmd'))");
    // The spy has to be in place before start(), since the toast is sent while the plugins load;
    // it is taken out again so that later tests don't reach it.
    mods_set_toast(toast_spy);
    s.start();
    mods_set_toast(nullptr);

    const std::string mod_dir = s.runtime("M")->dir;
    const std::string elsewhere = ": will not be loaded: plugins are .so files directly in the plugins folder";
    const std::vector<std::string> expected = {
        "plugins/sub.so/inner.so" + elsewhere, // what the scan saw won't load comes first
        "plugins/x.dll" + elsewhere,
        "adder init version 1, mod " + mod_dir + ", data " + data_dir() + ", 276 functions, context null",
        "plugin a.so loaded from " + real(plugins / "a.so"),
        "second init",
        "plugin b.so loaded from " + real(plugins / "b.so"),
        "", // bad.so: the loader's own words follow
        "failing init",
        "fail.so: vorl_mod_init failed",
        "noinit.so has no vorl_mod_init (it exports _Z13vorl_mod_initPK9PluginApi, vorl_mod_initialize; the start "
        "function is named exactly vorl_mod_init, declared extern \"C\")",
        "plugin out.so not loaded: it is a link; a plugin is a file of the plugins folder itself",
        "script 5 2 7", // b.so registered "who" after a.so; fail.so's command stays
    };
    const std::vector<std::string> log = s.log("M");
    ASSERT_EQ(log.size(), expected.size());
    for (size_t i = 0; i < log.size(); i++) {
        if (i == 6)
            continue;
        EXPECT_EQ(log[i], expected[i]) << "line " << i;
    }
    // Only the start is fixed, as the rest is the system loader's wording. rfind with position 0
    // matches at the very beginning or not at all.
    EXPECT_EQ(log[6].rfind("can't load plugin bad.so: ", 0), 0u) << log[6];
    EXPECT_GT(log[6].size(), std::string("can't load plugin bad.so: ").size()) << "with the loader's error";
    EXPECT_EQ(g_toast.text, "hello from adder");
    EXPECT_FLOAT_EQ(g_toast.seconds, 2.5f);

    // Handles and quit functions only of the plugins that initialised.
    EXPECT_EQ(s.runtime("M")->plugin_handles.size(), 2u);
    // Two plugins initialised, a.so and b.so, but only the adder has a quit function, so the two
    // counts differ.
    EXPECT_EQ(s.runtime("M")->plugin_quit_functions.size(), 1u);
}

// Two mods with one plugin each: commands are shared between mods, while each log line still
// carries the name of the mod whose plugin or script wrote it.
TEST(Plugins, CommandsCallbacksAndQuitAcrossMods)
{
    Scripts s;
    install(s, "A", "adder", "a.so");
    s.mod("A",
          "vorl.on('frame', function() print('A lua frame') end)\n"
          "vorl.on('quit', function() print('A lua quit') end)");
    install(s, "B", "second", "b.so");
    // "count" is given 18 values (1, true, false, then 4 to 18) and reports 16, the most that are
    // passed on. "add" gets a third value and still answers 40 + 2 = 42.
    s.mod("B",
          "vorl.on('frame', function() print('B lua frame') end)\n"
          "print(vorl.plugin('add', 40, 2, 7), vorl.plugin('count', 1, true, false, 4, 5, 6, 7, 8, 9, 10, 11, 12,"
          " 13, 14, 15, 16, 17, 18), vorl.plugin('who'))\n"
          "print(pcall(vorl.plugin, 'add', 1, nil))");
    s.start("+A|+B");
    const std::vector<std::string> b = s.log("B");
    ASSERT_EQ(b.size(), 4u);
    EXPECT_EQ(b[2], "42 16 2") << "a command of another mod's plugin; at most 16 values; the later 'who' wins";
    EXPECT_TRUE(has(b[3], "false ")) << b[3];
    EXPECT_TRUE(has(b[3], "number expected, got nil")) << b[3];

    // Capturing starts after start(), so the load lines stay out of the compared text.
    testing::internal::CaptureStdout();
    mods_frame();
    // The expected number is read after mods_frame() has returned, so this also relies on the
    // frame counter not moving during the call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[mod A] A lua frame\n[mod B] B lua frame\n[mod A] adder frame " + std::to_string(frame_count()) +
                  "\n[mod B] second frame " + std::to_string(frame_count()) + "\n")
        << "every mod's handlers, then the native callbacks in the order added";

    testing::internal::CaptureStdout();
    mods_quit();
    // Mod B has neither a quit handler nor a native quit function, so it adds no line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod A] A lua quit\n[mod A] adder quit\n");
}

// The reverse of the previous pairing: the adder, which answers 1, now loads last and takes "who"
// from the plugin that answers 2. Mod C has no plugin of its own and still reaches the command.
TEST(Plugins, LaterModsCommandWins)
{
    Scripts s;
    install(s, "A", "second", "b.so");
    install(s, "B", "adder", "a.so");
    s.mod("C", "print(vorl.plugin('who'))");
    s.start("+A|+B|+C");
    EXPECT_EQ(s.log("C"), std::vector<std::string> {"1"});
}

TEST(Plugins, DrawCallbackGetsTheHostsInterfaceContext)
{
    Scripts s;
    install(s, "A", "adder", "a.so");
    s.mod("A", "vorl.on('draw', function() vorl.ui.draw_rect(0, 0, 0.5, 0.5) end)");
    s.start();
    ASSERT_TRUE(mods_have_draw());

    // The context is made only after the plugins were loaded, and the adder's init saw a null one.
    // A plugin therefore has to ask for it when drawing, not keep what it got at init.
    ImGuiContext* context = imgui_test::headless_context();
    ImGui::NewFrame();
    EXPECT_EQ(plugin_imgui_context(), context);
    mods_draw();
    ImGui::Render();
    // Both paint over the game and under the windows.
    const ImDrawList& list = *ImGui::GetBackgroundDrawList();
    // A filled rectangle adds four vertices, clockwise from the top left. The script's are 0 to 3
    // and the plugin's 4 to 7, so 4 and 6 are the plugin's opposite corners.
    ASSERT_EQ(list.VtxBuffer.Size, 8) << "the script's rectangle, then the plugin's";
    EXPECT_EQ(list.VtxBuffer[0].col, IM_COL32_WHITE);
    EXPECT_EQ(list.VtxBuffer[4].pos, ImVec2(1, 2));
    EXPECT_EQ(list.VtxBuffer[6].pos, ImVec2(3, 4));
    EXPECT_EQ(list.VtxBuffer[4].col, IM_COL32(0, 255, 0, 255));
    EXPECT_EQ(s.log("A").back(), "adder drew in a context");
    ImGui::DestroyContext(context);
}

// Only what won't load is said: a .dll gets its line, other files of plugins/ none.
TEST(Plugins, NoPluginsFolderOrNoSharedObjectsLogNothingButADll)
{
    Scripts s;
    s.mod("A", "-- no plugins");
    s.file("B/plugins/readme.txt", "x");
    s.file("B/plugins/x.dll", "x");
    s.file("C/plugins", "a file, not a folder");
    s.start();
    // All three mods get a runtime, even B and C, which have no script; a missing folder, a folder
    // without plugins and a plain file named "plugins" are no errors.
    for (const char* mod : {"A", "B", "C"}) {
        EXPECT_EQ(s.log(mod).size(), std::string(mod) == "B" ? 1u : 0u) << mod;
        EXPECT_TRUE(s.runtime(mod)->plugin_handles.empty()) << mod;
    }
    EXPECT_EQ(s.log("B")[0], "plugins/x.dll: will not be loaded: plugins are .so files directly in the plugins folder");
}

// The link's target holds a plugin that loads elsewhere, so the link alone is the reason for the
// refusal.
TEST(Plugins, PluginsFolderThatIsALinkLeadingOutIsRefused)
{
    Scripts s;
    install(s, "Elsewhere", "adder", "a.so");
    // M's folder must exist before the link can be created in it.
    s.mod("M", "");
    fs::create_directory_symlink(fs::path(s.data().mods()) / "Elsewhere" / "plugins",
                                 fs::path(s.data().mods()) / "M" / "plugins");
    s.start("+M|-Elsewhere");
    EXPECT_EQ(s.log("M"), std::vector<std::string> {"plugins not loaded: the plugins folder is a link; plugins load "
                                                     "only from a folder of the mod's own"});
}

TEST(PluginApiSlots, MemoryAndRegistry)
{
    Scripts s;
    s.start();
    // The 0x00, 0x80 and 0xA0 views of the console's 4 MiB map into the arena, as for scripts.
    EXPECT_EQ(plugin_to_host(0x00001000), g_arena + 0x1000);
    EXPECT_EQ(plugin_to_host(0x80001000), g_arena + 0x1000);
    EXPECT_EQ(plugin_to_host(0xA0001000), g_arena + 0x1000);
    EXPECT_EQ(plugin_to_host(0xA03FFFFF), g_arena + kArenaSize - 1);
    // Its low bits are those of the last valid address, so this shows that the top bits are
    // checked and not just masked off.
    EXPECT_EQ(plugin_to_host(0xE03FFFFF), nullptr);
    EXPECT_EQ(plugin_to_host(0xC0001000), nullptr);
    EXPECT_EQ(plugin_to_host(0x20001000), nullptr);
    // The first address past the 4 MiB: 0x80000000 + 0x400000.
    EXPECT_EQ(plugin_to_host(0x80400000), nullptr);
    EXPECT_EQ(plugin_to_host(0x1FC00000), nullptr);
    // Going back gives the 0x80 view, whichever view the pointer came from. 0 stands for a pointer
    // outside the arena, and the end pointer already counts as outside.
    EXPECT_EQ(plugin_to_console(g_arena), 0x80000000u);
    EXPECT_EQ(plugin_to_console(g_arena + kArenaSize - 1), 0x803FFFFFu);
    EXPECT_EQ(plugin_to_console(g_arena + kArenaSize), 0u);
    int outside = 0;
    EXPECT_EQ(plugin_to_console(&outside), 0u);

    const GameVariableRecord& v = g_game_variables[0];
    // The outputs start with wrong values, so a lookup that leaves one unwritten fails the checks.
    uint32_t address = 0, size = 1;
    void* host = &outside;
    EXPECT_EQ(plugin_find_variable(v.name, &address, &size, &host), 1);
    EXPECT_EQ(address, v.address);
    EXPECT_EQ(size, v.size);
    EXPECT_EQ(host, v.host);
    // Each output may be null, for a caller that only asks whether the name exists.
    EXPECT_EQ(plugin_find_variable(v.name, nullptr, nullptr, nullptr), 1);
    address = 7;
    EXPECT_EQ(plugin_find_variable("no_such_variable", &address, nullptr, nullptr), 0);
    EXPECT_EQ(address, 7u);

    // The lookup hands out the registry's dispatch pointer, not the implementation.
    EXPECT_EQ(plugin_find_function("heap_get_free"), g_game_functions[GFN_heap_get_free].dispatch);
    EXPECT_EQ(plugin_find_function("no_such_function"), nullptr);
    EXPECT_EQ(plugin_function_count(), kGameFunctionCount);
    const char* signature = "untouched";
    EXPECT_STREQ(plugin_function_info(GFN_lz_decompress, &signature), "lz_decompress");
    EXPECT_STREQ(signature, "void * (u8 *, s32)");
    EXPECT_STREQ(plugin_function_info(0, nullptr), g_game_functions[0].name);
    signature = "untouched";
    // The count is the first index past the end. Like -1 it gives a null name and leaves the
    // signature as it was.
    EXPECT_EQ(plugin_function_info(kGameFunctionCount, &signature), nullptr);
    EXPECT_EQ(plugin_function_info(-1, &signature), nullptr);
    EXPECT_STREQ(signature, "untouched");

    void* previous = nullptr;
    // A refused override, for an unknown name or a null replacement, returns -1 and doesn't write
    // the previous function.
    EXPECT_EQ(plugin_override_function("no_such_function", g_arena, &previous), -1);
    EXPECT_EQ(plugin_override_function("heap_get_free", nullptr, &previous), -1);
    EXPECT_EQ(previous, nullptr);
    void* impl = g_game_functions[GFN_heap_get_free].implementation;
    // Overriding a function with its own implementation succeeds and reports that implementation
    // as the previous one, so the test leaves no hook behind for others.
    EXPECT_EQ(plugin_override_function("heap_get_free", impl, &previous), 0);
    EXPECT_EQ(previous, impl);
    EXPECT_EQ(g_hook_slots[GFN_heap_get_free].load(), nullptr) << "the registry's own implementation: no slot";
}

TEST(PluginApiSlots, LogCallbacksAndCommandsRefuseNulls)
{
    Scripts s;
    s.mod("M", "");
    s.start();
    // plugin_log gets the mod from the table it is handed, so a table made for M's runtime writes
    // to M's log.
    PluginApi* api = plugin_api_new(s.runtime("M"));
    EXPECT_EQ(api->version, 1u);
    EXPECT_EQ(api->log, &plugin_log);
    EXPECT_EQ(api->frame_count, &plugin_frame_count);
    std::string long_text(3000, 'z');
    // "42 " and 3000 letters make 3003 characters, well past the buffer, so the line is cut rather
    // than overrun or dropped.
    plugin_log(api, "%d %s", 42, long_text.c_str());
    ASSERT_EQ(s.log("M").size(), 1u);
    EXPECT_EQ(s.log("M")[0].size(), 1023u) << "cut at 1024 bytes with the terminator";
    EXPECT_EQ(s.log("M")[0].rfind("42 zzz", 0), 0u);

    // A table that wasn't made for a mod still logs, under "?".
    PluginApi stranger {};
    testing::internal::CaptureStdout();
    plugin_log(&stranger, "who am I");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[mod ?] who am I\n");

    // Compared before and after rather than with 0, so callbacks that are already there don't
    // matter.
    const size_t frames = native_frame_callbacks.size();
    plugin_on_frame(nullptr, nullptr);
    plugin_on_draw(nullptr, nullptr);
    EXPECT_EQ(native_frame_callbacks.size(), frames);
    EXPECT_FALSE(mods_have_draw());
    plugin_register_command("nothing", nullptr);
    EXPECT_EQ(plugin_command("nothing"), nullptr);

    VorlImGuiAlloc alloc = nullptr;
    // ImGui's default user pointer is null, so a non-null start shows that the output was really
    // written. The null in the middle of the call shows that an output can be left out.
    void* user = &stranger;
    plugin_imgui_allocators(&alloc, nullptr, &user);
    ImGuiMemAllocFunc host_alloc = nullptr;
    ImGuiMemFreeFunc host_free = nullptr;
    void* host_user = nullptr;
    ImGui::GetAllocatorFunctions(&host_alloc, &host_free, &host_user);
    EXPECT_EQ(alloc, host_alloc);
    EXPECT_EQ(user, host_user);
}
