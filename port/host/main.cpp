#include <cstdio>

#include "port/host/version.h"

int main()
{
    std::printf("vorl %s\n", vorl_version());
    return 0;
}
