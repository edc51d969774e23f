// Keeps the GL driver's shared objects mapped after SDL unloads them at shut-down, so
// LeakSanitizer can still name the driver's own allocations at exit (and its
// suppressions of system libraries apply). Call once a GL context exists.
#pragma once

#include <dlfcn.h>
#include <link.h>

#include <cstring>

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
