// The start-up's memory card: the data folder's "memcard1.mcd", or VORL_MEMCARD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/mcard/mcard.h"
#include "port/host/data_dir.h"
#include "port/host/memcard_path.h"
#include "tests/base/fresh_process.h"

TEST(MemcardPath, DataFolderCardOrTheEnvironmentsChoice)
{
    // The data folder is computed once, at the first call: this process's own.
    in_fresh_process([] {
        setenv("VORL_DATA_DIR", "/srv/vorl-data/", 1);
        struct Case {
            const char* env; // null: unset
            std::string path;
        } cases[] = {
            {nullptr, "/srv/vorl-data/memcard1.mcd"},
            {"/cards/other.mcd", "/cards/other.mcd"},
            {"", ""}, // set but empty: no card
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.env ? c.env : "(unset)");
            if (c.env)
                setenv("VORL_MEMCARD", c.env, 1);
            else
                unsetenv("VORL_MEMCARD");
            vorl_mcrd_set_path(0, "/previous.mcd");
            memcard_path_apply();
            EXPECT_EQ(std::string(vorl_mcrd_path(0)), c.path);
        }
        // Too long to keep whole: no card at all, never a card under a cut name.
        const std::string long_path = "/" + std::string(1200, 'c');
        setenv("VORL_MEMCARD", long_path.c_str(), 1);
        memcard_path_apply();
        EXPECT_STREQ(vorl_mcrd_path(0), "");
        unsetenv("VORL_MEMCARD");
    });
}
