#pragma once

#include <cstdint>

#include "game/registry/function_registry.h"

// What memory each game function uses behind the pointers a script may hand it (the
// pointer-uses column of its table), indexed like the function registry. A pointer place
// with no use here takes no script pointer.

enum class PointerUseKind : uint8_t {
    kFixed, // bytes
    kArgument, // the argument size_arg times bytes
    kText, // a zero-terminated text, with bytes of room after its end
    kConsole, // console memory only, at least bytes: the function stops at its end
    kUnused, // never read or written
    kVlcCodes, // a movie frame's code count (s32), then three bytes per code
    kVlcOut, // the run-level words decoded from the codes at argument size_arg
};

struct PointerUse {
    int place; // argument from 1, 0 for the result
    PointerUseKind kind;
    uint32_t bytes;
    int size_arg; // the argument, from 1, that gives the count
    uint32_t align; // what the address must be a multiple of: the alignment of what is read there
};

struct FunctionPointerUses {
    const PointerUse* uses;
    int count;
};

extern const FunctionPointerUses g_pointer_uses[kGameFunctionCount];

// What a result is (the result column of the function table): what a pointer result
// names, or the numbers an integer result its callers count by may be.
enum class ResultKind : uint8_t {
    kNone, // the function returns no pointer
    kHeap, // a block of the game heap in use, or null
    kRange, // (an integer result) a whole number from low to high
};

struct ResultUse {
    ResultKind kind;
    int size_arg; // the argument, from 1, whose count of bytes the block holds at least; 0 for none
    int size_at; // the pointer argument, from 1, through which the s32 count of the bytes the caller reads is written; 0 for none
    int64_t low, high; // of a range
};

extern const ResultUse g_result_uses[kGameFunctionCount];
