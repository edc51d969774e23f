// Shared by the tests that run the console layer on a real window: the GL driver kept
// mapped for the leak checker, a frame of two tiles, and a tool's output.
#pragma once

#include "console/gpu/gpu.h"

#include <dlfcn.h>
#include <link.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

// Keeps the GL driver's shared objects mapped after SDL unloads them at shut-down, so
// LeakSanitizer can still name the driver's own allocations at exit (and its
// suppressions of system libraries apply). Call once a GL context exists.
inline void keep_gl_driver_loaded(void)
{
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (std::strstr(name, "dri") || std::strstr(name, "gallium") || std::strstr(name, "LLVM") ||
                         std::strstr(name, "libGL")))
                dlopen(name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

inline uint32_t tile_colour(int r, int g, int b)
{
    return 0x60u << 24 | uint32_t(b) << 16 | uint32_t(g) << 8 | uint32_t(r);
}

// An ordering table of two 320 x 120 tiles, `top` over `bottom`, built in words (at least
// 16 of them).
inline HostTag* two_tiles(uint32_t* words, uint32_t top_colour, uint32_t bottom_colour)
{
    uint8_t* top = reinterpret_cast<uint8_t*>(words);
    uint8_t* bottom = reinterpret_cast<uint8_t*>(words + 8);
    setlen(top, 3);
    setword(top, 0, top_colour);
    setword(top, 1, 0);
    setword(top, 2, 320 | 120u << 16);
    setlen(bottom, 3);
    setword(bottom, 0, bottom_colour);
    setword(bottom, 1, 120u << 16);
    setword(bottom, 2, 320 | 120u << 16);
    catPrim(top, bottom);
    termPrim(bottom);
    return reinterpret_cast<HostTag*>(top);
}

// What a shell command prints on standard output.
inline std::string command_output(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}
