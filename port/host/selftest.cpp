/*
 * Prints one line and returns 1, the failure code.
 */
#include "port/host/selftest.h"

#include <cstdio>

int selftest_run()
{
    std::printf("selftest: %s\n", "the executable loader is not built yet");
    return 1;
}
