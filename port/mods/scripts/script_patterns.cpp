// string.find, string.match, string.gmatch and string.gsub for mod scripts: Lua's pattern
// language, matched here rather than by the stock library, whose matcher runs without
// ever returning to the interpreter. A pattern such as ".-.-.-.-b" takes time of the
// subject's length to the fifth power there, and no instruction count or clock could end
// it. This matcher charges each step to the budget of the call into the mod that runs it,
// so a costly match ends with the same "script ran too long" as an endless loop. What it
// matches, captures and returns is the stock library's, error messages included.
#include <lua.hpp>

#include <cctype>
#include <cstddef>
#include <cstring>

#include "port/mods/scripts/script_runtime.h"

namespace {

constexpr int kCapUnfinished = -1;
constexpr int kCapPosition = -2;
constexpr int kMaxMatchDepth = 200;
constexpr int kMaxCaptures = 32; // as the stock library
constexpr char kEsc = '%';
constexpr const char* kSpecials = "^$*+?.([%-";
// Steps taken between two charges to the call's budget.
constexpr uint64_t kStepsPerCharge = 4096;

struct MatchState {
    const char* src_init;
    const char* src_end;
    const char* p_end;
    lua_State* L;
    int matchdepth;
    int level;
    uint64_t steps;
    struct {
        const char* init;
        ptrdiff_t len;
    } capture[kMaxCaptures];
};

// ---- The matcher ----

unsigned char uchar(char c) { return static_cast<unsigned char>(c); }

// Counts n steps of the matcher; every few thousand they go to the call's budget, which
// raises once it is spent.
void step(MatchState* ms, uint64_t n = 1)
{
    ms->steps += n;
    if (ms->steps >= kStepsPerCharge) {
        script_budget_spend(ms->L, ms->steps);
        ms->steps = 0;
    }
}

const char* match(MatchState* ms, const char* s, const char* p);

int check_capture(MatchState* ms, int l)
{
    l -= '1';
    if (l < 0 || l >= ms->level || ms->capture[l].len == kCapUnfinished)
        return luaL_error(ms->L, "invalid capture index %%%d", l + 1);
    return l;
}

int capture_to_close(MatchState* ms)
{
    for (int level = ms->level - 1; level >= 0; level--)
        if (ms->capture[level].len == kCapUnfinished)
            return level;
    return luaL_error(ms->L, "invalid pattern capture");
}

const char* class_end(MatchState* ms, const char* p)
{
    switch (*p++) {
    case kEsc:
        if (p == ms->p_end)
            luaL_error(ms->L, "malformed pattern (ends with '%%')");
        return p + 1;
    case '[':
        if (*p == '^')
            p++;
        do { // up to the closing ']', skipping escapes such as "%]"
            if (p == ms->p_end)
                luaL_error(ms->L, "malformed pattern (missing ']')");
            if (*(p++) == kEsc && p < ms->p_end)
                p++;
        } while (*p != ']');
        return p + 1;
    default: return p;
    }
}

bool match_class(int c, int cl)
{
    bool res;
    switch (std::tolower(cl)) {
    case 'a': res = std::isalpha(c); break;
    case 'c': res = std::iscntrl(c); break;
    case 'd': res = std::isdigit(c); break;
    case 'g': res = std::isgraph(c); break;
    case 'l': res = std::islower(c); break;
    case 'p': res = std::ispunct(c); break;
    case 's': res = std::isspace(c); break;
    case 'u': res = std::isupper(c); break;
    case 'w': res = std::isalnum(c); break;
    case 'x': res = std::isxdigit(c); break;
    case 'z': res = c == 0; break; // the old spelling of a zero byte, still understood
    default: return cl == c;
    }
    return std::isupper(cl) ? !res : res;
}

// p points at the '[', ec at the closing ']'.
bool match_bracket_class(int c, const char* p, const char* ec)
{
    bool sig = true;
    if (*(p + 1) == '^') {
        sig = false;
        p++;
    }
    while (++p < ec) {
        if (*p == kEsc) {
            p++;
            if (match_class(c, uchar(*p)))
                return sig;
        } else if (*(p + 1) == '-' && p + 2 < ec) {
            p += 2;
            if (uchar(*(p - 2)) <= c && c <= uchar(*p))
                return sig;
        } else if (uchar(*p) == c) {
            return sig;
        }
    }
    return !sig;
}

bool single_match(MatchState* ms, const char* s, const char* p, const char* ep)
{
    if (s >= ms->src_end)
        return false;
    const int c = uchar(*s);
    switch (*p) {
    case '.': return true;
    case kEsc: return match_class(c, uchar(*(p + 1)));
    case '[': return match_bracket_class(c, p, ep - 1);
    default: return uchar(*p) == c;
    }
}

const char* match_balance(MatchState* ms, const char* s, const char* p)
{
    if (p >= ms->p_end - 1)
        luaL_error(ms->L, "malformed pattern (missing arguments to '%%b')");
    if (s >= ms->src_end || *s != *p)
        return nullptr;
    const char b = *p;
    const char e = *(p + 1);
    int open = 1;
    while (++s < ms->src_end) {
        step(ms);
        if (*s == e) {
            if (--open == 0)
                return s + 1;
        } else if (*s == b) {
            open++;
        }
    }
    return nullptr;
}

const char* max_expand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    ptrdiff_t i = 0;
    while (single_match(ms, s + i, p, ep)) {
        step(ms);
        i++;
    }
    for (; i >= 0; i--) { // the longest first, giving back one at a time
        if (const char* res = match(ms, s + i, ep + 1))
            return res;
    }
    return nullptr;
}

const char* min_expand(MatchState* ms, const char* s, const char* p, const char* ep)
{
    for (;;) {
        if (const char* res = match(ms, s, ep + 1))
            return res;
        if (!single_match(ms, s, p, ep))
            return nullptr;
        s++;
    }
}

const char* start_capture(MatchState* ms, const char* s, const char* p, int what)
{
    if (ms->level >= kMaxCaptures)
        luaL_error(ms->L, "too many captures");
    ms->capture[ms->level].init = s;
    ms->capture[ms->level].len = what;
    ms->level++;
    const char* res = match(ms, s, p);
    if (res == nullptr)
        ms->level--;
    return res;
}

const char* end_capture(MatchState* ms, const char* s, const char* p)
{
    const int l = capture_to_close(ms);
    ms->capture[l].len = s - ms->capture[l].init;
    const char* res = match(ms, s, p);
    if (res == nullptr)
        ms->capture[l].len = kCapUnfinished;
    return res;
}

const char* match_capture(MatchState* ms, const char* s, int l)
{
    l = check_capture(ms, l);
    const auto len = static_cast<size_t>(ms->capture[l].len);
    step(ms, len);
    if (static_cast<size_t>(ms->src_end - s) >= len && std::memcmp(ms->capture[l].init, s, len) == 0)
        return s + len;
    return nullptr;
}

// The default case of match: one character class and what may follow it.
const char* match_class_item(MatchState* ms, const char* s, const char* p, bool* again, const char** next_p)
{
    const char* ep = class_end(ms, p);
    if (!single_match(ms, s, p, ep)) {
        if (*ep == '*' || *ep == '?' || *ep == '-') { // accepts none
            *next_p = ep + 1;
            *again = true;
            return s;
        }
        return nullptr;
    }
    switch (*ep) {
    case '?':
        if (const char* res = match(ms, s + 1, ep + 1))
            return res;
        *next_p = ep + 1;
        *again = true;
        return s;
    case '+': return max_expand(ms, s + 1, p, ep);
    case '*': return max_expand(ms, s, p, ep);
    case '-': return min_expand(ms, s, p, ep);
    default:
        *next_p = ep;
        *again = true;
        return s + 1;
    }
}

const char* match(MatchState* ms, const char* s, const char* p)
{
    if (ms->matchdepth-- == 0)
        luaL_error(ms->L, "pattern too complex");
    for (bool again = true; again && s != nullptr;) {
        again = false;
        step(ms);
        if (p == ms->p_end)
            break;
        switch (*p) {
        case '(':
            s = *(p + 1) == ')' ? start_capture(ms, s, p + 2, kCapPosition)
                                : start_capture(ms, s, p + 1, kCapUnfinished);
            continue;
        case ')': s = end_capture(ms, s, p + 1); continue;
        case '$':
            if (p + 1 == ms->p_end) {
                s = s == ms->src_end ? s : nullptr;
                continue;
            }
            break;
        case kEsc:
            if (*(p + 1) == 'b') {
                s = match_balance(ms, s, p + 2);
                p += 4;
                again = true;
                continue;
            }
            if (*(p + 1) == 'f') {
                p += 2;
                if (*p != '[')
                    luaL_error(ms->L, "missing '[' after '%%f' in pattern");
                const char* ep = class_end(ms, p);
                const char previous = s == ms->src_init ? '\0' : *(s - 1);
                const char current = s < ms->src_end ? *s : '\0';
                if (!match_bracket_class(uchar(previous), p, ep - 1) && match_bracket_class(uchar(current), p, ep - 1)) {
                    p = ep;
                    again = true;
                } else {
                    s = nullptr;
                }
                continue;
            }
            if (std::isdigit(uchar(*(p + 1)))) {
                s = match_capture(ms, s, uchar(*(p + 1)));
                p += 2;
                again = true;
                continue;
            }
            break;
        default: break;
        }
        s = match_class_item(ms, s, p, &again, &p);
    }
    ms->matchdepth++;
    return s;
}

// ---- Captures ----

ptrdiff_t get_one_capture(MatchState* ms, int i, const char* s, const char* e, const char** cap)
{
    if (i >= ms->level) {
        if (i != 0)
            luaL_error(ms->L, "invalid capture index %%%d", i + 1);
        *cap = s;
        return e - s;
    }
    const ptrdiff_t capl = ms->capture[i].len;
    *cap = ms->capture[i].init;
    if (capl == kCapUnfinished)
        luaL_error(ms->L, "unfinished capture");
    else if (capl == kCapPosition)
        lua_pushinteger(ms->L, (ms->capture[i].init - ms->src_init) + 1);
    return capl;
}

void push_one_capture(MatchState* ms, int i, const char* s, const char* e)
{
    const char* cap = nullptr;
    const ptrdiff_t l = get_one_capture(ms, i, s, e, &cap);
    if (l != kCapPosition)
        lua_pushlstring(ms->L, cap, static_cast<size_t>(l));
}

int push_captures(MatchState* ms, const char* s, const char* e)
{
    const int levels = (ms->level == 0 && s != nullptr) ? 1 : ms->level;
    luaL_checkstack(ms->L, levels, "too many captures");
    for (int i = 0; i < levels; i++)
        push_one_capture(ms, i, s, e);
    return levels;
}

// ---- find and match ----

bool no_specials(const char* p, size_t l)
{
    size_t upto = 0;
    do {
        if (std::strpbrk(p + upto, kSpecials) != nullptr)
            return false;
        upto += std::strlen(p + upto) + 1; // more may follow a zero byte
    } while (upto <= l);
    return true;
}

void prepare(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp)
{
    ms->L = L;
    ms->matchdepth = kMaxMatchDepth;
    ms->src_init = s;
    ms->src_end = s + ls;
    ms->p_end = p + lp;
    ms->level = 0;
    ms->steps = 0;
}

// The steps not yet charged, at the end of a call.
void settle(MatchState* ms)
{
    if (ms->steps > 0)
        script_budget_spend(ms->L, ms->steps);
    ms->steps = 0;
}

size_t start_index(lua_Integer pos, size_t len)
{
    if (pos > 0)
        return static_cast<size_t>(pos);
    if (pos == 0 || pos < -static_cast<lua_Integer>(len))
        return 1;
    return len + static_cast<size_t>(pos) + 1;
}

// Plain search, each place tried charged by the pattern's length.
const char* find_plain(MatchState* ms, const char* s, size_t ls, const char* p, size_t lp)
{
    if (lp == 0)
        return s;
    if (lp > ls)
        return nullptr;
    const char* end = s + (ls - lp) + 1;
    while (s < end) {
        const auto* hit = static_cast<const char*>(std::memchr(s, *p, static_cast<size_t>(end - s)));
        if (hit == nullptr)
            return nullptr;
        step(ms, lp);
        if (std::memcmp(hit + 1, p + 1, lp - 1) == 0)
            return hit;
        s = hit + 1;
    }
    return nullptr;
}

int find_aux(lua_State* L, bool find)
{
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    const size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
    if (init > ls) {
        luaL_pushfail(L);
        return 1;
    }
    MatchState ms;
    if (find && (lua_toboolean(L, 4) || no_specials(p, lp))) {
        prepare(&ms, L, s, ls, p, lp);
        const char* hit = find_plain(&ms, s + init, ls - init, p, lp);
        settle(&ms);
        if (hit != nullptr) {
            lua_pushinteger(L, (hit - s) + 1);
            lua_pushinteger(L, static_cast<lua_Integer>((hit - s) + lp));
            return 2;
        }
        luaL_pushfail(L);
        return 1;
    }
    const char* s1 = s + init;
    const bool anchor = *p == '^';
    if (anchor) {
        p++;
        lp--;
    }
    prepare(&ms, L, s, ls, p, lp);
    do {
        ms.level = 0;
        if (const char* res = match(&ms, s1, p)) {
            settle(&ms);
            if (find) {
                lua_pushinteger(L, (s1 - s) + 1);
                lua_pushinteger(L, res - s);
                return push_captures(&ms, nullptr, nullptr) + 2;
            }
            return push_captures(&ms, s1, res);
        }
    } while (s1++ < ms.src_end && !anchor);
    settle(&ms);
    luaL_pushfail(L);
    return 1;
}

int str_find(lua_State* L) { return find_aux(L, true); }
int str_match(lua_State* L) { return find_aux(L, false); }

// ---- gmatch ----

struct GMatchState {
    const char* src;
    const char* p;
    const char* lastmatch;
    MatchState ms;
};

int gmatch_step(lua_State* L)
{
    auto* gm = static_cast<GMatchState*>(lua_touserdata(L, lua_upvalueindex(3)));
    gm->ms.L = L;
    gm->ms.matchdepth = kMaxMatchDepth; // an error in an earlier step may have left it lower
    for (const char* src = gm->src; src <= gm->ms.src_end; src++) {
        gm->ms.level = 0;
        const char* e = match(&gm->ms, src, gm->p);
        if (e != nullptr && e != gm->lastmatch) {
            gm->src = gm->lastmatch = e;
            settle(&gm->ms);
            return push_captures(&gm->ms, src, e);
        }
    }
    settle(&gm->ms);
    return 0;
}

int str_gmatch(lua_State* L)
{
    size_t ls = 0;
    size_t lp = 0;
    const char* s = luaL_checklstring(L, 1, &ls);
    const char* p = luaL_checklstring(L, 2, &lp);
    size_t init = start_index(luaL_optinteger(L, 3, 1), ls) - 1;
    lua_settop(L, 2); // the strings stay alive as upvalues of the iterator
    auto* gm = static_cast<GMatchState*>(lua_newuserdatauv(L, sizeof(GMatchState), 0));
    if (init > ls)
        init = ls + 1;
    prepare(&gm->ms, L, s, ls, p, lp);
    gm->src = s + init;
    gm->p = p;
    gm->lastmatch = nullptr;
    lua_pushcclosure(L, gmatch_step, 3);
    return 1;
}

// ---- gsub ----

void add_string(MatchState* ms, luaL_Buffer* b, const char* s, const char* e)
{
    lua_State* L = ms->L;
    size_t l = 0;
    const char* news = lua_tolstring(L, 3, &l);
    const char* p;
    while ((p = static_cast<const char*>(std::memchr(news, kEsc, l))) != nullptr) {
        luaL_addlstring(b, news, static_cast<size_t>(p - news));
        p++;
        if (*p == kEsc) {
            luaL_addchar(b, *p);
        } else if (*p == '0') {
            luaL_addlstring(b, s, static_cast<size_t>(e - s));
        } else if (std::isdigit(uchar(*p))) {
            const char* cap = nullptr;
            const ptrdiff_t resl = get_one_capture(ms, *p - '1', s, e, &cap);
            if (resl == kCapPosition)
                luaL_addvalue(b);
            else
                luaL_addlstring(b, cap, static_cast<size_t>(resl));
        } else {
            luaL_error(L, "invalid use of '%c' in replacement string", kEsc);
        }
        l -= static_cast<size_t>(p + 1 - news);
        news = p + 1;
    }
    luaL_addlstring(b, news, l);
}

bool add_value(MatchState* ms, luaL_Buffer* b, const char* s, const char* e, int tr)
{
    lua_State* L = ms->L;
    switch (tr) {
    case LUA_TFUNCTION: {
        settle(ms);
        lua_pushvalue(L, 3);
        const int n = push_captures(ms, s, e);
        lua_call(L, n, 1);
        break;
    }
    case LUA_TTABLE:
        push_one_capture(ms, 0, s, e);
        lua_gettable(L, 3);
        break;
    default: add_string(ms, b, s, e); return true;
    }
    if (!lua_toboolean(L, -1)) { // nil or false: the match stays as it was
        lua_pop(L, 1);
        luaL_addlstring(b, s, static_cast<size_t>(e - s));
        return false;
    }
    if (!lua_isstring(L, -1))
        luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
    luaL_addvalue(b);
    return true;
}

int str_gsub(lua_State* L)
{
    size_t srcl = 0;
    size_t lp = 0;
    const char* src = luaL_checklstring(L, 1, &srcl);
    const char* p = luaL_checklstring(L, 2, &lp);
    const char* lastmatch = nullptr;
    const int tr = lua_type(L, 3);
    const lua_Integer max_s = luaL_optinteger(L, 4, static_cast<lua_Integer>(srcl) + 1);
    const bool anchor = *p == '^';
    lua_Integer n = 0;
    bool changed = false;
    luaL_argexpected(L, tr == LUA_TNUMBER || tr == LUA_TSTRING || tr == LUA_TFUNCTION || tr == LUA_TTABLE, 3,
                     "string/function/table");
    luaL_Buffer b;
    luaL_buffinit(L, &b);
    if (anchor) {
        p++;
        lp--;
    }
    MatchState ms;
    prepare(&ms, L, src, srcl, p, lp);
    while (n < max_s) {
        ms.level = 0;
        const char* e = match(&ms, src, p);
        if (e != nullptr && e != lastmatch) {
            n++;
            changed = add_value(&ms, &b, src, e, tr) || changed;
            src = lastmatch = e;
        } else if (src < ms.src_end) {
            luaL_addchar(&b, *src++);
        } else {
            break;
        }
        if (anchor)
            break;
    }
    settle(&ms);
    if (!changed) {
        lua_pushvalue(L, 1);
    } else {
        luaL_addlstring(&b, src, static_cast<size_t>(ms.src_end - src));
        luaL_pushresult(&b);
    }
    lua_pushinteger(L, n);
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
