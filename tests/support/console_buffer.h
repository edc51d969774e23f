// Buffers a test hands the game's registered functions, in console memory. The test
// builds stop any run in which a registered function is handed memory of another kind: a
// script hooking the function is shown its pointers and writes through them, so whatever
// the game hands it lies in console memory, and the tests hand what the game would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "game/registry/arena.h"
#include "game/registry/arena_stack.h"

namespace vorl_test {

// The top of console RAM below the game's own stack there: an end for the buffers of a
// test whose game heap fills the arena's upper half.
inline constexpr uint32_t kBelowTheGameStack = kArenaStackTop - kArenaStackBytes;

// Buffers taken downwards from an end in console memory, the arena's end unless the test
// names another (one below a heap it set up there, say). The first buffer ends where
// console memory does: a read past it runs into the pages after the arena and faults, as
// a read past a buffer of the test's own would be caught. The bytes stay until the test
// overwrites them; a later ConsoleBuffers takes the same bytes again.
class ConsoleBuffers {
public:
    explicit ConsoleBuffers(uint32_t end = kArenaConsoleBase + kArenaSize) : top_(end - kArenaConsoleBase) {}

    // count zeroed items of T.
    template <typename T = uint8_t> T* take(size_t count)
    {
        const size_t bytes = sizeof(T) * count;
        if (bytes > top_)
            std::abort(); // more than console memory holds: the test is wrong
        top_ = (top_ - bytes) & ~(alignof(T) - 1);
        std::memset(g_arena + top_, 0, bytes);
        return reinterpret_cast<T*>(g_arena + top_);
    }
    // A copy of count items.
    template <typename T> T* copy(const T* items, size_t count)
    {
        T* out = take<T>(count);
        if (count != 0)
            std::memcpy(out, items, sizeof(T) * count);
        return out;
    }
    template <typename T> T* copy(const std::vector<T>& items) { return copy(items.data(), items.size()); }
    template <typename T> T* copy(std::initializer_list<T> items) { return copy(items.begin(), items.size()); }
    // One item holding value.
    template <typename T> T& item(const T& value) { return *copy(&value, 1); }
    // A copy of the text with its terminating zero.
    char* text(const std::string& s) { return copy(s.c_str(), s.size() + 1); }

    // The console address of a buffer taken here.
    static uint32_t address(const void* p) { return arena_console_address(static_cast<const uint8_t*>(p)); }

private:
    size_t top_;
};

} // namespace vorl_test
