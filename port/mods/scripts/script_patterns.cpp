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
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// The characters that mean something to the compiler: everything else in a pattern is a
// character that matches itself.
constexpr unsigned char kEscape = '%';
constexpr unsigned char kAnyChar = '.';
constexpr unsigned char kSetOpen = '[';
constexpr unsigned char kSetClose = ']';
constexpr unsigned char kCaptureOpen = '(';
constexpr unsigned char kCaptureClose = ')';
constexpr unsigned char kAnchorStart = '^'; // leading the pattern; inside a set, its complement
constexpr unsigned char kAnchorEnd = '$'; // ending the pattern
constexpr unsigned char kRangeDash = '-'; // between two members of a set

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

// The repetition a character after a single class gives it: Once when it gives none.
constexpr Rep repetition(unsigned char c)
{
    switch (c) {
    case '*': return Rep::Star;
    case '+': return Rep::Plus;
    case '-': return Rep::Lazy;
    case '?': return Rep::Maybe;
    default: return Rep::Once;
    }
}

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

// Where a capture stands: opened and not yet closed, closed round its text, or a position
// ("()"), which has no text. The compiler follows it through the pattern, to know which
// ')' closes which capture and which back references name a finished one; a match, through
// the subject.
enum class CaptureState : uint8_t { Open, Closed, Position };

// What a match found of a capture: the subject's bytes [start, end) once closed; only
// start for an open one and a position.
struct Capture {
    size_t start;
    size_t end;
    CaptureState state;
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
        if (c == kCaptureOpen)
            return open_capture();
        if (c == kCaptureClose)
            return close_capture();
        if (c == kAnchorEnd && at_ + 1 == length_) {
            at_++;
            return emit(Op::AtEnd);
        }
        if (c == kEscape && more(2)) {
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
        const bool position = more(2) && p_[at_ + 1] == kCaptureClose;
        at_ += position ? 2 : 1;
        state_[level_] = position ? CaptureState::Position : CaptureState::Open;
        emit(position ? Op::Position : Op::Open, static_cast<uint8_t>(level_++));
    }

    void close_capture()
    {
        int k = level_ - 1;
        while (k >= 0 && state_[k] != CaptureState::Open)
            k--;
        if (k < 0)
            return fail(Malformed::NoOpenCapture);
        at_++;
        state_[k] = CaptureState::Closed;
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
        if (!more() || p_[at_] != kSetOpen)
            return fail(Malformed::FrontierBracket);
        const uint32_t set = new_set();
        if (bracket(sets_[set]))
            emit(Op::Frontier, 0, 0, set);
    }

    void back_reference(unsigned char digit)
    {
        const int k = digit - '1';
        if (k < 0 || k >= level_ || state_[k] == CaptureState::Open)
            return fail(Malformed::CaptureIndex, digit);
        at_ += 2;
        emit(Op::BackRef, static_cast<uint8_t>(k));
    }

    // One character class and what repeats it.
    void single()
    {
        const unsigned char c = p_[at_];
        Item item;
        if (c == kAnyChar) {
            item.op = Op::Any;
            at_++;
        } else if (c == kEscape) {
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
        } else if (c == kSetOpen) {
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
            item.rep = repetition(p_[at_]);
            if (item.rep != Rep::Once)
                at_++;
        }
        items_[count_++] = item;
    }

    static constexpr size_t kNoEnd = SIZE_MAX;
    // Where the set whose members start at `first` closes: at the first ']' past its first
    // member that no '%' takes as its escaped character. kNoEnd when the pattern ends first.
    size_t set_end(size_t first) const
    {
        for (size_t k = first; k < length_;) {
            k += p_[k] == kEscape ? 2 : 1;
            if (k < length_ && p_[k] == kSetClose)
                return k;
        }
        return kNoEnd;
    }

    // A set in brackets at at_ into `set`; false (the error item emitted) when it has no end.
    // Its first character, even ']', belongs to it; '%' takes the next one with it.
    bool bracket(CharSet& set)
    {
        size_t first = at_ + 1;
        const bool negated = first < length_ && p_[first] == kAnchorStart;
        if (negated)
            first++;
        const size_t close = set_end(first);
        if (close == kNoEnd) {
            fail(Malformed::MissingBracket);
            return false;
        }
        for (size_t k = first; k < close;) {
            const unsigned char c = p_[k];
            if (c == kEscape) {
                const CharSet* named = named_class(p_[k + 1]);
                if (named)
                    set.add_all(*named);
                else
                    set.add(p_[k + 1]);
                k += 2;
            } else if (k + 2 < close && p_[k + 1] == kRangeDash) {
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
    CaptureState state_[kMaxCaptures] {};
    bool stopped_ = false;
};

// ---- Matching ----

constexpr size_t kNoMatch = SIZE_MAX;

class Matcher {
public:
    Matcher(lua_State* L, const char* subject, size_t length, const Program& program)
        : L_(L), s_(reinterpret_cast<const unsigned char*>(subject)), n_(length), program_(program)
    {
    }

    // Where a match starting at `start` ends, or kNoMatch.
    size_t run(size_t start);

    const Program& program() const { return program_; }
    lua_State* state() const { return L_; }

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
        if (c.state != CaptureState::Closed) // a position has no text: nothing repeats it
            return false;
        const size_t length = c.end - c.start;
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
            program_.captures[item.a] =
                Capture {at, at, item.op == Op::Open ? CaptureState::Open : CaptureState::Position};
            nest(nesting);
            break;
        case Op::Close:
            program_.captures[item.a].end = at;
            program_.captures[item.a].state = CaptureState::Closed;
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

// ---- Walking the matches ----

// A match of the pattern: the subject's bytes [start, end).
struct Found {
    size_t start;
    size_t end;
};

// The matches of a pattern in a subject, in order, as all four functions see them. Each
// position from the first is tried in turn, only the first when the pattern is anchored;
// a match found at a position goes on from its end, and a match that ends where the one
// before it ended is passed over, so an empty match never sits right after another match.
class MatchWalk {
public:
    MatchWalk(Matcher& matcher, size_t from, size_t subject_length, bool anchored, size_t previous_end = kNoMatch)
        : matcher_(matcher), from_(from), length_(subject_length), anchored_(anchored), previous_end_(previous_end)
    {
    }

    // The next match, or false when there is none. Its steps are charged before it returns.
    bool next(Found& found)
    {
        bool got = false;
        while (!got && !over_ && from_ <= length_) {
            const size_t start = from_;
            const size_t end = matcher_.run(start);
            over_ = anchored_;
            got = end != kNoMatch && end != previous_end_;
            if (got) {
                found = Found {start, end};
                from_ = previous_end_ = end;
            } else {
                from_++;
            }
        }
        matcher_.settle();
        return got;
    }
    // Where the walk goes on from, and where its last match ended: what an iterator keeps.
    size_t from() const { return over_ ? length_ + 1 : from_; }
    size_t previous_end() const { return previous_end_; }

private:
    Matcher& matcher_;
    size_t from_;
    size_t length_;
    bool anchored_;
    size_t previous_end_;
    bool over_ = false;
};

// ---- Reading a match's captures ----

// One match's captures, read in the form each function hands them on: a capture's text,
// or its position (from 1) for "()"; the whole match stands in for them when the pattern
// has none.
class CaptureReader {
public:
    CaptureReader(const Matcher& matcher, const char* subject, Found found)
        : L_(matcher.state()), program_(matcher.program()), s_(subject), found_(found)
    {
    }

    // Capture k (from 0) pushed: the whole match when the pattern has none and k is 0.
    void push(int k) const
    {
        const Value v = value(k);
        if (v.position)
            lua_pushinteger(L_, *v.position);
        else
            lua_pushlstring(L_, v.text.data(), v.text.size());
    }
    // Capture k (from 0) added to a buffer as text, a position as its decimal number.
    void append(luaL_Buffer* b, int k) const
    {
        const Value v = value(k);
        if (!v.position)
            return luaL_addlstring(b, v.text.data(), v.text.size());
        char digits[24];
        const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, *v.position);
        luaL_addlstring(b, digits, static_cast<size_t>(r.ptr - digits));
    }
    void append_whole(luaL_Buffer* b) const { luaL_addlstring(b, whole().data(), whole().size()); }
    // find's extra results: the captures alone.
    int push_find_extras() const { return push_first(program_.capture_count); }
    // What match and gmatch return and a replacement function receives.
    int push_all() const { return push_first(std::max(program_.capture_count, 1)); }
    void push_whole() const { lua_pushlstring(L_, whole().data(), whole().size()); }
    Found found() const { return found_; }
    lua_State* state() const { return L_; }

private:
    std::string_view whole() const { return {s_ + found_.start, found_.end - found_.start}; }
    // A capture as the functions hand it on: its text, or for "()" its position from 1.
    struct Value {
        std::string_view text;
        std::optional<lua_Integer> position;
    };
    Value value(int k) const
    {
        if (k >= program_.capture_count) {
            if (k > 0)
                luaL_error(L_, "invalid capture index %%%d", k + 1);
            return Value {whole(), std::nullopt};
        }
        const Capture& c = program_.captures[k];
        switch (c.state) {
        case CaptureState::Open: luaL_error(L_, "unfinished capture"); break;
        case CaptureState::Position: return Value {{}, static_cast<lua_Integer>(c.start) + 1};
        case CaptureState::Closed: break;
        }
        return Value {{s_ + c.start, c.end - c.start}, std::nullopt};
    }
    int push_first(int count) const
    {
        luaL_checkstack(L_, count, "too many captures");
        for (int k = 0; k < count; k++)
            push(k);
        return count;
    }

    lua_State* L_;
    const Program& program_;
    const char* s_;
    Found found_;
};

// ---- What the functions share ----

// The subject and pattern of a call, and where its search starts: the third argument, a
// position from 1 that counts from the end when negative and is never before the start.
// Past the end of the subject, nothing is searched.
struct Search {
    const char* s;
    size_t n;
    const char* p;
    size_t lp;
    size_t from;
    bool past_end;
};

Search search_arguments(lua_State* L)
{
    Search a {};
    a.s = luaL_checklstring(L, 1, &a.n);
    a.p = luaL_checklstring(L, 2, &a.lp);
    lua_Integer position = luaL_optinteger(L, 3, 1);
    const auto length = static_cast<lua_Integer>(a.n);
    if (position < 0)
        position = position < -length ? 1 : length + 1 + position;
    position = std::max<lua_Integer>(position, 1);
    a.past_end = position > length + 1;
    a.from = a.past_end ? a.n + 1 : static_cast<size_t>(position - 1);
    return a;
}

// A leading '^' anchors the pattern of find, match and gsub (gmatch reads it as itself).
bool take_anchor(const char*& p, size_t& lp)
{
    if (lp == 0 || static_cast<unsigned char>(p[0]) != kAnchorStart)
        return false;
    p++;
    lp--;
    return true;
}

// A pattern compiled for one call: on the C stack when short, in a userdata pushed on
// the Lua stack otherwise.
struct CompiledPattern {
    CompiledPattern(lua_State* L, const char* p, size_t lp)
    {
        const size_t bytes = Room(lp).bytes();
        void* block = bytes <= kLocalProgramBytes ? local : lua_newuserdatauv(L, bytes, 0);
        program = Compiler(p, lp, block).compile();
        script_budget_spend(L, lp);
    }
    alignas(CharSet) unsigned char local[kLocalProgramBytes];
    Program program;
};

// ---- find and match ----

// The characters that make find read its pattern as a pattern: every one the compiler
// reads as more than itself, and the anchors wherever they stand. A capture's close alone
// does not: a ')' with no capture open is found as text, as scripts have always seen it.
constexpr std::array<bool, 256> kPatternChars = [] {
    std::array<bool, 256> chars {};
    for (const unsigned char c : {kEscape, kAnyChar, kSetOpen, kCaptureOpen, kAnchorStart, kAnchorEnd})
        chars[c] = true;
    for (int c = 0; c < 256; c++)
        chars[c] = chars[c] || repetition(static_cast<unsigned char>(c)) != Rep::Once;
    return chars;
}();

bool is_plain(const char* p, size_t lp)
{
    return std::none_of(p, p + lp, [](char c) { return kPatternChars[static_cast<unsigned char>(c)]; });
}

// Where the needle first lies in the subject from `from`, or kNoMatch. Every byte passed
// over on the way is charged, and every place the needle is compared at by its length.
size_t plain_search(lua_State* L, std::string_view subject, std::string_view needle, size_t from)
{
    if (needle.empty())
        return from;
    if (needle.size() > subject.size() - from)
        return kNoMatch;
    const size_t last = subject.size() - needle.size(); // the last place it can start
    uint64_t steps = 0;
    size_t found = kNoMatch;
    for (size_t at = from; at <= last && found == kNoMatch;) {
        const void* first = std::memchr(subject.data() + at, needle[0], last - at + 1);
        const size_t candidate = first ? static_cast<size_t>(static_cast<const char*>(first) - subject.data()) : last + 1;
        steps += candidate - at;
        if (candidate <= last) {
            steps += needle.size();
            if (subject.compare(candidate, needle.size(), needle) == 0)
                found = candidate;
        }
        at = candidate + 1;
        if (steps >= kStepsPerCharge) {
            script_budget_spend(L, steps);
            steps = 0;
        }
    }
    script_budget_spend(L, steps);
    return found;
}

int push_fail(lua_State* L)
{
    luaL_pushfail(L);
    return 1;
}

int push_span(lua_State* L, size_t start, size_t end)
{
    lua_pushinteger(L, static_cast<lua_Integer>(start) + 1);
    lua_pushinteger(L, static_cast<lua_Integer>(end));
    return 2;
}

// The first match of the call's pattern from its start, read by `take`; fail without one.
template <class Take>
int read_first_match(lua_State* L, Search a, Take take)
{
    if (a.past_end)
        return push_fail(L);
    const bool anchored = take_anchor(a.p, a.lp);
    CompiledPattern pattern(L, a.p, a.lp);
    Matcher matcher(L, a.s, a.n, pattern.program);
    Found found {};
    if (!MatchWalk(matcher, a.from, a.n, anchored).next(found))
        return push_fail(L);
    return take(CaptureReader(matcher, a.s, found));
}

int str_find(lua_State* L)
{
    const Search a = search_arguments(L);
    if (!a.past_end && (lua_toboolean(L, 4) || is_plain(a.p, a.lp))) {
        const size_t at = plain_search(L, {a.s, a.n}, {a.p, a.lp}, a.from);
        return at == kNoMatch ? push_fail(L) : push_span(L, at, at + a.lp);
    }
    return read_first_match(L, a, [L](const CaptureReader& match) {
        push_span(L, match.found().start, match.found().end);
        return 2 + match.push_find_extras();
    });
}

int str_match(lua_State* L)
{
    return read_first_match(L, search_arguments(L), [](const CaptureReader& match) { return match.push_all(); });
}

// ---- gmatch ----

// The iterator's own userdata, its first upvalue (the subject is its second): where its
// walk stands, then the compiled pattern.
struct GmatchIterator {
    size_t from;
    size_t previous_end;
    Program program;
};

int gmatch_step(lua_State* L)
{
    auto* it = static_cast<GmatchIterator*>(lua_touserdata(L, lua_upvalueindex(1)));
    size_t n = 0;
    const char* s = lua_tolstring(L, lua_upvalueindex(2), &n);
    Matcher matcher(L, s, n, it->program);
    MatchWalk walk(matcher, it->from, n, false, it->previous_end);
    Found found {};
    const bool got = walk.next(found);
    it->from = walk.from();
    it->previous_end = walk.previous_end();
    return got ? CaptureReader(matcher, s, found).push_all() : 0;
}

int str_gmatch(lua_State* L)
{
    const Search a = search_arguments(L);
    auto* it = static_cast<GmatchIterator*>(lua_newuserdatauv(L, sizeof(GmatchIterator) + Room(a.lp).bytes(), 0));
    it->from = a.from;
    it->previous_end = kNoMatch;
    it->program = Compiler(a.p, a.lp, it + 1).compile();
    script_budget_spend(L, a.lp);
    lua_pushvalue(L, 1);
    lua_pushcclosure(L, gmatch_step, 2);
    return 1;
}

// ---- gsub ----

// A replacement string, its escapes read: "%0" the whole match, "%1" to "%9" a capture
// (a position as its number), "%%" the escape itself. The text goes into the buffer
// straight from the subject, never through the Lua stack.
void append_expanded(luaL_Buffer* b, const CaptureReader& match, std::string_view text)
{
    size_t k = 0;
    while (k < text.size()) {
        const size_t escape = std::min(text.find(static_cast<char>(kEscape), k), text.size());
        luaL_addlstring(b, text.data() + k, escape - k);
        if (escape == text.size())
            return;
        const char what = escape + 1 < text.size() ? text[escape + 1] : '\0';
        k = escape + 2;
        if (what == static_cast<char>(kEscape))
            luaL_addchar(b, what);
        else if (what == '0')
            match.append_whole(b);
        else if (what >= '1' && what <= '9')
            match.append(b, what - '1');
        else
            luaL_error(match.state(), "invalid use of '%c' in replacement string", kEscape);
    }
}

// The value a table or function (argument 3) gives for a match, pushed; false when it is
// false or nil, which keeps the match as it was.
bool push_looked_up(const CaptureReader& match, bool by_function)
{
    lua_State* L = match.state();
    if (by_function) {
        lua_pushvalue(L, 3);
        const int count = match.push_all();
        lua_call(L, count, 1);
    } else {
        match.push(0);
        lua_gettable(L, 3);
    }
    if (lua_toboolean(L, -1))
        return true;
    lua_pop(L, 1);
    return false;
}

void append_replacement(luaL_Buffer* b, const CaptureReader& match, int kind, std::string_view text)
{
    if (kind == LUA_TSTRING || kind == LUA_TNUMBER)
        return append_expanded(b, match, text);
    lua_State* L = match.state();
    if (!push_looked_up(match, kind == LUA_TFUNCTION)) {
        match.push_whole();
    } else if (!lua_isstring(L, -1)) {
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    }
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
    std::string_view text;
    if (kind == LUA_TNUMBER || kind == LUA_TSTRING) {
        size_t length = 0;
        const char* t = lua_tolstring(L, 3, &length);
        text = std::string_view(t, length);
    }
    const bool anchored = take_anchor(p, lp);
    CompiledPattern pattern(L, p, lp); // its userdata, if any, lies below the buffer
    Matcher matcher(L, s, n, pattern.program);
    MatchWalk walk(matcher, 0, n, anchored);
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    lua_Integer replaced = 0;
    size_t kept = 0; // the subject before this is in the buffer
    Found found {};
    while (replaced < most && walk.next(found)) {
        luaL_addlstring(&b, s + kept, found.start - kept);
        // A replacement's text is read and its captures copied as often as it matches: a
        // short subject with a long replacement is as much work as a long subject.
        const size_t before = luaL_bufflen(&b);
        append_replacement(&b, CaptureReader(matcher, s, found), kind, text);
        matcher.charge(text.size() + (luaL_bufflen(&b) - before));
        kept = found.end;
        replaced++;
    }
    matcher.settle();
    if (replaced == 0) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, s + kept, n - kept);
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
