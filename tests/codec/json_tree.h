// The canonical text of a Json tree that json_oracle.py writes for Python's trees.
#pragma once

#include <cstdio>
#include <string>

#include "codec/json.h"

// Writes a tree as text by recursion, a type mark before each value, so that two trees can be
// compared as strings. An object with key a holding the array 1, true gives {s61;[d1t]}.
inline std::string json_canonical(const Json& v)
{
    static const char* hex = "0123456789abcdef";
    auto str = [](const std::string& s) {
        std::string out = "s";
        // Unsigned, so a byte of 0x80 or more cannot give a negative index.
        for (unsigned char c : s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + ";";
    };
    switch (v.type) {
    case Json::Null: return "n";
    case Json::Boolean: return v.boolean ? "t" : "f";
    case Json::Number: {
        char buf[64];
        // Seventeen significant digits tell any two different finite doubles apart.
        std::snprintf(buf, sizeof buf, "d%.17g", v.number);
        return buf;
    }
    case Json::String: return str(v.string);
    case Json::Array: {
        std::string out = "[";
        for (const Json& e : v.array)
            out += json_canonical(e);
        return out + "]";
    }
    default: {
        std::string out = "{";
        for (const auto& [k, e] : v.members)
            out += str(k) + json_canonical(e);
        return out + "}";
    }
    }
}
