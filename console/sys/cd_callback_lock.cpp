#include "console/sys/cd_callback_lock.h"

#include <mutex>

namespace {

// The vertical-blank thread's first tick is due at once and can race the main thread's
// first CD call; a function-local static is constructed exactly once either way.
std::recursive_mutex& callback_mutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}

// How deep the calling thread holds the mutex; only that thread reads or writes it.
thread_local int held_depth = 0;

} // namespace

void vorl_cd_lock_callbacks(void)
{
    callback_mutex().lock();
    held_depth++;
}

void vorl_cd_unlock_callbacks(void)
{
    held_depth--;
    callback_mutex().unlock();
}

int vorl_cd_callbacks_held(void) { return held_depth > 0; }
