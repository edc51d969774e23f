// Mods' pattern matching against the stock string library: chosen cases, thousands of
// seeded random ones, and the nesting at which both give up.
#include <random>

#include "tests/port/mods/scripts/pattern_probe.h"
#include "tests/port/mods/script_test_util.h"

using script_test::Scripts;

namespace {

// A mod's state and a stock one, side by side; each probe runs as a frame of its own in
// the mod, whose calls may take a few million steps.
class Peers {
public:
    Peers()
    {
        script_limits.instructions = 5000000;
        s_.mod("M", "-- empty");
        s_.start();
        mod_ = s_.runtime("M")->L;
        luaL_openlibs(stock_);
    }
    ~Peers()
    {
        lua_close(stock_);
        script_limits = ScriptLimits {};
    }
    Peers(const Peers&) = delete;
    Peers& operator=(const Peers&) = delete;

    // Both results of one case; the stock one left empty when the mod's ran out of budget.
    std::pair<std::string, std::string> run(const std::string& subject, const std::string& pattern, int64_t init,
                                            bool init_nil) const
    {
        script_frame_budgets_reset();
        std::string mod = pattern_probe::run(mod_, true, subject, pattern, init, init_nil);
        if (pattern_probe::ran_too_long(mod))
            return {mod, ""};
        return {mod, pattern_probe::run(stock_, false, subject, pattern, init, init_nil)};
    }
    const Scripts& scripts() const { return s_; }

private:
    Scripts s_;
    lua_State* mod_ = nullptr;
    lua_State* stock_ = luaL_newstate();
};

std::string shown(const std::string& text)
{
    std::string out;
    for (const char c : text)
        out += c == '\0' ? std::string("\\0") : std::string(1, c);
    return out;
}

// The two results of one case agree (or the mod's budget ended it).
testing::AssertionResult agree(const Peers& peers, const std::string& subject, const std::string& pattern,
                               int64_t init, bool init_nil)
{
    const auto [mod, stock] = peers.run(subject, pattern, init, init_nil);
    if (stock.empty() || mod == stock)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "subject '" << shown(subject) << "', pattern '" << shown(pattern)
                                       << "', init " << (init_nil ? std::string("nil") : std::to_string(init))
                                       << "\nmod:\n" << shown(mod) << "\nstock:\n" << shown(stock);
}

} // namespace

// Mods match patterns with a matcher of their own: it finds, captures and replaces as
// the stock string library does, error messages included.
TEST(ScriptPatterns, MatchAsTheStockStringLibrary)
{
    Peers peers;
    const std::string subjects[] = {
        "hello world from Lua", "  trim me  ", "key = value; k2 = v2", "THE (quick) [brown] f(a(b)c)d", "aaa",
        "", std::string("a\0b\0c", 5), "2024-12-15 x", "THE-end", "%a]b-c",
    };
    const std::string patterns[] = {
        "o", "l+", "(h)(e)", "%a+", "^%s*(.-)%s*$", "(%w+)%s*=%s*(%w+)", "%b()", "%f[%a]%a+", "%f[%z]", "()ll()",
        "[^%s]+", "[a-c]-b", "x*", "", "^", "$", "^$", "a?a?b", "(a)%1", "%d%d%d%d%-%d%d", "[%]]", "[]]", "[^]]",
        "[%a-]", ".-b", "^(a+)$", std::string("\0", 1), std::string("[\0-\1]", 5), "%w-$", "(%l)(%l?)", "%S+$",
        "(", "%", "[a", ")", "%1", "%b", "%bx", "%fx", "(()", "%g+", "a)", "[%", "[a-%]]", "%f[^%w]", "%b''",
        "()%1", "(a)(%1)", "(l)()%2", "x[", "l[", "^l", "^h%", "a$b", "$$", "%$", "[]-a]+", "%z+", "%Z+",
        std::string("\0(", 2), "((((((((((((((((((((((((((((((((a))))))))))))))))))))))))))))))))",
        "(((((((((((((((((((((((((((((((((a)))))))))))))))))))))))))))))))))",
    };
    for (const std::string& subject : subjects)
        for (const std::string& pattern : patterns)
            for (int init : {1, 3, -2, 0, -100, 100})
                ASSERT_TRUE(agree(peers, subject, pattern, init, init == 1));
    // Methods on strings reach the same functions.
    EXPECT_EQ(peers.scripts().eval("M", "('a=1'):match('(%a)=(%d)')"), "a,1");
    EXPECT_EQ(peers.scripts().eval("M", "string.find == ('').find, string.gsub == ('').gsub"), "true,true");
}

// Seeded random patterns and subjects, every function on each, the results equal.
TEST(ScriptPatterns, RandomPatternsMatchAsTheStockStringLibrary)
{
    Peers peers;
    std::mt19937 random(20261216);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(random() % n); };
    for (int i = 0; i < 4000; i++) {
        const std::string pattern = pattern_probe::make_pattern(pick);
        const std::string subject = pattern_probe::make_subject(pick);
        const int64_t inits[] = {1, 2, 0, -1, -3, static_cast<int64_t>(subject.size()) + 1,
                                 static_cast<int64_t>(subject.size()) + 2};
        const uint32_t which = pick(std::size(inits) + 3);
        const bool init_nil = which >= std::size(inits);
        ASSERT_TRUE(agree(peers, subject, pattern, init_nil ? 0 : inits[which], init_nil));
    }
}

// The stock matcher gives up past 200 calls within one another: one per capture boundary
// and per repetition that took a character. The same patterns fail here, the same ones
// succeed.
TEST(ScriptPatterns, NestTooDeepWhereTheStockLibraryDoes)
{
    Peers peers;
    std::string ab;
    for (int i = 0; i < 250; i++)
        ab += "ab";
    const std::string a(300, 'a');
    const std::string c = "ab" + std::string(199, 'c');
    struct Case {
        const char* prefix;
        const char* unit;
        const std::string& subject;
    };
    const Case cases[] = {
        {"", "a?", a}, {"", "a*", a}, {"", "a-", a}, {"", "b-", a}, {"", "b*", a}, {"", "b?", a},
        {"", "a*b", ab}, {"", "a+b", ab}, {"", "a-b", ab}, {"", "a?b", ab}, {"", "%f[a]a", a},
        {"a?ab", "c?", c}, {"a*ab", "c?", c}, {"a-b", "c?", c}, {"a+b", "c?", c}, {"()ab", "c?", c},
        {"(a)b", "c?", c}, {"b-ab", "c?", c}, {"%b()ab", "c?", c}, {"(a)(b)", "c?", c},
    };
    for (const Case& k : cases)
        for (int count = 195; count <= 201; count++) {
            std::string pattern = k.prefix;
            for (int i = 0; i < count; i++)
                pattern += k.unit;
            ASSERT_TRUE(agree(peers, k.subject, pattern, 1, true));
        }
}

// Matching runs outside the interpreter, so its instruction count never sees it: the
// matcher charges its steps to the call itself, at least one for every character it reads
// or compares, or a loop of cheap calls on a long subject escapes the budget.
TEST(ScriptPatterns, ChargeAtLeastTheWorkDone)
{
    Scripts s;
    s.mod("M", "-- empty");
    s.start();
    struct Case {
        const char* what;
        const char* chunk;
        const char* result;
        uint64_t work; // characters read or compared, at the least
    };
    const Case cases[] = {
        {"a run the match keeps", "('a'):rep(200000):find('^a*$')", "1,200000", 200000},
        {"a run of any character", "('a'):rep(200000):find('^.*$')", "1,200000", 200000},
        {"a run of a set", "('a'):rep(200000):find('^[ab]*$')", "1,200000", 200000},
        {"a lazy run", "('a'):rep(100000):find('^a-$')", "1,100000", 100000},
        {"a balance that closes", "('(' .. ('x'):rep(100000) .. ')'):find('^%b()$')", "1,100002", 100000},
        {"a failed balance", "('(' .. ('x'):rep(100000)):find('^%b()')", "nil", 100000},
        {"a nested failed balance", "('('):rep(100000):find('^%b()')", "nil", 100000},
        {"back-reference compares",
         "((('a'):rep(50000) .. 'b'):rep(4)):find('^(a+)b%1b%1b%1b$') == 1", "true", 200000},
        {"a plain find with a long needle", "('a'):rep(20000):find(('a'):rep(1000) .. 'b', 1, true)", "nil",
         19001 * 1000},
        {"a plain find passing over bytes", "('x'):rep(1000000):find('ab', 1, true)", "nil", 999999},
        {"a literal pattern passing over bytes", "('x'):rep(1000000):find('ab')", "nil", 999999},
        {"gsub over every position", "select(2, ('x'):rep(300000):gsub('y', ''))", "0", 300000},
        {"gsub's replacement text", "select(2, ('x'):rep(10):gsub('x', ('%0'):rep(100000)))", "10", 10 * 200000},
        {"gsub's replaced captures", "select(2, ('x'):rep(100000):gsub('^(.*)$', '%1%1%1%1%1%1%1%1%1%1'))", "1",
         10 * 100000},
        {"gmatch to the end", "(function() for _ in ('x'):rep(300000):gmatch('y') do end return 1 end)()", "1",
         300000},
    };
    for (const Case& c : cases) {
        const std::string result = s.eval("M", c.chunk);
        const uint64_t charged = script_limits.frame_instructions - s.runtime("M")->frame_instructions_left;
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_GE(charged, c.work) << c.what << ": " << charged << " steps charged";
    }
}
