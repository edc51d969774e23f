// Where the fixture scripts are: VORL_FIXTURES when the environment names them (ctest sets
// it), else the source tree the build was configured from, an absolute path, so a test
// program run by hand from any folder still finds them.
#pragma once

#include <cstdlib>
#include <string>

#ifndef VORL_FIXTURES_DIR
#error "VORL_FIXTURES_DIR comes from the build (cmake/vorl.cmake)"
#endif

namespace vorl_test {

inline std::string fixtures_dir()
{
    const char* env = std::getenv("VORL_FIXTURES");
    return env && *env ? env : VORL_FIXTURES_DIR;
}

} // namespace vorl_test
