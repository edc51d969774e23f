#include "codec/json.h"

#include <algorithm>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <sys/mman.h>

#include <mutex>
#include <new>
#include <ostream>
#include <stdexcept>
#include <type_traits>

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

bool ends_plain_run(char c) { return c == '"' || c == '\\' || c == '\n'; }

#ifdef __SSE2__
// Bit i set where v's byte i is a quote, a backslash or a line feed.
unsigned run_end_mask(__m128i v)
{
    const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))),
                                     _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    return unsigned(_mm_movemask_epi8(hit));
}
#endif

// The first quote, backslash or line feed at or after p, or n: sixteen bytes a step.
size_t plain_string_end(const char* data, size_t p, size_t n)
{
#ifdef __SSE2__
    for (; p + 16 <= n; p += 16) {
        if (const unsigned mask = run_end_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + p))))
            return p + size_t(__builtin_ctz(mask));
    }
#endif
    while (p < n && !ends_plain_run(data[p]))
        ++p;
    return p;
}

// Copies the bytes from data[*p] up to the first quote, backslash or line feed (or n) to
// out, which has room for n - *p bytes; advances *p past them and returns out's end.
// Sixteen bytes are stored a step, the ones past the run to be written over later.
char* copy_plain_run(const char* data, size_t* p, size_t n, char* out)
{
    size_t at = *p;
#ifdef __SSE2__
    while (at + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
        if (const unsigned mask = run_end_mask(v)) {
            const unsigned k = unsigned(__builtin_ctz(mask));
            *p = at + k;
            return out + k;
        }
        at += 16;
        out += 16;
    }
#endif
    while (at < n && !ends_plain_run(data[at]))
        *out++ = data[at++];
    *p = at;
    return out;
}

// Characters strtod or strtoll could ever take as part of a number (digits, signs, points,
// exponents, hex digits and prefixes, inf, nan and nan's parenthesised tag).
bool is_number_char(char c)
{
    return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '.' || c == '+' || c == '-' ||
        c == '_' || c == '(' || c == ')';
}

// Writes cp's one to four bytes at out; returns the end.
char* append_utf8(char* out, uint32_t cp)
{
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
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

// --- Storage ---

namespace json_detail {

// Large chunks and stacks are mapped apart from malloc's heap, with huge pages advised: a
// large document's memory is touched first by its own parse, and 2 MiB pages make that
// hundreds of times fewer faults. Smaller ones come from malloc, whose heap hands back
// memory that earlier parses touched already.
constexpr size_t kMappedChunk = size_t(4) << 20;
constexpr size_t kMappedStack = size_t(64) << 20;

namespace {

// Mapped regions of values freed earlier, kept for the next large parse as malloc keeps
// its heap: a document read again and again otherwise faults in all its memory anew each
// time, zeroing a fresh 2 MiB page at every step. Up to kMaxResident of the pages earlier
// parses touched stay as they are, as glibc keeps up to 64 MiB at its heap's top; past
// that, pages are given to the kernel to take back lazily (MADV_FREE), which a huge page
// does not survive.
class RegionCache {
public:
    // A kept region of at least *bytes, the smallest such; its size in *bytes and the
    // bytes at its start that may be resident in *touched.
    void* take(size_t* bytes, size_t* touched)
    {
        std::lock_guard<std::mutex> hold(lock_);
        int best = -1;
        for (int i = 0; i < count_; ++i) {
            if (slots_[i].bytes >= *bytes && (best < 0 || slots_[i].bytes < slots_[best].bytes))
                best = i;
        }
        if (best < 0)
            return nullptr;
        const Region r = slots_[best];
        slots_[best] = slots_[--count_];
        kept_bytes_ -= r.bytes;
        resident_bytes_ -= r.resident;
        *bytes = r.bytes;
        *touched = r.resident;
        return r.base;
    }

    // False when the region is not kept (the caller unmaps it). `touched` bytes at its
    // start are the most it may have resident.
    bool keep(void* base, size_t bytes, size_t touched)
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (count_ == kSlots || kept_bytes_ + bytes > kMaxKept)
            return false;
        touched = std::min(touched, bytes);
        if (resident_bytes_ + touched > kMaxResident) {
            madvise(base, bytes, MADV_FREE);
            touched = 0;
        }
        slots_[count_++] = {base, bytes, touched};
        kept_bytes_ += bytes;
        resident_bytes_ += touched;
        return true;
    }

private:
    struct Region {
        void* base;
        size_t bytes;
        size_t resident;
    };
    static constexpr int kSlots = 16;
    // Address space, most of it never touched: a stack is sized for the densest text.
    static constexpr size_t kMaxKept = size_t(2) << 30;
    static constexpr size_t kMaxResident = size_t(64) << 20;
    std::mutex lock_;
    Region slots_[kSlots] = {};
    int count_ = 0;
    size_t kept_bytes_ = 0;
    size_t resident_bytes_ = 0;
};

RegionCache& region_cache()
{
    // Never destroyed: values may be freed by exit handlers after static destructors.
    static auto* cache = new RegionCache;
    return *cache;
}

// A region of at least *bytes; its size in *bytes, and in *touched the bytes at its start
// that an earlier parse may have left resident.
void* map_huge(size_t* bytes, size_t* touched)
{
    *touched = 0;
    if (void* kept = region_cache().take(bytes, touched))
        return kept;
    void* m = mmap(nullptr, *bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (m == MAP_FAILED)
        throw std::bad_alloc();
    madvise(m, *bytes, MADV_HUGEPAGE); // a hint only
    return m;
}

void unmap_huge(void* base, size_t bytes, size_t touched)
{
    if (!region_cache().keep(base, bytes, touched))
        munmap(base, bytes);
}

} // namespace

// Blocks are carved from chunks that grow with the document; a block too big for the
// current chunk's spare room gets a chunk of its own. The top container's block is the
// item stack it was collected on, taken over whole.
struct Arena {
    struct Chunk {
        void* base;
        size_t bytes;
        size_t touched; // of a mapped one: the bytes at its start that may be resident
        bool mapped;
    };
    std::vector<Chunk> chunks;
    char* cursor = nullptr;
    char* limit = nullptr;
    size_t next_chunk = 8192;

    ~Arena()
    {
        for (const Chunk& c : chunks) {
            if (c.mapped)
                unmap_huge(c.base, c.bytes, c.touched);
            else
                std::free(c.base);
        }
    }

    void* allocate(size_t bytes)
    {
        char* at = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(cursor) + 7) & ~uintptr_t(7));
        if (cursor == nullptr || size_t(limit - at) < bytes) {
            if (bytes > next_chunk / 4)
                return own_chunk(bytes);
            at = static_cast<char*>(own_chunk(next_chunk));
            limit = at + next_chunk;
            next_chunk = std::min<size_t>(next_chunk * 2, size_t(16) << 20);
        }
        cursor = at + bytes;
        return at;
    }

    void* own_chunk(size_t bytes)
    {
        if (bytes >= kMappedChunk) {
            size_t mapped = bytes;
            size_t touched;
            void* m = map_huge(&mapped, &touched);
            chunks.push_back({m, mapped, std::max(touched, bytes), true});
            return m;
        }
        void* c = std::malloc(bytes);
        if (c == nullptr)
            throw std::bad_alloc();
        chunks.push_back({c, bytes, 0, false});
        return c;
    }
};

// The items of the open containers, for all depths: a region big enough for the most
// items the text could hold, so that it never moves. A large one is mapped untouched, and
// only the pages the items reach ever cost memory.
template <typename T> class Stack {
public:
    static constexpr size_t kHeader = 16; // room for the block header of the top container

    explicit Stack(size_t capacity)
    {
        bytes_ = kHeader + capacity * sizeof(T);
        if (bytes_ >= kMappedStack) {
            region_ = static_cast<char*>(map_huge(&bytes_, &touched_));
            mapped_ = true;
        } else {
            region_ = static_cast<char*>(std::malloc(bytes_));
            if (region_ == nullptr)
                throw std::bad_alloc();
        }
        items_ = reinterpret_cast<T*>(region_ + kHeader);
    }
    ~Stack()
    {
        pop_to(0);
        if (mapped_)
            unmap_huge(region_, bytes_, touched());
        else
            std::free(region_);
    }
    Stack(const Stack&) = delete;
    Stack& operator=(const Stack&) = delete;

    size_t size() const { return count_; }
    T* items() { return items_; }
    // A fresh item on top, filled in where it stands: the region never moves.
    T& emplace()
    {
        T* item = new (items_ + count_++) T();
        most_ = std::max(most_, count_);
        return *item;
    }
    void pop_to(size_t n)
    {
        while (count_ > n)
            items_[--count_].~T();
    }

    // Hands the region to the arena, a heap one trimmed to the items; the items stay where
    // they are, after the header the caller writes at the region's start. A mapped one is
    // handed over whole, to be kept for a later parse: its pages past the items were
    // never touched, or were given back to the kernel when it was kept before. The stack
    // is empty after.
    char* give_to(Arena& arena)
    {
        if (!mapped_) {
            if (void* smaller = std::realloc(region_, kHeader + count_ * sizeof(T)))
                region_ = static_cast<char*>(smaller); // shrinking: glibc keeps it in place
        }
        arena.chunks.push_back({region_, bytes_, touched(), mapped_});
        char* region = region_;
        region_ = nullptr;
        bytes_ = 0;
        mapped_ = false;
        count_ = 0;
        return region;
    }

private:
    char* region_ = nullptr;
    size_t bytes_ = 0;
    bool mapped_ = false;
    T* items_ = nullptr;
    size_t count_ = 0;
    size_t most_ = 0; // the most items ever held
    size_t touched_ = 0; // of a mapped region taken from the cache: what was resident

    size_t touched() const { return std::max(touched_, kHeader + most_ * sizeof(T)); }
};

namespace {

// An owned block: the arena it heads (or null), then the size and the items.
constexpr size_t kOwnedHeader = 8;

template <typename T> size_t items_offset() { return alignof(T) > 4 ? 8 : 4; }

template <typename T> size_t block_bytes(size_t n)
{
    return items_offset<T>() + n * sizeof(T) + (std::is_same_v<T, char> ? 1 : 0);
}

// A block owned by its view: from malloc, freed with the view.
template <typename T> uintptr_t owned_block(size_t n, Arena* arena)
{
    char* base = static_cast<char*>(std::malloc(kOwnedHeader + block_bytes<T>(n)));
    if (base == nullptr)
        throw std::bad_alloc();
    std::memcpy(base, &arena, sizeof arena);
    const uint32_t size = uint32_t(n);
    std::memcpy(base + kOwnedHeader, &size, 4);
    return reinterpret_cast<uintptr_t>(base + kOwnedHeader) | 1;
}

template <typename T> uintptr_t arena_block(Arena& arena, size_t n)
{
    char* at = static_cast<char*>(arena.allocate(block_bytes<T>(n)));
    const uint32_t size = uint32_t(n);
    std::memcpy(at, &size, 4);
    return reinterpret_cast<uintptr_t>(at);
}

template <typename T> T* items_of(uintptr_t bits) { return const_cast<T*>(block_items<T>(bits)); }

template <typename T> void release_items(uintptr_t bits)
{
    char* base = reinterpret_cast<char*>(bits & ~uintptr_t(1)) - kOwnedHeader;
    Arena* arena;
    std::memcpy(&arena, base, sizeof arena);
    if (arena != nullptr) {
        delete arena; // a parsed document, this block among its chunks: nothing there owns anything
        return;
    }
    T* items = items_of<T>(bits);
    for (size_t i = 0, n = block_size(bits); i < n; ++i)
        items[i].~T();
    std::free(base);
}

template <typename T> uintptr_t copy_items(uintptr_t bits)
{
    const size_t n = block_size(bits);
    uintptr_t copy = owned_block<T>(n, nullptr);
    const T* from = block_items<T>(bits);
    T* to = items_of<T>(copy);
    for (size_t i = 0; i < n; ++i)
        new (to + i) T(from[i]);
    return copy;
}

} // namespace

void release(uintptr_t bits, int kind)
{
    switch (kind) {
    case 0: {
        char* base = reinterpret_cast<char*>(bits & ~uintptr_t(1)) - kOwnedHeader;
        std::free(base); // strings are only ever owned alone
        return;
    }
    case 1: return release_items<Json>(bits);
    default: return release_items<JsonMember>(bits);
    }
}

uintptr_t copy_block(uintptr_t bits, int kind)
{
    if (bits == 0)
        return 0;
    switch (kind) {
    case 0: {
        const size_t n = block_size(bits);
        uintptr_t copy = owned_block<char>(n, nullptr);
        std::memcpy(items_of<char>(copy), block_items<char>(bits), n + 1);
        return copy;
    }
    case 1: return copy_items<Json>(bits);
    default: return copy_items<JsonMember>(bits);
    }
}

template <typename T, int kKind> const T& Block<T, kKind>::at(size_t i) const
{
    if (i >= size())
        throw std::out_of_range("Json: index past the end");
    return data()[i];
}

template class Block<Json, 1>;
template class Block<JsonMember, 2>;

} // namespace json_detail

void JsonString::assign(std::string_view text)
{
    JsonString fresh;
    if (!text.empty()) {
        fresh.bits_ = json_detail::owned_block<char>(text.size(), nullptr);
        char* to = json_detail::items_of<char>(fresh.bits_);
        std::memcpy(to, text.data(), text.size());
        to[text.size()] = 0;
    }
    std::swap(bits_, fresh.bits_);
}

std::ostream& operator<<(std::ostream& out, const JsonString& s) { return out << s.view(); }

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
    // Most items are followed by a single space or none at all.
    if (p < n && data[p] == ' ')
        ++p;
    if (p < n && uint8_t(data[p]) > ' ' && data[p] != '/') {
        pos = p;
        return;
    }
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
    case 't':
        if (text.substr(pos).starts_with("true")) {
            out.type = Json::Boolean;
            out.boolean = 1;
            pos += 4;
            return true;
        }
        break;
    case 'f':
        if (text.substr(pos).starts_with("false")) {
            out.type = Json::Boolean;
            pos += 5;
            return true;
        }
        break;
    case 'n':
        if (text.substr(pos).starts_with("null")) {
            pos += 4;
            return true;
        }
        break;
    default:
        if (is_digit(c) || c == '-')
            return parse_number(out);
        break;
    }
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

// After an element or member: the closing bracket, or a comma and the next item. 1 when
// the container closed, 0 when another item follows, -1 for anything else, -2 for a comma
// right before the closing bracket (the error then recorded): other readers of the file,
// Python's json module and the stock ones alike, refuse it, so a file that passes here
// passes everywhere.
int JsonParser::after_item(char close)
{
    skip_space();
    if (pos < text.size() && text[pos] == close) {
        ++pos;
        return 1;
    }
    if (pos >= text.size() || text[pos] != ',')
        return -1;
    ++pos;
    skip_space();
    if (pos >= text.size() || text[pos] != close)
        return 0;
    fail(close == ']' ? "a comma before ']': JSON allows none after the last item"
                      : "a comma before '}': JSON allows none after the last item");
    return -2;
}

JsonParser::JsonParser() : arena_(new json_detail::Arena) {}

JsonParser::~JsonParser()
{
    delete elements_;
    delete members_;
    delete arena_;
}

// Every element takes at least two characters with its comma, every member five, but for
// the last of each open container.
void JsonParser::open_stacks()
{
    elements_ = new json_detail::Stack<Json>(text.size() / 2 + kMaxDepth + 2);
    members_ = new json_detail::Stack<JsonMember>(text.size() / 4 + kMaxDepth + 2);
}

// Moves the items of the container being closed, `first` on, off the top of their stack
// into a block of exactly their number. The top container keeps its items where they were
// collected: the stack becomes its block, and the block carries the arena, which the top
// value frees with itself.
template <typename T> uintptr_t JsonParser::close_items(json_detail::Stack<T>& stack, size_t first, int depth)
{
    const size_t n = stack.size() - first;
    if (depth == 0) {
        char* region = stack.give_to(*arena_);
        std::memcpy(region, &arena_, sizeof arena_);
        const uint32_t size = uint32_t(n);
        std::memcpy(region + 8, &size, 4);
        arena_ = nullptr;
        return reinterpret_cast<uintptr_t>(region + 8) | 1;
    }
    const uintptr_t bits = json_detail::arena_block<T>(*arena_, n);
    T* to = json_detail::items_of<T>(bits);
    T* from = stack.items() + first;
    for (size_t i = 0; i < n; ++i)
        new (to + i) T(std::move(from[i]));
    stack.pop_to(first);
    return bits;
}

bool JsonParser::parse_object(Json& out, int depth)
{
    out.type = Json::Object;
    ++pos;
    skip_space();
    if (pos < text.size() && text[pos] == '}') {
        ++pos;
        return true;
    }
    const size_t first = members_->size();
    for (;;) {
        skip_space();
        if (pos >= text.size() || text[pos] != '"')
            return fail("expected a \"key\"");
        // Read in place on the stack, whose region never moves; containers nested in the
        // value collect their items above it.
        JsonMember& member = members_->emplace();
        if (!parse_string(member.first, true))
            return false;
        skip_space();
        if (pos >= text.size() || text[pos] != ':')
            return fail("expected ':' after \"" + member.first + "\"");
        ++pos;
        if (!parse_value(member.second, depth + 1))
            return false;
        int next = after_item('}');
        if (next != 0) {
            out.members.bits_ = close_items(*members_, first, depth);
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
    const size_t first = elements_->size();
    for (;;) {
        if (!parse_value(elements_->emplace(), depth + 1))
            return false;
        int next = after_item(']');
        if (next != 0) {
            out.array.bits_ = close_items(*elements_, first, depth);
            return next > 0 || fail("expected ',' or ']'");
        }
    }
}

bool JsonParser::parse_string(JsonString& out, bool key)
{
    ++pos;
    const size_t n = text.size();
    const char* const data = text.data();
    size_t start = pos;
    size_t p = plain_string_end(data, pos, n);
    std::string_view bytes;
    if (p < n && data[p] == '"') {
        bytes = text.substr(start, p - start); // no escapes: straight from the text
        pos = p + 1;
    } else {
        // Decoded into a buffer kept from string to string, which keeps room for the
        // longest escape's bytes (4) past every run copied into it.
        size_t used = p - start;
        if (unescaped_.size() < used + 64)
            unescaped_.resize(std::max(unescaped_.size() * 2, used + 64));
        std::memcpy(unescaped_.data(), data + start, used);
        pos = p;
        for (;;) {
            if (pos >= n)
                return fail("string not closed");
            char c = data[pos];
            if (c == '"') {
                ++pos;
                break;
            }
            if (c == '\n')
                return fail("line break inside a string");
            ++pos; // the backslash
            char* end = parse_escape(unescaped_.data() + used);
            if (end == nullptr)
                return false;
            used = size_t(end - unescaped_.data());
            // A run longer than the room grows the buffer piece by piece.
            for (;;) {
                if (unescaped_.size() < used + 32)
                    unescaped_.resize(std::max(unescaped_.size() * 2, used + 64));
                const size_t piece_end = std::min(n, pos + (unescaped_.size() - used - 20));
                end = copy_plain_run(data, &pos, piece_end, unescaped_.data() + used);
                used = size_t(end - unescaped_.data());
                if (pos < piece_end || pos == n)
                    break;
            }
        }
        bytes = std::string_view(unescaped_.data(), used);
    }
    if (bytes.empty())
        return true;
    // Keys repeat from record to record: a short one already in the arena is shared.
    uintptr_t* seen = nullptr;
    if (key && bytes.size() <= 32) {
        uint32_t hash = 2166136261u;
        for (char c : bytes)
            hash = (hash ^ uint8_t(c)) * 16777619u;
        seen = &keys_[hash % (sizeof keys_ / sizeof keys_[0])];
        if (*seen != 0 && json_detail::block_size(*seen) == bytes.size() &&
            std::memcmp(json_detail::block_items<char>(*seen), bytes.data(), bytes.size()) == 0) {
            out.bits_ = *seen;
            return true;
        }
    }
    out.bits_ = json_detail::arena_block<char>(*arena_, bytes.size());
    char* to = json_detail::items_of<char>(out.bits_);
    std::memcpy(to, bytes.data(), bytes.size());
    to[bytes.size()] = 0;
    if (seen != nullptr)
        *seen = out.bits_;
    return true;
}

void JsonParser::finish(Json& out)
{
    // A top value that is a string alone takes its own copy: the arena goes with the parser.
    if (arena_ != nullptr && !out.string.empty())
        out.string = JsonString(out.string.view());
}

// Called with pos just after a backslash; writes the escape's one to four bytes at out and
// returns their end, or null after recording the error.
char* JsonParser::parse_escape(char* out)
{
    if (pos >= text.size()) {
        fail("string not closed");
        return nullptr;
    }
    char e = text[pos++];
    switch (e) {
    case '"':
    case '/':
    case '\\': *out = e; return out + 1;
    case 'b': *out = '\b'; return out + 1;
    case 'f': *out = '\f'; return out + 1;
    case 'n': *out = '\n'; return out + 1;
    case 'r': *out = '\r'; return out + 1;
    case 't': *out = '\t'; return out + 1;
    case 'u': break;
    default: {
        std::string message = "unknown escape \\";
        message += e;
        fail(message);
        return nullptr;
    }
    }
    int unit = read_hex4(text, pos);
    if (unit < 0) {
        fail("bad \\u escape");
        return nullptr;
    }
    pos += 4;
    if (unit >= 0xD800 && unit <= 0xDBFF && text.size() - pos >= 2 && text[pos] == '\\' && text[pos + 1] == 'u') {
        int low = read_hex4(text, pos + 2);
        if (low < 0xDC00 || low > 0xDFFF) {
            fail("bad surrogate pair");
            return nullptr;
        }
        pos += 6;
        return append_utf8(out, 0x10000 + (uint32_t(unit) - 0xD800) * 0x400 + (uint32_t(low) - 0xDC00));
    }
    // a lone surrogate keeps its own value in the three-byte form
    return append_utf8(out, uint32_t(unit));
}

bool json_parse(std::string_view text, Json& out, std::string& error)
{
    out = Json();
    JsonParser parser;
    parser.text = text;
    parser.open_stacks();
    if (text.size() > 2 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0)
        parser.pos = 3;
    bool ok = parser.parse_value(out, 0);
    parser.finish(out);
    if (ok) {
        parser.skip_space();
        if (parser.pos != text.size())
            ok = parser.fail("extra text after the end");
    }
    if (!ok)
        error = parser.error;
    return ok;
}
