// Waiting on another thread's state: a test looks at the state itself, again and again,
// until it holds or a limit far beyond any normal wait has passed. Never a fixed sleep: a
// thread that isn't there yet would leave the case untested, or a slow machine fail it.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace vorl_test {

// A loaded machine running the sanitizer builds may keep a thread from a processor for
// seconds: the limit only ends a test whose state never comes.
inline constexpr std::chrono::milliseconds kWaitLimit {30000};

// True once `done` holds; false when the limit passed first.
inline bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit)
{
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace vorl_test
