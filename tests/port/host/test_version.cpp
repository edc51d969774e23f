/*
 * Checks that the program's version text is not empty.
 */
#include <gtest/gtest.h>

#include "port/host/version.h"

TEST(Version, IsSet) { EXPECT_STRNE(vorl_version(), ""); }
