// string.find, string.match, string.gmatch and string.gsub for mod scripts: Lua's pattern
// language, matched here rather than by the stock library, whose matcher runs without
// ever returning to the interpreter. A pattern such as ".-.-.-.-b" takes time of the
// subject's length to the fifth power there, and no instruction count or clock could end
// it. This matcher charges each step to the budget of the call into the mod that runs it,
// so a costly match ends with the same "script ran too long" as an endless loop. What it
// matches, captures and returns is the stock library's, error messages included.
//
// A pattern is compiled once per call into a list of items (a character class as a set of
// 256 bits with its repetition, a capture's opening or closing, a back reference, a
// balance, a frontier, the end anchor) and run against the subject by a loop that keeps
// its choices (how far a repetition went, whether an optional character was taken) on a
// stack of its own. Scripts see the language's quirks as they know them:
// - a malformed piece of a pattern is an error only once a match reaches it, so the item
//   list ends with an item that raises it;
// - the stock matcher nests one call per capture boundary and per repetition that took a
//   character, and fails with "pattern too complex" past 200 of them: the same count is
//   kept here, so the same patterns fail.
#include <lua.hpp>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "port/mods/scripts/script_runtime.h"

namespace {

constexpr int kMaxCaptures = 32; // as the stock library
constexpr int kMaxNesting = 200; // the stock matcher's calls within one another
// Steps taken between two charges to the call's budget.
constexpr uint64_t kStepsPerCharge = 4096;
// A pattern's block (its program, and room for its captures and ways back) lies on the C
// stack when it fits in this, in a userdata otherwise.
constexpr size_t kLocalProgramBytes = 2048;

// ---- Compiled patterns ----

struct CharSet {
    std::array<uint64_t, 4> bits {};
    bool has(unsigned char c) const { return (bits[c >> 6] >> (c & 63)) & 1; }
    void add(unsigned char c) { bits[c >> 6] |= uint64_t {1} << (c & 63); }
    void add_range(unsigned char lo, unsigned char hi)
    {
        for (unsigned c = lo; c <= hi; c++)
            add(static_cast<unsigned char>(c));
    }
    void add_all(const CharSet& other)
    {
        for (size_t i = 0; i < bits.size(); i++)
            bits[i] |= other.bits[i];
    }
    void invert()
    {
        for (uint64_t& w : bits)
            w = ~w;
    }
};

// The set a class letter after '%' names (an upper-case letter the complement of its
// lower-case one), or null for a character that stands for itself.
const CharSet* named_class(unsigned char letter)
{
    using Test = int (*)(int);
    static const auto kClasses = [] {
        struct Named {
            char letter;
            Test test;
        };
        static const Named kNamed[] = {
            {'a', ::isalpha}, {'c', ::iscntrl}, {'d', ::isdigit}, {'g', ::isgraph}, {'l', ::islower},
            {'p', ::ispunct}, {'s', ::isspace}, {'u', ::isupper}, {'w', ::isalnum}, {'x', ::isxdigit},
        };
        std::array<CharSet, 256> sets {};
        std::array<bool, 256> known {};
        for (const Named& n : kNamed) {
            CharSet& set = sets[static_cast<unsigned char>(n.letter)];
            for (int c = 0; c < 256; c++)
                if (n.test(c))
                    set.add(static_cast<unsigned char>(c));
            known[static_cast<unsigned char>(n.letter)] = true;
        }
        sets['z'].add(0); // kept by the stock library for old scripts
        known['z'] = true;
        for (int c = 'a'; c <= 'z'; c++)
            if (known[c]) {
                const int upper = c - 'a' + 'A';
                sets[upper] = sets[c];
                sets[upper].invert();
                known[upper] = true;
            }
        return std::pair {sets, known};
    }();
    return kClasses.second[letter] ? &kClasses.first[letter] : nullptr;
}

enum class Op : uint8_t {
    Char, // the character `a`
    Any, // '.'
    Set, // the set numbered `set`
    Open, // capture `a` starts here
    Position, // capture `a` is this position
    Close, // capture `a` ends here
    BackRef, // the text of capture `a` again
    Balance, // `a`, then text balanced in `a` and `b`, then `b`
    Frontier, // between a character outside set `set` and one inside it
    AtEnd, // '$' ending the pattern
    Raise, // the pattern is malformed here: error `a` (`b` the character it names)
    End,
};

enum class Rep : uint8_t { Once, Star, Plus, Lazy, Maybe };

// The fewest characters a repetition takes.
size_t fewest(Rep rep) { return rep == Rep::Plus ? 1 : 0; }

enum class Malformed : uint8_t { EndsWithEscape, MissingBracket, BalanceArguments, FrontierBracket, CaptureIndex, NoOpenCapture, TooManyCaptures };

struct Item {
    Op op = Op::End;
    Rep rep = Rep::Once;
    uint8_t a = 0;
    uint8_t b = 0;
    uint32_t set = 0;
};

// What a match found of a capture: its text, or only its position.
struct Capture {
    size_t start;
    ptrdiff_t length;
};
// A way back: the repeated or optional item `item` met the subject at `at` when the
// nesting was `nesting`. For star and plus `count` is the length of run to try next, for
// lazy the length tried last.
struct Choice {
    size_t at;
    size_t count;
    uint32_t item;
    int nesting;
};

// A compiled pattern, with room for what matching it records: its captures and its ways
// back, which never outnumber its repetitions nor the nesting allowed.
struct Program {
    const Item* items = nullptr;
    const CharSet* sets = nullptr;
    Capture* captures = nullptr;
    Choice* choices = nullptr;
    int capture_count = 0; // opened before the end is reached
};

// The room a pattern of `length` bytes may need: every item takes a byte of it at least,
// every set two ("%a"), and an end follows. Everything sits in one block, on the C stack
// for short patterns, so that calls into gsub nested through its replacement functions
// take little of that stack each.
struct Room {
    explicit Room(size_t length)
        : sets(length / 2 + 1), choices(std::min<size_t>(length, kMaxNesting) + 1),
          captures(std::min<size_t>(length, kMaxCaptures)), items(length + 1)
    {
    }
    size_t bytes() const
    {
        return sets * sizeof(CharSet) + choices * sizeof(Choice) + captures * sizeof(Capture) + items * sizeof(Item);
    }
    size_t sets;
    size_t choices;
    size_t captures;
    size_t items;
};

class Compiler {
public:
    Compiler(const char* p, size_t length, void* block)
        : p_(reinterpret_cast<const unsigned char*>(p)), length_(length), sets_(static_cast<CharSet*>(block))
    {
        const Room room(length);
        choices_ = reinterpret_cast<Choice*>(sets_ + room.sets);
        captures_ = reinterpret_cast<Capture*>(choices_ + room.choices);
        items_ = reinterpret_cast<Item*>(captures_ + room.captures);
    }

    Program compile()
    {
        while (at_ < length_ && !stopped_)
            piece();
        if (!stopped_)
            emit(Op::End);
        return Program {items_, sets_, captures_, choices_, level_};
    }

private:
    void emit(Op op, uint8_t a = 0, uint8_t b = 0, uint32_t set = 0, Rep rep = Rep::Once)
    {
        items_[count_++] = Item {op, rep, a, b, set};
    }
    // Nothing past a malformed piece can be reached: the item raising its error ends the list.
    void fail(Malformed why, uint8_t c = 0)
    {
        emit(Op::Raise, static_cast<uint8_t>(why), c);
        stopped_ = true;
    }
    uint32_t new_set()
    {
        sets_[sets_used_] = CharSet {};
        return sets_used_++;
    }
    bool more(size_t n = 1) const { return at_ + n <= length_; }

    void piece()
    {
        const unsigned char c = p_[at_];
        if (c == '(')
            return open_capture();
        if (c == ')')
            return close_capture();
        if (c == '$' && at_ + 1 == length_) {
            at_++;
            return emit(Op::AtEnd);
        }
        if (c == '%' && more(2)) {
            const unsigned char d = p_[at_ + 1];
            if (d == 'b')
                return balance();
            if (d == 'f')
                return frontier();
            if (d >= '0' && d <= '9')
                return back_reference(d);
        }
        single();
    }

    void open_capture()
    {
        if (level_ >= kMaxCaptures)
            return fail(Malformed::TooManyCaptures);
        const bool position = more(2) && p_[at_ + 1] == ')';
        at_ += position ? 2 : 1;
        state_[level_] = position ? Captured::Position : Captured::Open;
        emit(position ? Op::Position : Op::Open, static_cast<uint8_t>(level_++));
    }

    void close_capture()
    {
        int k = level_ - 1;
        while (k >= 0 && state_[k] != Captured::Open)
            k--;
        if (k < 0)
            return fail(Malformed::NoOpenCapture);
        at_++;
        state_[k] = Captured::Closed;
        emit(Op::Close, static_cast<uint8_t>(k));
    }

    void balance()
    {
        if (!more(4))
            return fail(Malformed::BalanceArguments);
        emit(Op::Balance, p_[at_ + 2], p_[at_ + 3]);
        at_ += 4;
    }

    void frontier()
    {
        at_ += 2;
        if (!more() || p_[at_] != '[')
            return fail(Malformed::FrontierBracket);
        const uint32_t set = new_set();
        if (bracket(sets_[set]))
            emit(Op::Frontier, 0, 0, set);
    }

    void back_reference(unsigned char digit)
    {
        const int k = digit - '1';
        if (k < 0 || k >= level_ || state_[k] == Captured::Open)
            return fail(Malformed::CaptureIndex, digit);
        at_ += 2;
        emit(Op::BackRef, static_cast<uint8_t>(k));
    }

    // One character class and what repeats it.
    void single()
    {
        const unsigned char c = p_[at_];
        Item item;
        if (c == '.') {
            item.op = Op::Any;
            at_++;
        } else if (c == '%') {
            if (!more(2))
                return fail(Malformed::EndsWithEscape);
            const CharSet* named = named_class(p_[at_ + 1]);
            if (named) {
                item.op = Op::Set;
                item.set = new_set();
                sets_[item.set] = *named;
            } else {
                item.op = Op::Char;
                item.a = p_[at_ + 1];
            }
            at_ += 2;
        } else if (c == '[') {
            item.op = Op::Set;
            item.set = new_set();
            if (!bracket(sets_[item.set]))
                return;
        } else {
            item.op = Op::Char;
            item.a = c;
            at_++;
        }
        if (more()) {
            switch (p_[at_]) {
            case '*': item.rep = Rep::Star; break;
            case '+': item.rep = Rep::Plus; break;
            case '-': item.rep = Rep::Lazy; break;
            case '?': item.rep = Rep::Maybe; break;
            default: break;
            }
            if (item.rep != Rep::Once)
                at_++;
        }
        items_[count_++] = item;
    }

    // A set in brackets at at_ into `set`; false (the error item emitted) when it has no end.
    // Its first character, even ']', belongs to it; '%' takes the next one with it.
    bool bracket(CharSet& set)
    {
        size_t first = at_ + 1;
        const bool negated = first < length_ && p_[first] == '^';
        if (negated)
            first++;
        size_t close = first;
        do {
            if (close >= length_) {
                fail(Malformed::MissingBracket);
                return false;
            }
            if (p_[close++] == '%' && close < length_)
                close++;
        } while (close >= length_ || p_[close] != ']');
        for (size_t k = first; k < close;) {
            const unsigned char c = p_[k];
            if (c == '%') {
                const CharSet* named = named_class(p_[k + 1]);
                if (named)
                    set.add_all(*named);
                else
                    set.add(p_[k + 1]);
                k += 2;
            } else if (k + 2 < close && p_[k + 1] == '-') {
                set.add_range(c, p_[k + 2]);
                k += 3;
            } else {
                set.add(c);
                k++;
            }
        }
        if (negated)
            set.invert();
        at_ = close + 1;
        return true;
    }

    enum class Captured : uint8_t { Open, Closed, Position };

    const unsigned char* p_;
    size_t length_;
    CharSet* sets_;
    Choice* choices_ = nullptr;
    Capture* captures_ = nullptr;
    Item* items_ = nullptr;
    size_t at_ = 0;
    size_t count_ = 0;
    uint32_t sets_used_ = 0;
    int level_ = 0;
    Captured state_[kMaxCaptures] {};
    bool stopped_ = false;
};

// Compiles into `local` when the program fits, else into a userdata left on the stack.
Program compile(lua_State* L, const char* p, size_t length, void* local)
{
    const size_t bytes = Room(length).bytes();
    void* block = bytes <= kLocalProgramBytes ? local : lua_newuserdatauv(L, bytes, 0);
    return Compiler(p, length, block).compile();
}

// ---- Matching ----

constexpr size_t kNoMatch = SIZE_MAX;
constexpr ptrdiff_t kOpen = -1;
constexpr ptrdiff_t kPositionOnly = -2;

class Matcher {
public:
    Matcher(lua_State* L, const char* subject, size_t length, const Program& program)
        : L_(L), s_(reinterpret_cast<const unsigned char*>(subject)), n_(length), program_(program)
    {
    }

    // Where a match starting at `start` ends, or kNoMatch.
    size_t run(size_t start);

    // Pushes capture k of the match [start, end) (the whole match when there are none and
    // k is 0).
    void push_capture(int k, size_t start, size_t end) const
    {
        if (k >= program_.capture_count) {
            if (k != 0)
                luaL_error(L_, "invalid capture index %%%d", k + 1);
            lua_pushlstring(L_, reinterpret_cast<const char*>(s_ + start), end - start);
            return;
        }
        const Capture& c = program_.captures[k];
        if (c.length == kOpen)
            luaL_error(L_, "unfinished capture");
        if (c.length == kPositionOnly)
            lua_pushinteger(L_, static_cast<lua_Integer>(c.start) + 1);
        else
            lua_pushlstring(L_, reinterpret_cast<const char*>(s_ + c.start), static_cast<size_t>(c.length));
    }
    // Pushes every capture, or the whole match when there are none and `whole`; how many.
    int push_captures(size_t start, size_t end, bool whole) const
    {
        const int count = program_.capture_count == 0 && whole ? 1 : program_.capture_count;
        luaL_checkstack(L_, count, "too many captures");
        for (int k = 0; k < count; k++)
            push_capture(k, start, end);
        return count;
    }

    void charge(uint64_t n)
    {
        steps_ += n;
        if (steps_ >= kStepsPerCharge)
            settle();
    }
    // The steps not yet charged, before the function returns (a Lua error may leave
    // without them).
    void settle()
    {
        if (steps_ > 0)
            script_budget_spend(L_, steps_);
        steps_ = 0;
    }

private:
    bool accepts(const Item& item, size_t at) const
    {
        if (at >= n_)
            return false;
        switch (item.op) {
        case Op::Char: return s_[at] == item.a;
        case Op::Any: return true;
        default: return program_.sets[item.set].has(s_[at]);
        }
    }
    // How many characters from `at` the item accepts in a row.
    size_t run_length(const Item& item, size_t at)
    {
        size_t end = at;
        switch (item.op) {
        case Op::Char: {
            while (end < n_ && s_[end] == item.a)
                end++;
            break;
        }
        case Op::Any: end = n_; break;
        default: {
            const CharSet& set = program_.sets[item.set];
            while (end < n_ && set.has(s_[end]))
                end++;
        }
        }
        charge(end - at);
        return end - at;
    }
    void nest(int& nesting) const
    {
        if (++nesting > kMaxNesting)
            luaL_error(L_, "pattern too complex");
    }
    [[noreturn]] void raise(const Item& item) const
    {
        const char* text = "too many captures";
        switch (static_cast<Malformed>(item.a)) {
        case Malformed::EndsWithEscape: text = "malformed pattern (ends with '%')"; break;
        case Malformed::MissingBracket: text = "malformed pattern (missing ']')"; break;
        case Malformed::BalanceArguments: text = "malformed pattern (missing arguments to '%b')"; break;
        case Malformed::FrontierBracket: text = "missing '[' after '%f' in pattern"; break;
        case Malformed::CaptureIndex: luaL_error(L_, "invalid capture index %%%d", item.b - '0'); break;
        case Malformed::NoOpenCapture: text = "invalid pattern capture"; break;
        case Malformed::TooManyCaptures: break;
        }
        luaL_error(L_, "%s", text);
        std::abort(); // not reached: luaL_error does not return
    }
    bool balanced(const Item& item, size_t& at)
    {
        if (at >= n_ || s_[at] != item.a)
            return false;
        int open = 1;
        for (size_t k = at + 1; k < n_; k++) {
            const unsigned char c = s_[k];
            if (c == item.b) {
                if (--open == 0) {
                    charge(k - at);
                    at = k + 1;
                    return true;
                }
            } else if (c == item.a) {
                open++;
            }
        }
        charge(n_ - at);
        return false;
    }
    bool same_text(const Capture& c, size_t& at)
    {
        if (c.length < 0) // a position has no text: nothing repeats it
            return false;
        const size_t length = static_cast<size_t>(c.length);
        charge(length);
        if (n_ - at < length || std::memcmp(s_ + c.start, s_ + at, length) != 0)
            return false;
        at += length;
        return true;
    }
    bool at_frontier(const Item& item, size_t at) const
    {
        const CharSet& set = program_.sets[item.set];
        const unsigned char before = at == 0 ? 0 : s_[at - 1];
        const unsigned char here = at < n_ ? s_[at] : 0;
        return !set.has(before) && set.has(here);
    }
    // Takes the latest way back; false when none is left.
    bool backtrack(uint32_t& i, size_t& at, int& nesting);

    lua_State* L_;
    const unsigned char* s_;
    size_t n_;
    Program program_;
    uint64_t steps_ = 0;
    int chosen_ = 0;
};

size_t Matcher::run(size_t start)
{
    chosen_ = 0;
    uint32_t i = 0;
    size_t at = start;
    int nesting = 1;
    for (;;) {
        charge(1);
        const Item& item = program_.items[i];
        bool ok = true;
        switch (item.op) {
        case Op::End: return at;
        case Op::Raise: raise(item);
        case Op::AtEnd: ok = at == n_; break;
        case Op::Open:
        case Op::Position:
            program_.captures[item.a] = Capture {at, item.op == Op::Open ? kOpen : kPositionOnly};
            nest(nesting);
            break;
        case Op::Close:
            program_.captures[item.a].length = static_cast<ptrdiff_t>(at - program_.captures[item.a].start);
            nest(nesting);
            break;
        case Op::BackRef: ok = same_text(program_.captures[item.a], at); break;
        case Op::Balance: ok = balanced(item, at); break;
        case Op::Frontier: ok = at_frontier(item, at); break;
        default: {
            if (item.rep == Rep::Once) {
                ok = accepts(item, at++);
                break;
            }
            // A repetition that takes no character here goes on without nesting.
            size_t taken = 0;
            if (item.rep == Rep::Star || item.rep == Rep::Plus)
                taken = run_length(item, at);
            else if (accepts(item, at))
                taken = 1;
            if (taken == 0) {
                ok = item.rep != Rep::Plus;
                break;
            }
            nest(nesting);
            // Star and plus try the longest run first, then shorter ones; lazy tries the
            // rest first and takes one more character at a time; maybe takes its
            // character, then tries without.
            Choice& choice = program_.choices[chosen_];
            choice = Choice {at, 0, i, nesting - 1};
            if (item.rep == Rep::Star || item.rep == Rep::Plus) {
                if (taken > fewest(item.rep)) {
                    choice.count = taken - 1;
                    chosen_++;
                }
                at += taken;
            } else {
                chosen_++;
                if (item.rep == Rep::Maybe)
                    at++;
            }
        }
        }
        if (ok)
            i++;
        else if (!backtrack(i, at, nesting))
            return kNoMatch;
    }
}

bool Matcher::backtrack(uint32_t& i, size_t& at, int& nesting)
{
    while (chosen_ > 0) {
        charge(1);
        Choice& choice = program_.choices[chosen_ - 1];
        const Item& item = program_.items[choice.item];
        i = choice.item + 1;
        nesting = choice.nesting + 1;
        if (item.rep == Rep::Maybe) {
            // Without its character, and (as in the stock matcher) without nesting.
            chosen_--;
            at = choice.at;
            nesting = choice.nesting;
            return true;
        }
        if (item.rep == Rep::Lazy) {
            if (!accepts(item, choice.at + choice.count)) {
                chosen_--;
                continue;
            }
            at = choice.at + ++choice.count;
            return true;
        }
        at = choice.at + choice.count; // the next shorter run
        if (choice.count == fewest(item.rep))
            chosen_--;
        else
            choice.count--;
        return true;
    }
    return false;
}

// ---- The functions ----

// Lua's position argument (1-based, negative from the end) as an offset; past the end
// stays past it.
size_t start_offset(lua_Integer position, size_t length)
{
    if (position > 0)
        return static_cast<size_t>(position) - 1;
    if (position == 0 || position < -static_cast<lua_Integer>(length))
        return 0;
    return length - static_cast<size_t>(-position);
}

bool has_specials(const char* p, size_t length)
{
    return std::string_view(p, length).find_first_of(std::string_view("^$*+?.([%-", 10)) != std::string_view::npos;
}

// Plain search, each place tried charged by the pattern's length.
int find_plain(lua_State* L, const char* s, size_t n, const char* p, size_t lp, size_t init)
{
    const size_t found = [&]() -> size_t {
        if (lp == 0)
            return init;
        if (lp > n - init)
            return kNoMatch;
        uint64_t steps = 0;
        const char* last = s + (n - lp);
        for (const char* at = s + init; at <= last; at++) {
            at = static_cast<const char*>(std::memchr(at, p[0], static_cast<size_t>(last - at) + 1));
            if (!at)
                break;
            steps += lp;
            if (steps >= kStepsPerCharge) {
                script_budget_spend(L, steps);
                steps = 0;
            }
            if (std::memcmp(at + 1, p + 1, lp - 1) == 0) {
                script_budget_spend(L, steps);
                return static_cast<size_t>(at - s);
            }
        }
        script_budget_spend(L, steps);
        return kNoMatch;
    }();
    if (found == kNoMatch) {
        luaL_pushfail(L);
        return 1;
    }
    lua_pushinteger(L, static_cast<lua_Integer>(found) + 1);
    lua_pushinteger(L, static_cast<lua_Integer>(found + lp));
    return 2;
}

int find_or_match(lua_State* L, bool find)
{
    size_t n = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    const char* p = luaL_checklstring(L, 2, &lp);
    const size_t init = start_offset(luaL_optinteger(L, 3, 1), n);
    if (init > n) {
        luaL_pushfail(L);
        return 1;
    }
    if (find && (lua_toboolean(L, 4) || !has_specials(p, lp)))
        return find_plain(L, s, n, p, lp, init);
    const bool anchored = lp > 0 && p[0] == '^';
    if (anchored) {
        p++;
        lp--;
    }
    alignas(CharSet) unsigned char local[kLocalProgramBytes];
    Matcher m(L, s, n, compile(L, p, lp, local));
    m.charge(lp);
    for (size_t at = init; at <= n; at++) {
        const size_t end = m.run(at);
        if (end != kNoMatch) {
            m.settle();
            if (!find)
                return m.push_captures(at, end, true);
            lua_pushinteger(L, static_cast<lua_Integer>(at) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>(end));
            return m.push_captures(at, end, false) + 2;
        }
        if (anchored)
            break;
    }
    m.settle();
    luaL_pushfail(L);
    return 1;
}

int str_find(lua_State* L) { return find_or_match(L, true); }
int str_match(lua_State* L) { return find_or_match(L, false); }

// What a gmatch iterator keeps between its calls; its program follows it in the userdata.
struct GmatchState {
    size_t next; // where the next match may start
    size_t last_end; // where the last match ended (an empty match there is passed over)
    Program program;
};

int gmatch_next(lua_State* L)
{
    size_t n = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(1), &n);
    auto* state = static_cast<GmatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    Matcher m(L, s, n, state->program);
    for (size_t at = state->next; at <= n; at++) {
        const size_t end = m.run(at);
        if (end != kNoMatch && end != state->last_end) {
            m.settle();
            state->next = state->last_end = end;
            return m.push_captures(at, end, true);
        }
    }
    m.settle();
    state->next = n + 1;
    return 0;
}

int str_gmatch(lua_State* L)
{
    size_t n = 0;
    size_t lp = 0;
    luaL_checklstring(L, 1, &n);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = start_offset(luaL_optinteger(L, 3, 1), n);
    if (init > n)
        init = n + 1;
    lua_settop(L, 2);
    auto* state = static_cast<GmatchState*>(lua_newuserdatauv(L, sizeof(GmatchState) + Room(lp).bytes(), 0));
    state->next = init;
    state->last_end = kNoMatch;
    state->program = Compiler(p, lp, state + 1).compile();
    script_budget_spend(L, lp);
    lua_pushcclosure(L, gmatch_next, 3);
    return 1;
}

// Appends the replacement text of the match [start, end), its '%' escapes expanded.
void add_text(const Matcher& m, luaL_Buffer* b, const char* repl, size_t length, size_t start, size_t end, const char* s)
{
    lua_State* L = b->L;
    const char* const stop = repl + length;
    while (repl < stop) {
        const char* escape = static_cast<const char*>(std::memchr(repl, '%', static_cast<size_t>(stop - repl)));
        if (!escape) {
            luaL_addlstring(b, repl, static_cast<size_t>(stop - repl));
            return;
        }
        luaL_addlstring(b, repl, static_cast<size_t>(escape - repl));
        const unsigned char c = escape + 1 < stop ? static_cast<unsigned char>(escape[1]) : 0;
        if (c == '%') {
            luaL_addchar(b, '%');
        } else if (c == '0') {
            luaL_addlstring(b, s + start, end - start);
        } else if (c >= '1' && c <= '9') {
            m.push_capture(c - '1', start, end);
            luaL_tolstring(L, -1, nullptr);
            lua_remove(L, -2);
            luaL_addvalue(b);
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", '%');
        }
        repl = escape + 2;
    }
}

// Appends the replacement of the match [start, end) by a table or a function; a false or
// nil replacement keeps the match.
void add_looked_up(const Matcher& m, luaL_Buffer* b, int kind, size_t start, size_t end, const char* s)
{
    lua_State* L = b->L;
    if (kind == LUA_TFUNCTION) {
        lua_pushvalue(L, 3);
        const int count = m.push_captures(start, end, true);
        lua_call(L, count, 1);
    } else {
        m.push_capture(0, start, end);
        lua_gettable(L, 3);
    }
    if (!lua_toboolean(L, -1)) {
        lua_pop(L, 1);
        luaL_addlstring(b, s + start, end - start);
        return;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
}

int str_gsub(lua_State* L)
{
    size_t n = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &n);
    const char* p = luaL_checklstring(L, 2, &lp);
    const int kind = lua_type(L, 3);
    const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(n) + 1);
    luaL_argexpected(L, kind == LUA_TNUMBER || kind == LUA_TSTRING || kind == LUA_TFUNCTION || kind == LUA_TTABLE, 3,
                     "string/function/table");
    size_t repl_length = 0;
    const char* repl = kind == LUA_TNUMBER || kind == LUA_TSTRING ? lua_tolstring(L, 3, &repl_length) : nullptr;
    const bool anchored = lp > 0 && p[0] == '^';
    if (anchored) {
        p++;
        lp--;
    }
    alignas(CharSet) unsigned char local[kLocalProgramBytes];
    Matcher m(L, s, n, compile(L, p, lp, local)); // a userdata, if any, below the buffer
    m.charge(lp);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer replaced = 0;
    size_t at = 0;
    size_t copied = 0; // the subject before it is in the buffer
    size_t last_end = kNoMatch;
    while (replaced < most) {
        const size_t end = m.run(at);
        if (end != kNoMatch && end != last_end) {
            replaced++;
            luaL_addlstring(&b, s + copied, at - copied);
            if (repl)
                add_text(m, &b, repl, repl_length, at, end, s);
            else
                add_looked_up(m, &b, kind, at, end, s);
            at = copied = last_end = end;
        } else if (at < n) {
            at++;
        } else {
            break;
        }
        if (anchored)
            break;
    }
    m.settle();
    if (replaced == 0) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, s + copied, n - copied);
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, replaced);
    return 2;
}

} // namespace

// ---- Installing the functions ----

void script_patterns_open(lua_State* L)
{
    static constexpr luaL_Reg kFunctions[] = {
        {"find", str_find}, {"match", str_match}, {"gmatch", str_gmatch}, {"gsub", str_gsub}, {nullptr, nullptr},
    };
    lua_getglobal(L, LUA_STRLIBNAME);
    luaL_setfuncs(L, kFunctions, 0);
    lua_pop(L, 1);
}
