// memory.json: raw byte patches into a game variable by name or at a console address.
// Every patch is judged whole before a byte of it is written, and is written only inside
// console RAM or into the plain data fields of its variable's host copy.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "game/registry/variable_registry.h"
#include "port/mods/data/data_files_target.h"
#include "port/mods/common/console_address.h"
#include "port/mods/common/host_pointers.h"

namespace {

// The largest "offset" a patch may give, the last byte of the arena counted from its start.
// Holding offsets to this range also keeps the later sums of offset and data size from wrapping in
// 64 bits.
constexpr int64_t kOffsetMax = kArenaSize - 1;

// Where a patch goes.
struct Place {
    uint32_t address = 0;
    const GameVariableRecord* variable = nullptr; // null for an address
};

// An address member: a whole number, or a C integer literal, naming console RAM as every
// mod names it; kept as its 0x80 view.
bool address_of(const Json* value, uint32_t* out)
{
    // Held as 64 bits so that a full unsigned 32-bit address such as 0xA0000000 stays positive.
    int64_t address = 0;
    if (value == nullptr)
        return false;
    if (value->type == Json::String) {
        // strtoull sets errno only on failure, so an old ERANGE has to be cleared first. Base 0
        // takes the C prefixes: "0x10" is 16 and "010" is 8. A text of "-1" wraps to the largest
        // 64-bit value and falls to the 32-bit limit below.
        errno = 0;
        char* end = nullptr;
        const unsigned long long read = std::strtoull(value->string.c_str(), &end, 0);
        if (end == value->string.c_str() || errno == ERANGE || read > 0xFFFFFFFFull)
            return false;
        address = static_cast<int64_t>(read);
    } else if (!data_whole(*value, 0, 0xFFFFFFFF, &address)) {
        return false;
    }
    uint32_t offset = 0;
    // Folds the accepted views onto one RAM offset, to which the console base is added again:
    // 0xA0012340 and 0x00012340 both come out as 0x80012340.
    if (!console_ram_offset(uint64_t(address), 1, &offset))
        return false;
    *out = kArenaConsoleBase + offset;
    return true;
}

// Finds the start of a patch, before its offset is added. A string "symbol" wins over "address",
// and an unknown name ends the patch instead of falling back to the address. An empty result means
// the problem has already been reported.
std::optional<Place> place_of(const Json& patch, Report& report)
{
    const Json* symbol = patch.find("symbol");
    Place place;
    if (symbol != nullptr && symbol->type == Json::String) {
        place.variable = game_variable_named(symbol->string);
        if (place.variable == nullptr) {
            report_problem(report, symbol->line, "no game variable named " + symbol->string);
            return std::nullopt;
        }
        place.address = place.variable->address;
        return place;
    }
    if (!address_of(patch.find("address"), &place.address)) {
        report_problem(report, patch.line,
                       "a patch needs \"symbol\" (a game variable) or \"address\" (0x80000000 to 0x803FFFFF, or the "
                       "same in the 0x00000000 or 0xA0000000 view)");
        return std::nullopt;
    }
    return place;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Joins hex digits in pairs, high digit first, so "1F" becomes 0x1F. Blanks may stand anywhere,
// even inside a pair. On false, out may already hold some bytes, so the caller must drop it.
bool hex_bytes(const std::string& text, std::vector<uint8_t>& out)
{
    // The first digit of an unfinished pair, or -1 between pairs.
    int high = -1;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        const int d = hex_digit(c);
        if (d < 0)
            return false;
        if (high < 0) {
            high = d;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    // An odd number of digits leaves one waiting: "00 1" fails, while an empty text passes with no
    // bytes.
    return high < 0;
}

struct ValueType {
    const char* name;
    int width;
    // Signed 64-bit limits hold both the u32 maximum and the s32 minimum, so one comparison serves
    // all six types.
    int64_t low, high;
};

// The LL on the s32 minimum matters: a plain 0x80000000 is an unsigned int, and negating it would
// give the same positive number again.
constexpr ValueType kTypes[] = {
    {"u8", 1, 0, 0xFF},           {"s8", 1, -0x80, 0x7F},           {"u16", 2, 0, 0xFFFF},
    {"s16", 2, -0x8000, 0x7FFF}, {"u32", 4, 0, 0xFFFFFFFF}, {"s32", 4, -0x80000000LL, 0x7FFFFFFF},
};

const ValueType* type_named(const std::string& name)
{
    for (const ValueType& t : kTypes)
        if (name == t.name)
            return &t;
    return nullptr;
}

// A value outside its type's range is still written as its low bytes (a u16 of -1 is
// FF FF, as a mod author often means it); the note says so, so a slip shows in the check
// instead of as a wrapped number in the game.
void note_out_of_range(const Json& values, const ValueType& type, const std::vector<int64_t>& taken, Report& report)
{
    size_t outside = 0;
    size_t first = 0;
    for (size_t i = 0; i < taken.size(); i++) {
        if (taken[i] >= type.low && taken[i] <= type.high)
            continue;
        // Only the first misfit is remembered for the message; the others are just counted.
        if (outside++ == 0)
            first = i;
    }
    if (outside == 0)
        return;
    const Json& value = values.type == Json::Array ? values.array[first] : values;
    uint64_t low_bytes = static_cast<uint64_t>(taken[first]);
    // Keeps the bytes that were really written: 300 as a u8 is 0x12C, masked with 0xFF to 0x2C.
    // The width test avoids a shift by 64, which is undefined.
    if (type.width < 8)
        low_bytes &= (uint64_t {1} << (8 * type.width)) - 1;
    char written[24];
    std::snprintf(written, sizeof written, "0x%0*llX", 2 * type.width, static_cast<unsigned long long>(low_bytes));
    std::string text = std::to_string(taken[first]) + " doesn't fit " + type.name + " (" + std::to_string(type.low) +
        " to " + std::to_string(type.high) + "); written as " + written;
    if (outside > 1)
        text += ", and " + std::to_string(outside - 1) + " more value" + (outside > 2 ? "s" : "") + " like it";
    report_note(report, value.line, text);
}

// Turns one number or an array of numbers into little-endian bytes appended to out. An empty array
// is valid and gives no bytes. A bad element fails the whole patch, though the bytes of earlier
// elements stay in out.
bool typed_values(const Json& type, const Json& values, std::vector<uint8_t>& out, Report& report)
{
    const ValueType* value_type = type_named(type.string);
    if (value_type == nullptr) {
        report_problem(report, type.line, "\"type\" is u8, s8, u16, s16, u32 or s32");
        return false;
    }
    const int width = value_type->width;
    std::vector<int64_t> taken;
    const bool many = values.type == Json::Array;
    const size_t count = many ? values.array.size() : 1;
    for (size_t i = 0; i < count; i++) {
        const Json& value = many ? values.array[i] : values;
        int64_t v = 0;
        if (value.type != Json::Number || !value.to_int64(&v)) {
            report_problem(report, value.line, "values are numbers");
            return false;
        }
        // Lowest byte first: a u16 of 0x1234 gives 34 12. The unsigned cast makes a negative value
        // shift as two's complement, so an s16 of -2 gives FE FF.
        for (int b = 0; b < width; b++)
            out.push_back(static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b)));
        taken.push_back(v);
    }
    note_out_of_range(values, *value_type, taken, report);
    return true;
}

// Picks the first usable form in the order "bytes", "string", "type" with "values". A member of
// the wrong JSON type is passed over, but malformed hex or a bad value ends the patch without
// trying the next form.
bool data_of(const Json& patch, std::vector<uint8_t>& out, Report& report)
{
    const Json* bytes = patch.find("bytes");
    const Json* string = patch.find("string");
    const Json* type = patch.find("type");
    const Json* values = patch.find("values");
    if (bytes != nullptr && bytes->type == Json::String) {
        if (hex_bytes(bytes->string, out))
            return true;
        report_problem(report, bytes->line, "\"bytes\" is hex, e.g. \"00 1F A0\"");
        return false;
    }
    if (string != nullptr && string->type == Json::String) {
        out.assign(string->string.begin(), string->string.end());
        // The terminator is part of the patch, so "AB" writes 41 42 00 and needs three bytes of
        // room.
        out.push_back(0);
        return true;
    }
    if (type != nullptr && values != nullptr && type->type == Json::String)
        return typed_values(*type, *values, out, report);
    report_problem(report, patch.line, "a patch needs \"bytes\", \"string\", or \"type\" with \"values\"");
    return false;
}

// A variable's size; of a host copy, what mods see of it.
uint64_t variable_size(const GameVariableRecord& v)
{
    // The host copy is found by the record's index, taken from its distance to the table start. So
    // v must refer to the element inside g_game_variables, not to a copy of it.
    return v.host != nullptr ? host_copy_size(static_cast<int>(&v - g_game_variables)) : v.size;
}

// What mods can't write in a host copy, as a problem of the patch.
std::string refusal_text(const GameVariableRecord& v, const HostCopyRefusal& refusal)
{
    switch (refusal.kind) {
    case HostCopyRefusal::kPointer:
        return std::string("the game keeps host pointers in ") + v.name + "; mods can't write them";
    case HostCopyRefusal::kTrusted: return "the game relies on " + refusal.place + "; mods can't write it";
    default: return refusal.place + " has padding there; mods can't write it";
    }
}

// Writes into a variable that lives in host memory. The range is checked first, then the fields it
// touches, and one refusal drops the whole patch: 4 bytes at offset 6 of an 8-byte copy write
// nothing, not the first two.
void write_host_copy(Target& target, const Json& patch, const GameVariableRecord& v, uint64_t offset,
                     const std::vector<uint8_t>& data, Report& report)
{
    const int variable = static_cast<int>(&v - g_game_variables);
    const size_t size = host_copy_size(variable);
    if (offset + data.size() > size) {
        report_problem(report, patch.line,
                       std::string("the game keeps ") + v.name + " in " + std::to_string(size) +
                           " bytes of its own; nothing written past them");
        return;
    }
    const HostCopyRefusal refusal = host_copy_refusal(variable, static_cast<size_t>(offset), data.size());
    if (refusal.kind != HostCopyRefusal::kNone) {
        report_problem(report, patch.line, refusal_text(v, refusal));
        return;
    }
    // The checks above also run when nothing is to be applied, so a dry check reports the same
    // problems.
    if (target.apply)
        host_copy_write(variable, static_cast<size_t>(offset), data.data(), data.size());
}

void write_console(Target& target, const Json& patch, uint32_t start, const std::vector<uint8_t>& data, Report& report)
{
    // The whole range is asked for at once, so a patch that runs out of memory is refused before
    // its first byte is copied.
    uint8_t* at = target_memory(target, start, data.size());
    if (at == nullptr) {
        report_problem(report, patch.line, "outside the game's memory");
        return;
    }
    // An empty vector may hand out a null pointer, which memcpy must not get even for a size of
    // zero.
    if (!data.empty())
        std::memcpy(at, data.data(), data.size());
}

// Works out place, offset and data in that order and stops at the first problem, so nothing is
// written until all three are known.
void apply_patch(Target& target, const Json& patch, Report& report)
{
    const std::optional<Place> place = place_of(patch, report);
    if (!place)
        return;
    int64_t offset = 0;
    if (const Json* o = patch.find("offset"); o != nullptr && !data_whole(*o, 0, kOffsetMax, &offset)) {
        report_problem(report, o->line, "\"offset\" is a byte count");
        return;
    }
    std::vector<uint8_t> data;
    if (!data_of(patch, data, report))
        return;
    const GameVariableRecord* v = place->variable;
    const uint64_t size = v == nullptr ? 0 : variable_size(*v);
    // Only a note: in console RAM the write still goes ahead into whatever follows the variable. A
    // host copy is held to its end by write_host_copy. A size of 0 skips the test.
    if (size != 0 && uint64_t(offset) + data.size() > size)
        report_note(report, patch.line,
                    std::string("writes past the end of ") + v->name + " (" + std::to_string(size) + " bytes)");
    // A variable with a host copy is patched there and its console address goes unused.
    if (v != nullptr && v->host != nullptr)
        write_host_copy(target, patch, *v, uint64_t(offset), data, report);
    else
        write_console(target, patch, place->address + static_cast<uint32_t>(offset), data, report);
}

} // namespace

void memory_file(Target& target, const Json& root, Report& report)
{
    const Json* patches = root.find("patches");
    if (patches == nullptr || patches->type != Json::Array) {
        report_problem(report, root.line, "expected {\"patches\": [ ... ]}");
        return;
    }
    // Patches run in file order, so a later one overwrites an earlier one where they overlap. A
    // rejected patch doesn't stop the rest.
    for (const Json& patch : patches->array)
        apply_patch(target, patch, report);
}
