// The native plugins the plugin tests load, one shared object per kind, built from this
// file with TEST_PLUGIN_<KIND> defined. Each tells what it was given through its mod's log.
#include "port/mods/plugins/vorl_plugin.h"

#if defined(TEST_PLUGIN_ADDER)
#include "imgui.h"
#endif

namespace {

PluginApi* g_api = nullptr;

[[maybe_unused]] int64_t add(const int64_t* words, int32_t) { return words[0] + words[1]; }
[[maybe_unused]] int64_t count(const int64_t*, int32_t n) { return n; }
[[maybe_unused]] int64_t one(const int64_t*, int32_t) { return 1; }
[[maybe_unused]] int64_t two(const int64_t*, int32_t) { return 2; }
[[maybe_unused]] int64_t seven(const int64_t*, int32_t) { return 7; }

[[maybe_unused]] void frame(void* user)
{
    g_api->log(g_api, "%s frame %d", static_cast<const char*>(user), g_api->frame_count());
}

#if defined(TEST_PLUGIN_ADDER)
// Draws with its own copy of Dear ImGui into the host's context.
void draw(void*)
{
    VorlImGuiAlloc alloc = nullptr;
    VorlImGuiFree free = nullptr;
    void* user = nullptr;
    g_api->imgui_allocators(&alloc, &free, &user);
    ImGui::SetAllocatorFunctions(alloc, free, user);
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(g_api->imgui_context()));
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(1, 2), ImVec2(3, 4), IM_COL32(0, 255, 0, 255));
    g_api->log(g_api, "adder drew in %s", ImGui::GetCurrentContext() ? "a context" : "no context");
}
#endif

} // namespace

#if defined(TEST_PLUGIN_ADDER)
VORL_PLUGIN_EXPORT int vorl_mod_init(PluginApi* api)
{
    g_api = api;
    api->log(api, "adder init version %d, mod %s, data %s, %d functions, context %s", int(api->version), api->mod_dir,
             api->data_dir, api->function_count(), api->imgui_context() ? "set" : "null");
    api->register_command("add", add);
    api->register_command("count", count);
    api->register_command("who", one);
    api->on_frame(frame, const_cast<char*>("adder"));
    api->on_draw(draw, nullptr);
    api->toast("hello from adder", 2.5f);
    return 0;
}

VORL_PLUGIN_EXPORT void vorl_mod_quit() { g_api->log(g_api, "adder quit"); }

#elif defined(TEST_PLUGIN_SECOND)
VORL_PLUGIN_EXPORT int vorl_mod_init(PluginApi* api)
{
    g_api = api;
    api->log(api, "second init");
    api->register_command("who", two);
    api->on_frame(frame, const_cast<char*>("second"));
    return 0;
}

#elif defined(TEST_PLUGIN_FAILING)
VORL_PLUGIN_EXPORT int vorl_mod_init(PluginApi* api)
{
    g_api = api;
    api->log(api, "failing init");
    api->register_command("failcmd", seven);
    return 1;
}

VORL_PLUGIN_EXPORT void vorl_mod_quit() { g_api->log(g_api, "failing quit must not run"); }

#elif defined(TEST_PLUGIN_NOINIT)
// Near misses of the start function: a longer name, and one whose C++ name is mangled.
// They are exported on purpose, so they are declared as a plugin's header would.
VORL_PLUGIN_EXPORT int vorl_mod_initialize(PluginApi*);
int vorl_mod_init(const PluginApi*);
VORL_PLUGIN_EXPORT int vorl_mod_initialize(PluginApi*) { return 0; }
__attribute__((visibility("default"))) int vorl_mod_init(const PluginApi*) { return 0; }
#endif
