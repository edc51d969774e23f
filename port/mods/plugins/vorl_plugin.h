/* vorl native plugins: what a mod's shared object in its "plugins" folder sees of the game.
 *
 * A plugin is a shared object named *.so in <mod>/plugins. vorl loads the plugins of a mod
 * in file-name order before the mod's main.lua runs, calls vorl_mod_init with a table of
 * the functions below (0 means success) and, at exit, vorl_mod_quit when the plugin
 * exports it. Everything runs on the game's main thread: call the table's functions only
 * from vorl_mod_init, vorl_mod_quit, your frame and draw callbacks and your commands.
 *
 * Build a plugin as C or C++ with this header only:
 *     c++ -shared -fPIC -o plugins/my.so my.cpp
 * Export the two functions with C linkage (VORL_PLUGIN_EXPORT below does it).
 *
 * Dear ImGui: the host draws with Dear ImGui VORL_PLUGIN_IMGUI_VERSION. ImGui has no
 * stable binary interface, so a plugin that draws must be built against that very
 * version (Debian 12's libimgui-dev), link its own copy of the library, hidden
 * (-Wl,--exclude-libs,ALL), and in each draw callback make the host's context and
 * allocators its own before drawing:
 *     ImGui::SetAllocatorFunctions(alloc, free, user);   // from api->imgui_allocators
 *     ImGui::SetCurrentContext((ImGuiContext*)api->imgui_context());
 * The host makes its interface context when it first draws, so imgui_context() gives null
 * in vorl_mod_init; inside a draw callback it is always there.
 */
#ifndef VORL_PLUGIN_H
#define VORL_PLUGIN_H

#include <stddef.h>
#include <stdint.h>

#define VORL_PLUGIN_API_VERSION 1
#define VORL_PLUGIN_IMGUI_VERSION "1.86"
#define VORL_PLUGIN_IMGUI_VERSION_NUM 18600

#if defined(IMGUI_VERSION_NUM) && IMGUI_VERSION_NUM != VORL_PLUGIN_IMGUI_VERSION_NUM
#error "this plugin's Dear ImGui is not the version vorl draws with (VORL_PLUGIN_IMGUI_VERSION)"
#endif

#ifdef __cplusplus
#define VORL_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
extern "C" {
#else
#define VORL_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif

typedef struct PluginApi PluginApi;

/* A command that scripts call with vorl.plugin(name, ...): up to 16 integer arguments
 * (booleans as 1 and 0) in words, count of them used; the result is the script's. */
typedef int64_t (*VorlPluginCommand)(const int64_t* words, int32_t count);
typedef void (*VorlPluginCallback)(void* user);
/* The same shapes as ImGuiMemAllocFunc and ImGuiMemFreeFunc. */
typedef void* (*VorlImGuiAlloc)(size_t size, void* user);
typedef void (*VorlImGuiFree)(void* block, void* user);

/* 18 pointer-sized slots, in this order; a plugin may keep the pointer for the whole run. */
struct PluginApi {
    /* VORL_PLUGIN_API_VERSION, a 32-bit value in a pointer-sized slot. */
    uintptr_t version;
    /* The mod's folder, and the data folder (ending in '/'). */
    const char* mod_dir;
    const char* data_dir;
    /* One line in the mod's log (and on standard output), formatted as printf does; longer
     * than 1023 bytes is cut. Pass the table itself first. */
    void (*log)(PluginApi* api, const char* format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;
    /* Console address (any of the 0x00, 0x80 and 0xA0 views) to host pointer into the
     * game's 4 MiB of memory; null when the address lies beyond it. */
    void* (*to_host)(uint32_t address);
    /* Host pointer into the game's memory to its 0x80000000 address; 0 for any other. */
    uint32_t (*to_console)(const void* pointer);
    /* A game variable by name: its console address, size in bytes and host copy (null
     * when it lives in game memory), each written when its pointer is not null. 1 when
     * found, else 0 and nothing written. */
    int (*find_variable)(const char* name, uint32_t* address, uint32_t* size, void** host);
    /* A game function by name as the game calls it (hooks and overrides apply), or null. */
    void* (*find_function)(const char* name);
    int (*function_count)(void);
    /* The name of function index (0 to function_count() - 1) and, when signature is not
     * null, its C signature such as "void (u8, u8 *)"; null for any other index. */
    const char* (*function_info)(int index, const char** signature);
    /* Replaces a game function's implementation with fn, of the same signature; previous
     * (when not null) gets the one that ran before, for chaining. 0, or -1 for an unknown
     * name or a null fn. */
    int (*override_function)(const char* name, void* fn, void** previous);
    /* Callbacks once per game frame, and on every presented image inside the interface
     * frame; each after every mod script's handlers of the same event. */
    void (*on_frame)(VorlPluginCallback callback, void* user);
    void (*on_draw)(VorlPluginCallback callback, void* user);
    /* The host's current ImGuiContext* (null before the first draw), and its allocator. */
    void* (*imgui_context)(void);
    void (*imgui_allocators)(VorlImGuiAlloc* alloc, VorlImGuiFree* free, void** user);
    /* A command for vorl.plugin; a later one of the same name, from any mod, wins. */
    void (*register_command)(const char* name, VorlPluginCommand command);
    /* Shows text at the top of the game window for seconds. */
    void (*toast)(const char* text, float seconds);
    /* Game frames completed so far. */
    int (*frame_count)(void);
};

/* What a plugin exports: vorl_mod_init (required) and vorl_mod_quit (optional). */
typedef int (*VorlModInit)(PluginApi* api);
typedef void (*VorlModQuit)(void);
VORL_PLUGIN_EXPORT int vorl_mod_init(PluginApi* api);
VORL_PLUGIN_EXPORT void vorl_mod_quit(void);

#ifdef __cplusplus
}
#endif

#endif /* VORL_PLUGIN_H */
