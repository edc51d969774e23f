#pragma once

// What memory a game function uses at each of its pointers, so that no pointer a script
// hands over (an argument of vorl.call or of a hook's original, or what a hook returns)
// names less memory than the function or its caller uses there.

#include <cstdint>
#include <string>

// The host pointer of a script's value at place k of the function (its argument k counted
// from 1, or its result for 0), whose argument words are known: false, with the reason,
// when the value names no memory or less than the function uses there.
bool script_pointer_for(int function_index, int place, int64_t value, const uint64_t* words, uint64_t* host,
                        std::string& why);
