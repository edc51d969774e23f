#include "codec/json.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

constexpr int kMaxDepth = 64;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hex_value(char c)
{
    if (c <= '9')
        return c - '0';
    return (c | 0x20) - 'a' + 10;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters strtod or strtoll could ever take as part of a number (digits, signs, points,
// exponents, hex digits and prefixes, inf, nan and nan's parenthesised tag).
bool is_number_char(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' || c == '+' || c == '-' ||
        c == '_' || c == '(' || c == ')';
}

void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Four hex digits at text[pos..pos+4), or -1.
int read_hex4(std::string_view text, size_t pos)
{
    if (text.size() - pos < 4)
        return -1;
    int v = 0;
    for (size_t i = 0; i < 4; ++i) {
        char c = text[pos + i];
        if (!is_hex(c))
            return -1;
        v = v << 4 | hex_value(c);
    }
    return v;
}

// The data files must read the same whatever locale the process runs in.
locale_t c_numeric_locale()
{
    static locale_t loc = newlocale(LC_NUMERIC_MASK, "C", locale_t(0));
    return loc;
}

// Exact powers of ten that a double holds without rounding.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A plain decimal number (-?digits(.digits)?([eE][+-]?digits)?) at start, read with the
// result strtod gives: by one exact multiplication or division when its digits fit 53 bits
// and its scale is at most 10^22, else by from_chars, which rounds correctly as strtod
// does. Returns the characters used, or 0 to leave the number to strtod (other forms, a
// following character strtod would read on, values out of range).
size_t read_decimal(std::string_view text, size_t start, double* out)
{
    size_t p = start;
    const size_t n = text.size();
    bool negative = text[p] == '-';
    if (negative)
        ++p;
    uint64_t mantissa = 0;
    int digits = 0; // significant digits in mantissa, up to 19
    bool inexact = false;
    int scale = 0;
    auto digit = [&](char c, bool fraction) {
        if (digits < 19) {
            mantissa = mantissa * 10 + uint64_t(c - '0');
            digits += mantissa != 0;
            scale -= fraction;
        } else {
            inexact = true;
        }
    };
    size_t first = p;
    while (p < n && is_digit(text[p]))
        digit(text[p++], false);
    if (p == first)
        return 0;
    if (p < n && text[p] == '.') {
        size_t frac = ++p;
        while (p < n && is_digit(text[p]))
            digit(text[p++], true);
        if (p == frac)
            return 0;
    }
    if (p < n && (text[p] | 0x20) == 'e') {
        ++p;
        bool exp_negative = false;
        if (p < n && (text[p] == '+' || text[p] == '-'))
            exp_negative = text[p++] == '-';
        size_t exp_first = p;
        int exponent = 0;
        while (p < n && is_digit(text[p])) {
            exponent = std::min(exponent * 10 + (text[p] - '0'), 100000);
            ++p;
        }
        if (p == exp_first)
            return 0;
        scale += exp_negative ? -exponent : exponent;
    }
    if (p < n && (text[p] == '.' || (text[p] | 0x20) == 'e' || (text[p] | 0x20) == 'x'))
        return 0;
    if (!inexact && mantissa < (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        double v = double(mantissa);
        v = scale < 0 ? v / kPow10[-scale] : v * kPow10[scale];
        *out = negative ? -v : v;
        return p - start;
    }
    double v;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + p, v);
    if (ec != std::errc() || end != text.data() + p)
        return 0; // overflow and underflow: strtod's infinities and denormals
    *out = v;
    return p - start;
}

// Runs a C library number reader on a terminated copy of the characters it could use,
// since the text need not end in a NUL. Returns the characters read (0 for none).
template <typename Reader> size_t read_with_c_library(std::string_view text, size_t start, Reader reader)
{
    size_t end = start;
    while (end < text.size() && is_number_char(text[end]))
        ++end;
    char small[64];
    std::string large;
    const char* s;
    size_t len = end - start;
    if (len < sizeof small) {
        std::memcpy(small, text.data() + start, len);
        small[len] = 0;
        s = small;
    } else {
        large.assign(text.data() + start, len);
        s = large.c_str();
    }
    char* stop = nullptr;
    reader(s, &stop);
    return size_t(stop - s);
}

} // namespace

bool Json::is_whole() const
{
    // 2^63 is exact as a double; every double below it and at least -2^63 converts safely
    return type == Number && std::isfinite(number) && number >= -9223372036854775808.0 &&
        number < 9223372036854775808.0 && std::floor(number) == number;
}

bool Json::to_int64(int64_t* out) const
{
    if (!is_whole())
        return false;
    *out = int64_t(number);
    return true;
}

const Json* Json::find(std::string_view key) const
{
    for (const auto& m : members)
        if (m.first == key)
            return &m.second;
    return nullptr;
}

bool JsonParser::fail(std::string_view message)
{
    if (error.empty()) {
        error = "line " + std::to_string(line) + ": ";
        error += message;
    }
    return false;
}

void JsonParser::skip_space()
{
    const char* const data = text.data();
    const size_t n = text.size();
    size_t p = pos;
    while (p < n) {
        char c = data[p];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++line;
        } else if (c == '/' && p + 1 < n && data[p + 1] == '/') {
            const void* lf = std::memchr(data + p, '\n', n - p);
            p = lf ? size_t(static_cast<const char*>(lf) - data) : n;
        } else {
            break;
        }
    }
    pos = p;
}

bool JsonParser::parse_value(Json& out, int depth)
{
    if (depth > kMaxDepth)
        return fail("nested too deep");
    skip_space();
    if (pos >= text.size()) {
        out.line = line;
        return fail("value missing");
    }
    out.line = line;
    char c = text[pos];
    switch (c) {
    case '{': return parse_object(out, depth);
    case '[': return parse_array(out, depth);
    case '"': out.type = Json::String; return parse_string(out.string);
    default: break;
    }
    std::string_view rest = text.substr(pos);
    if (rest.starts_with("true")) {
        out.type = Json::Boolean;
        out.boolean = 1;
        pos += 4;
        return true;
    }
    if (rest.starts_with("false")) {
        out.type = Json::Boolean;
        pos += 5;
        return true;
    }
    if (rest.starts_with("null")) {
        pos += 4;
        return true;
    }
    if (is_digit(c) || c == '-')
        return parse_number(out);
    std::string message = "unexpected '";
    message += c;
    message += '\'';
    return fail(message);
}

bool JsonParser::parse_number(Json& out)
{
    std::string_view rest = text.substr(pos);
    size_t used;
    double value = 0;
    if (rest.starts_with("0x") || rest.starts_with("-0x")) {
        used = read_with_c_library(text, pos,
                                   [&](const char* s, char** stop) { value = double(std::strtoll(s, stop, 16)); });
    } else {
        used = read_decimal(text, pos, &value);
        if (used == 0) {
            locale_t loc = c_numeric_locale();
            used = read_with_c_library(text, pos, [&](const char* s, char** stop) {
                value = loc ? strtod_l(s, stop, loc) : std::strtod(s, stop);
            });
        }
    }
    if (used == 0)
        return fail("bad number");
    pos += used;
    out.type = Json::Number;
    out.number = value;
    return true;
}

// After an element or member: a comma, then either the closing bracket (a trailing comma)
// or the next item; or the closing bracket. 1 when the container closed, 0 when another
// item follows, -1 for anything else.
int JsonParser::after_item(char close)
{
    skip_space();
    if (pos < text.size() && text[pos] == ',') {
        ++pos;
        skip_space();
    } else if (pos >= text.size() || text[pos] != close) {
        return -1;
    }
    if (pos < text.size() && text[pos] == close) {
        ++pos;
        return 1;
    }
    return 0;
}

namespace {

// The scratch vector of a depth, made on first use. Room for every depth is reserved at
// once, so that making a deeper one never moves those that callers are filling.
template <typename T> std::vector<T>& scratch_at(std::vector<std::vector<T>>& scratch, int depth)
{
    if (scratch.size() <= size_t(depth)) {
        scratch.reserve(kMaxDepth + 1);
        scratch.resize(size_t(depth) + 1);
    }
    return scratch[size_t(depth)];
}

// Moves the items of one container, collected from `first` on, into `out` at its exact size.
// A long container that fills the scratch on its own takes the scratch itself: copying it
// would cost more fresh memory than its spare room wastes.
template <typename T> void move_items(std::vector<T>& scratch, size_t first, std::vector<T>& out)
{
    if (first == 0 && scratch.size() >= 1024) {
        out.swap(scratch);
        return;
    }
    out.reserve(scratch.size() - first);
    out.insert(out.end(), std::make_move_iterator(scratch.begin() + long(first)),
               std::make_move_iterator(scratch.end()));
    scratch.resize(first);
}

} // namespace

// Values are parsed in place at the end of the scratch vector of their depth; a container
// deeper down uses the next one, so each depth holds one open container at a time.
bool JsonParser::parse_object(Json& out, int depth)
{
    out.type = Json::Object;
    ++pos;
    skip_space();
    if (pos < text.size() && text[pos] == '}') {
        ++pos;
        return true;
    }
    auto& members = scratch_at(member_scratch_, depth);
    const size_t first = members.size();
    for (;;) {
        skip_space();
        if (pos >= text.size() || text[pos] != '"')
            return fail("expected a \"key\"");
        auto& member = members.emplace_back();
        if (!parse_string(member.first))
            return false;
        skip_space();
        if (pos >= text.size() || text[pos] != ':')
            return fail("expected ':' after \"" + member.first + "\"");
        ++pos;
        if (!parse_value(member.second, depth + 1))
            return false;
        int next = after_item('}');
        if (next != 0) {
            move_items(members, first, out.members);
            return next > 0 || fail("expected ',' or '}'");
        }
    }
}

bool JsonParser::parse_array(Json& out, int depth)
{
    out.type = Json::Array;
    ++pos;
    skip_space();
    if (pos < text.size() && text[pos] == ']') {
        ++pos;
        return true;
    }
    auto& elements = scratch_at(element_scratch_, depth);
    const size_t first = elements.size();
    for (;;) {
        if (!parse_value(elements.emplace_back(), depth + 1))
            return false;
        int next = after_item(']');
        if (next != 0) {
            move_items(elements, first, out.array);
            return next > 0 || fail("expected ',' or ']'");
        }
    }
}

bool JsonParser::parse_string(std::string& out)
{
    ++pos;
    const size_t n = text.size();
    const char* const data = text.data();
    for (;;) {
        size_t start = pos;
        size_t p = pos;
        while (p < n && data[p] != '"' && data[p] != '\\' && data[p] != '\n')
            ++p;
        pos = p;
        out.append(data + start, p - start);
        if (pos >= n)
            return fail("string not closed");
        char c = text[pos];
        if (c == '"') {
            ++pos;
            return true;
        }
        if (c == '\n')
            return fail("line break inside a string");
        ++pos; // the backslash
        if (!parse_escape(out))
            return false;
    }
}

// Called with pos just after a backslash.
bool JsonParser::parse_escape(std::string& out)
{
    if (pos >= text.size())
        return fail("string not closed");
    char e = text[pos++];
    switch (e) {
    case '"':
    case '/':
    case '\\': out += e; return true;
    case 'b': out += '\b'; return true;
    case 'f': out += '\f'; return true;
    case 'n': out += '\n'; return true;
    case 'r': out += '\r'; return true;
    case 't': out += '\t'; return true;
    case 'u': break;
    default: {
        std::string message = "unknown escape \\";
        message += e;
        return fail(message);
    }
    }
    int unit = read_hex4(text, pos);
    if (unit < 0)
        return fail("bad \\u escape");
    pos += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF && text.size() - pos >= 2 && text[pos] == '\\' && text[pos + 1] == 'u') {
        int low = read_hex4(text, pos + 2);
        if (low < 0xDC00 || low > 0xDFFF)
            return fail("bad surrogate pair");
        pos += 6;
        append_utf8(out, 0x10000 + (uint32_t(unit) - 0xD800) * 0x400 + (uint32_t(low) - 0xDC00));
        return true;
    }
    // a lone surrogate keeps its own value in the three-byte form
    append_utf8(out, uint32_t(unit));
    return true;
}

bool json_parse(std::string_view text, Json& out, std::string& error)
{
    out = Json();
    JsonParser parser;
    parser.text = text;
    if (text.size() > 2 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        parser.pos = 3;
    bool ok = parser.parse_value(out, 0);
    if (ok) {
        parser.skip_space();
        if (parser.pos != text.size())
            ok = parser.fail("extra text after the end");
    }
    if (!ok)
        error = parser.error;
    return ok;
}
