// JSON reader for the mods' hand-written data files.
//
// Accepts RFC 8259 JSON plus line comments ("//" to the end of the line), hexadecimal
// integers ("0x1F", "-0x10") and a leading UTF-8 byte-order mark; a comma after the last
// item of an array or object is an error, as everywhere else. Numbers are read as by
// strtod in the C locale, so a few more forms that start with a digit or '-' get through
// (007, 1., -inf). Strings are passed through as bytes, unchecked. Every value remembers the line it starts on; the first error is
// reported as "line N: <problem>". Nothing here throws for bad input or prints anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json;
struct JsonParser;

// The storage behind a parsed document: its strings, arrays and members live in blocks of
// one arena per document, which the document's top value owns and frees at once. Values
// built or copied outside a parse own their blocks one by one. A block starts with its
// size; `bits` is the block's address, with bit 0 set when this view owns it.
namespace json_detail {
struct Arena;
template <typename T> class Stack;
void release(uintptr_t bits, int kind);
uintptr_t copy_block(uintptr_t bits, int kind);
inline uint32_t block_size(uintptr_t bits)
{
    return bits == 0 ? 0 : *reinterpret_cast<const uint32_t*>(bits & ~uintptr_t(1));
}
template <typename T> const T* block_items(uintptr_t bits)
{
    return reinterpret_cast<const T*>((bits & ~uintptr_t(1)) + (alignof(T) > 4 ? 8 : 4));
}

// A view of a block, read like the standard container it stands for.
template <typename T, int kKind> class Block {
public:
    Block() = default;
    Block(const Block& o) : bits_(copy_block(o.bits_, kKind)) {}
    Block(Block&& o) noexcept : bits_(std::exchange(o.bits_, 0)) {}
    Block& operator=(Block o) noexcept
    {
        std::swap(bits_, o.bits_);
        return *this;
    }
    ~Block()
    {
        if (bits_ & 1)
            release(bits_, kKind);
    }

    size_t size() const { return block_size(bits_); }
    bool empty() const { return bits_ == 0; }
    const T* data() const { return bits_ == 0 ? nullptr : block_items<T>(bits_); }
    const T* begin() const { return data(); }
    const T* end() const { return data() + size(); }
    const T& operator[](size_t i) const { return data()[i]; }
    const T& front() const { return data()[0]; }
    const T& back() const { return data()[size() - 1]; }
    const T& at(size_t i) const; // throws std::out_of_range past the end, as vector::at does

protected:
    friend struct ::JsonParser;
    uintptr_t bits_ = 0;
};
} // namespace json_detail

// The bytes of a string value or a member key, always followed by a NUL.
class JsonString : public json_detail::Block<char, 0> {
public:
    JsonString() = default;
    JsonString(std::string_view text) { assign(text); }
    JsonString& operator=(std::string_view text)
    {
        assign(text);
        return *this;
    }
    JsonString& operator=(const std::string& text) { return *this = std::string_view(text); }
    JsonString& operator=(const char* text) { return *this = std::string_view(text); }

    const char* c_str() const { return bits_ == 0 ? "" : json_detail::block_items<char>(bits_); }
    const char* data() const { return c_str(); }
    const char* begin() const { return c_str(); }
    const char* end() const { return c_str() + size(); }
    std::string_view view() const { return {c_str(), size()}; }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(view()); }

    friend bool operator==(const JsonString& a, std::string_view b) { return a.view() == b; }
    friend bool operator==(const JsonString& a, const JsonString& b) { return a.view() == b.view(); }
    friend std::string operator+(const std::string& a, const JsonString& b) { return a + std::string(b.view()); }
    friend std::string operator+(std::string&& a, const JsonString& b) { return std::move(a.append(b.view())); }
    friend std::string operator+(const JsonString& a, const std::string& b) { return std::string(a.view()) + b; }
    friend std::string operator+(const char* a, const JsonString& b) { return a + std::string(b.view()); }
    friend std::string operator+(const JsonString& a, const char* b) { return std::string(a.view()) + b; }

private:
    void assign(std::string_view text);
};
std::ostream& operator<<(std::ostream& out, const JsonString& s);

using JsonMember = std::pair<JsonString, Json>;
using JsonArray = json_detail::Block<Json, 1>;
using JsonMembers = json_detail::Block<JsonMember, 2>;

struct Json {
    enum Type : int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int32_t type = Null;
    uint8_t boolean = 0;
    double number = 0;
    JsonString string;
    JsonArray array;
    // Members in file order; a key that occurs twice gives two members.
    JsonMembers members;
    int32_t line = 0;

    // True for a number that is a whole value inside the signed 64-bit range: finite,
    // without a fraction, at least -2^63 and below 2^63. Only then may it be converted
    // to an integer; infinities, NaN and huge values from the file are never whole.
    bool is_whole() const;
    // The number as a 64-bit integer when is_whole(); otherwise false and *out untouched.
    bool to_int64(int64_t* out) const;

    // The first member named key, or null.
    const Json* find(std::string_view key) const;
};

// The state of one parse. Open containers collect their items on two stacks shared by all
// depths; a closing container moves its own items off the top into an arena block of
// exactly their number.
struct JsonParser {
    std::string_view text; // not owned
    size_t pos = 0;
    int32_t line = 1;
    std::string error;

    JsonParser();
    ~JsonParser();
    JsonParser(const JsonParser&) = delete;
    JsonParser& operator=(const JsonParser&) = delete;

    bool parse_value(Json& out, int depth);
    // Called with pos on the opening quote. A key may share the bytes of an equal one.
    bool parse_string(JsonString& out, bool key = false);
    // Records "line N: message" unless an error is already recorded; returns false.
    bool fail(std::string_view message);

    void skip_space();

    // Sets up the item stacks for the text; before the first parse_value.
    void open_stacks();
    // After the parse: a top value that is no container takes what it needs from the
    // arena, which goes with the parser.
    void finish(Json& out);

private:
    json_detail::Arena* arena_;
    json_detail::Stack<Json>* elements_ = nullptr;
    json_detail::Stack<JsonMember>* members_ = nullptr;
    std::string unescaped_; // a string with escapes, while it is decoded; used as raw room
    uintptr_t keys_[256] = {}; // the last arena key of each hash

    bool parse_number(Json& out);
    bool parse_object(Json& out, int depth);
    bool parse_array(Json& out, int depth);
    char* parse_escape(char* out);
    int after_item(char close);
    template <typename T> uintptr_t close_items(json_detail::Stack<T>& stack, size_t first, int depth);
};

// Parses the whole file. On success fills out and returns true, leaving error alone; on
// failure returns false with the message in error, and out is to be discarded.
bool json_parse(std::string_view text, Json& out, std::string& error);
