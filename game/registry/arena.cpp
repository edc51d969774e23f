#include "game/registry/arena.h"

#include <sys/mman.h>

#if defined(__SANITIZE_ADDRESS__)
#define VORL_ARENA_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORL_ARENA_ASAN 1
#endif
#endif
#ifdef VORL_ARENA_ASAN
#include <sanitizer/asan_interface.h>
#endif

// Static storage, zero before main runs, that game code reaches with direct addressing.
// The arena is followed by a guard region whose pages fault on any access: a write that
// runs past the arena's end (a length from data, a pointer a hook handed over) stops the
// program with the signal report instead of overwriting host memory. The layout is fixed
// in assembly because the compiler may place separate variables in any order; the guard
// takes address space only.
#define VORL_ARENA_STR(x) #x
#define VORL_ARENA_XSTR(x) VORL_ARENA_STR(x)
#define VORL_ARENA_GUARD 0x100000
asm(".pushsection .bss.vorl_arena,\"aw\",@nobits\n"
    ".balign 4096\n"
    ".globl g_arena\n"
    ".type g_arena, @object\n"
    ".size g_arena, " VORL_ARENA_XSTR(
        0x400000) "\n"
                  "g_arena:\n"
                  ".skip " VORL_ARENA_XSTR(0x400000) "\n"
                                                     ".globl vorl_arena_guard\n"
                                                     ".type vorl_arena_guard, @object\n"
                                                     ".size vorl_arena_guard, " VORL_ARENA_XSTR(
                                                         VORL_ARENA_GUARD) "\n"
                                                                           "vorl_arena_guard:\n"
                                                                           ".skip " VORL_ARENA_XSTR(
                                                                               VORL_ARENA_GUARD) "\n"
                                                                                                 ".popsection\n");

static_assert(kArenaSize == 0x400000 && kArenaGuardSize == VORL_ARENA_GUARD,
              "the assembly above spells the arena's and the guard's sizes");

extern "C" uint8_t vorl_arena_guard[];

namespace {

// Before any other initialiser: nothing may have written past the arena yet.
__attribute__((constructor(101))) void protect_arena_guard()
{
#ifdef VORL_ARENA_ASAN
    // The leak checker reads every global section at exit and would fault on pages
    // without access; under AddressSanitizer the guard is poisoned instead, which stops
    // the program with its report just the same.
    ASAN_POISON_MEMORY_REGION(vorl_arena_guard, kArenaGuardSize);
#else
    ::mprotect(vorl_arena_guard, kArenaGuardSize, PROT_NONE);
#endif
}

} // namespace

void arena_guard_after(const void* end, unsigned char (&guard)[kArenaPageSize])
{
#ifdef VORL_ARENA_ASAN
    // Up to the guard too: the bytes that pad the copy to its pages belong to no one.
    const auto* from = static_cast<const unsigned char*>(end);
    ASAN_POISON_MEMORY_REGION(from, static_cast<size_t>(guard + kArenaPageSize - from));
#else
    (void)end;
    ::mprotect(guard, kArenaPageSize, PROT_NONE);
#endif
}
