#pragma once

#include "port/settings/settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Writes the settings file; a failure carries the writer's reason into the assertion.
inline testing::AssertionResult settings_saved(const Settings& s, const std::string& path)
{
    std::string why;
    if (settings_save_file(&s, path.c_str(), why))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << why;
}

// Reads a settings file that opens: what the reading did not take as written, a sentence
// each.
inline std::vector<std::string> settings_findings(Settings* s, const std::string& path)
{
    std::vector<std::string> findings;
    EXPECT_TRUE(settings_load_file(s, path.c_str(), findings)) << path;
    return findings;
}
