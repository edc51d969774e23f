// Another thread's scheduling state, from /proc: a test that must catch a thread asleep in
// a wait (on a lock the test holds, say) looks for it there.
#pragma once

#include <dirent.h>
#include <sys/syscall.h>

#include <fstream>
#include <string>

namespace vorl_test {

// The /proc folder of the thread of that name, empty for none. A name ending in '*' stands
// for every name it begins ("SDLAudioP*": SDL numbers its audio threads).
inline std::string task_named(const std::string& name)
{
    const bool prefix = !name.empty() && name.back() == '*';
    const std::string stem = prefix ? name.substr(0, name.size() - 1) : name;
    DIR* dir = opendir("/proc/self/task");
    if (!dir)
        return "";
    std::string found;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string task = std::string("/proc/self/task/") + e->d_name;
        std::ifstream comm(task + "/comm");
        std::string text;
        std::getline(comm, text);
        if (prefix ? text.compare(0, stem.size(), stem) == 0 : text == name)
            found = task;
    }
    closedir(dir);
    return found;
}

// The state letter of the thread of that name ('S' asleep, 'R' running), 0 for none.
inline char thread_state(const std::string& name)
{
    const std::string task = task_named(name);
    if (task.empty())
        return 0;
    // "pid (comm) S ...": the name may hold blanks, the state follows the last ')'.
    std::ifstream stat(task + "/stat");
    std::string line;
    std::getline(stat, line);
    const size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() ? line[close + 2] : 0;
}

// True while the thread of that name is asleep in a futex wait: on a mutex or a condition
// variable, as opposed to a timed sleep or a read.
inline bool thread_waits_on_futex(const std::string& name)
{
    const std::string task = task_named(name);
    if (task.empty() || thread_state(name) != 'S')
        return false;
    std::ifstream call(task + "/syscall");
    long number = -1;
    return (call >> number) && number == SYS_futex;
}

// Nanoseconds the thread of that name has spent on a processor, -1 for no such thread.
inline long long thread_cpu_ns(const std::string& name)
{
    const std::string task = task_named(name);
    if (task.empty())
        return -1;
    std::ifstream schedstat(task + "/schedstat");
    long long ns = -1;
    schedstat >> ns;
    return ns;
}

} // namespace vorl_test
