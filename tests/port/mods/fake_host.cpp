// Stand-ins for the host runtime's services that the mods code calls; the tests set them.
#include "tests/port/mods/fake_host.h"

#include "port/host/data_dir.h"

namespace {
std::string g_data_dir = "./";
}

void fake_data_dir_set(const std::string& folder) { g_data_dir = folder; }

const char* data_dir() { return g_data_dir.c_str(); }
