#pragma once

#include "port/settings/settings.h"

#include <gtest/gtest.h>

#include <string>

// Writes the settings file; a failure carries the writer's reason into the assertion.
inline testing::AssertionResult settings_saved(const Settings& s, const std::string& path)
{
    std::string why;
    if (settings_save_file(&s, path.c_str(), why))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << why;
}
