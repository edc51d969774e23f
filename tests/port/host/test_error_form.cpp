// A host function that can fail answers in one form: its result says whether it worked
// and its parameter `std::string& why` holds the sentence its caller says. The host's
// headers are searched for the other forms a reason took (a message buffer and its size,
// a string pointer, a reason under another name); each one found fails, named by file and
// line, unless the short list below keeps it (by file and the words found) with its
// reason.
#include "tests/support/each_source.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace {

// Kept: the mods' export of originals, whose interface hands the launcher's job and
// --export-originals a message buffer of 256 bytes.
const std::set<std::string> kKept = {"port/mods/mods.h: char* msg,"};

const std::regex kOtherForms(R"(\bchar\s*\*\s*(msg|message|err|error|errbuf|reason|why)\s*[,)])"
                             R"(|\bstd::string\s*\*\s*(problem|error|err|message|msg|reason|why)\s*[,)])"
                             R"(|\bstd::string\s*&\s*(problem|error|err|message|msg|reason)\s*[,)])");

TEST(ErrorForm, HostFunctionsGiveTheirReasonInWhy)
{
    std::set<std::string> kept_seen;
    const int files = vorl_test::each_source([&](const std::string& rel, const std::string& code) {
        const bool host = rel.rfind("port/", 0) == 0 || rel.rfind("base/", 0) == 0;
        if (!host || rel.size() < 2 || rel.compare(rel.size() - 2, 2, ".h") != 0)
            return;
        std::istringstream in(code);
        int number = 0;
        for (std::string text; std::getline(in, text);) {
            ++number;
            std::smatch form;
            if (!std::regex_search(text, form, kOtherForms))
                continue;
            const std::string words = rel + ": " + form.str();
            if (kKept.count(words))
                kept_seen.insert(words);
            else
                ADD_FAILURE() << rel << ":" << number << ": \"" << form.str()
                              << "\" gives a reason in another form than std::string& why";
        }
    });
    ASSERT_GT(files, 300);
    for (const std::string& words : kKept)
        EXPECT_TRUE(kept_seen.count(words)) << words << " is kept but no longer found: take it off the list";
}

} // namespace
