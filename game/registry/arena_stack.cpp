// The stacks of game locals at the top of console RAM: one piece per thread that runs game
// code, claimed on its first frame and free again when the thread ends.
#include "game/registry/arena_stack.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/log.h"
#include "game/registry/arena.h"

// The pieces must divide the area evenly and fit the 32 bits of pieces_taken; here 0x4000 / 0x800
// gives 8.
static_assert(kArenaStackBytes % kArenaStackThreadBytes == 0 && kArenaStackBytes / kArenaStackThreadBytes <= 32);

namespace {

constexpr int kPieces = kArenaStackBytes / kArenaStackThreadBytes;
// Bit n is set while a thread holds piece n.
std::atomic<uint32_t> pieces_taken {0};

[[noreturn]] void stack_fault(const char* why)
{
    vorl_log(LogLevel::kError, "vorl: the game's stack in console memory %s\n", why);
    ZazE_Log_Flush();
    std::abort();
}

struct ThreadStack {
    int piece = -1;
    uint8_t* top = nullptr; // the next byte down is free
    uint8_t* floor = nullptr;

    // Takes the lowest free piece. If another thread changes the mask first, the exchange fails
    // and reloads taken, and the search starts over.
    void claim()
    {
        uint32_t taken = pieces_taken.load();
        do {
            piece = 0;
            while (piece < kPieces && (taken & (1u << piece)) != 0)
                piece++;
            if (piece == kPieces)
                stack_fault("has no piece left for another thread");
        } while (!pieces_taken.compare_exchange_weak(taken, taken | (1u << piece)));
        // Pieces lie downwards from the top: piece 0 starts at 0x80200000, piece 1 at 0x801FF800.
        top = arena_at(kArenaStackTop - static_cast<uint32_t>(piece) * kArenaStackThreadBytes);
        floor = top - kArenaStackThreadBytes;
    }
    ~ThreadStack()
    {
        if (piece >= 0)
            pieces_taken.fetch_and(~(1u << piece));
    }
};

thread_local ThreadStack stack;

} // namespace

void* arena_stack_mark()
{
    if (stack.piece < 0)
        stack.claim();
    return stack.top;
}

// A thread without a piece is told a whole one's size, and asking claims nothing.
size_t arena_stack_room()
{
    return stack.piece < 0 ? kArenaStackThreadBytes : static_cast<size_t>(stack.top - stack.floor);
}

void* arena_stack_take(size_t bytes)
{
    if (stack.piece < 0)
        stack.claim();
    // Rounding up to a multiple of 8 keeps top aligned: 13 bytes take 16.
    const size_t rounded = (bytes + 7) & ~size_t {7};
    if (rounded > static_cast<size_t>(stack.top - stack.floor))
        stack_fault("ran out");
    stack.top -= rounded;
    std::memset(stack.top, 0, rounded);
    return stack.top;
}

void arena_stack_release(void* mark)
{
    auto* m = static_cast<uint8_t*>(mark);
    // The stack grows down, so a valid mark lies between the current top and the piece's upper
    // end. A mark below top means an outer frame was released before an inner one.
    if (m < stack.top || m > stack.floor + kArenaStackThreadBytes)
        stack_fault("was given back out of order");
    stack.top = m;
}
