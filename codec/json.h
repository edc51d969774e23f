// JSON reader for the mods' hand-written data files.
//
// Accepts RFC 8259 JSON plus line comments ("//" to the end of the line), trailing commas
// in arrays and objects, hexadecimal integers ("0x1F", "-0x10") and a leading UTF-8
// byte-order mark. Numbers are read as by strtod in the C locale, so a few more forms that
// start with a digit or '-' get through (007, 1., -inf). Strings are passed through as
// bytes, unchecked. Every value remembers the line it starts on; the first error is
// reported as "line N: <problem>". Nothing here throws for bad input or prints anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct Json {
    enum Type : int32_t { Null = 0, Boolean = 1, Number = 2, String = 3, Array = 4, Object = 5 };

    int32_t type = Null;
    uint8_t boolean = 0;
    double number = 0;
    std::string string;
    std::vector<Json> array;
    // Members in file order; a key that occurs twice gives two members.
    std::vector<std::pair<std::string, Json>> members;
    int32_t line = 0;

    // Defined below the class: the members vector holds Json inside a pair, whose
    // destructor check needs Json complete first.
    Json();
    Json(const Json&);
    Json(Json&&) noexcept;
    Json& operator=(const Json&);
    Json& operator=(Json&&) noexcept;
    ~Json();

    // True for a number that is a whole value inside the signed 64-bit range: finite,
    // without a fraction, at least -2^63 and below 2^63. Only then may it be converted
    // to an integer; infinities, NaN and huge values from the file are never whole.
    bool is_whole() const;
    // The number as a 64-bit integer when is_whole(); otherwise false and *out untouched.
    bool to_int64(int64_t* out) const;

    // The first member named key, or null.
    const Json* find(std::string_view key) const;
};

inline Json::Json() = default;
inline Json::Json(const Json&) = default;
inline Json::Json(Json&&) noexcept = default;
inline Json& Json::operator=(const Json&) = default;
inline Json& Json::operator=(Json&&) noexcept = default;
inline Json::~Json() = default;

// The state of one parse.
struct JsonParser {
    std::string_view text; // not owned
    size_t pos = 0;
    int32_t line = 1;
    std::string error;

    bool parse_value(Json& out, int depth);
    // Called with pos on the opening quote; appends the decoded bytes to out.
    bool parse_string(std::string& out);
    // Records "line N: message" unless an error is already recorded; returns false.
    bool fail(std::string_view message);

    void skip_space();

private:
    // Elements and members are collected here, one vector per depth, then moved into a
    // vector of exactly their number: the scratch keeps its room from one container to the
    // next, so a file of many small records costs no regrowth.
    std::vector<std::vector<Json>> element_scratch_;
    std::vector<std::vector<std::pair<std::string, Json>>> member_scratch_;

    bool parse_number(Json& out);
    bool parse_object(Json& out, int depth);
    bool parse_array(Json& out, int depth);
    bool parse_escape(std::string& out);
    int after_item(char close);
};

// Parses the whole file. On success fills out and returns true, leaving error alone; on
// failure returns false with the message in error, and out is to be discarded.
bool json_parse(std::string_view text, Json& out, std::string& error);
