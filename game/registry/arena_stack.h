#pragma once

// Locals the game hands a registered function by pointer (a text it renders, a number it
// fills in). On the console they lived on its stack, in its RAM; here they live on a stack
// at the top of console RAM, where the console kept its own, so that whatever the function
// writes through them (a mod's hook among its callers, a script's `original` called again
// with other counts) stays inside console memory, and a script shown the pointer is shown
// a console address. Each thread that runs game code takes a stack of its own; a frame
// gives its bytes back when it ends.

#include <cstddef>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t kArenaStackTop = 0x80200000u; // the end of console RAM
inline constexpr uint32_t kArenaStackBytes = 0x4000u;
inline constexpr uint32_t kArenaStackThreadBytes = 0x800u;

// Takes bytes of the calling thread's stack, zeroed and 8-aligned; a stack that runs out
// stops the program (the game's locals are a few dozen bytes).
void* arena_stack_take(size_t bytes);
// Bytes the calling thread's stack has left: a script's call into game code asks first,
// so that running out is the script's error, not the end of the program.
size_t arena_stack_room();
// The calling thread's stack top, and giving back everything taken since it was read.
void* arena_stack_mark();
void arena_stack_release(void* mark);

// A frame of the stack: what it takes is given back when it goes out of scope.
class ArenaFrame {
public:
    ArenaFrame() : mark_(arena_stack_mark()) {}
    ~ArenaFrame() { arena_stack_release(mark_); }
    ArenaFrame(const ArenaFrame&) = delete;
    ArenaFrame& operator=(const ArenaFrame&) = delete;

    // count zeroed items of T in console memory.
    template <typename T> T* take(size_t count = 1) { return static_cast<T*>(arena_stack_take(sizeof(T) * count)); }
    // A copy of the zero-terminated text, with room for bytes in all (at least its length
    // and the zero).
    char* text(const char* s, size_t room = 0)
    {
        const size_t length = std::strlen(s);
        char* out = take<char>(room > length ? room : length + 1);
        std::memcpy(out, s, length);
        return out;
    }

private:
    void* mark_;
};
