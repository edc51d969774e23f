#include "port/confine/confine.h"

#include <seccomp.h>
#include <sys/mman.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

// The sanitizers' runtimes reserve terabytes of address space for their shadow memory,
// which a limit on the address space would refuse; their builds exist to run the tests.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VORL_CONFINE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VORL_CONFINE_SANITIZED 1
#endif
#endif

namespace {

// Argument n of a call equals value.
scmp_arg_cmp arg_is(unsigned n, uint64_t value) { return scmp_arg_cmp {n, SCMP_CMP_EQ, value, 0}; }

// Argument n of a call has none of the bits.
scmp_arg_cmp arg_lacks(unsigned n, uint64_t bits) { return scmp_arg_cmp {n, SCMP_CMP_MASKED_EQ, bits, 0}; }

bool limit(int resource, uint64_t soft, uint64_t hard, std::string& why)
{
    const rlimit r {soft, hard};
    if (setrlimit(resource, &r) == 0)
        return true;
    why = "setrlimit(" + std::to_string(resource) + "): " + std::strerror(errno);
    return false;
}

bool install_filter()
{
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (!ctx)
        return false;
    int failed = 0;
    auto allow = [&](int call, std::initializer_list<scmp_arg_cmp> args = {}) {
        failed |= seccomp_rule_add_array(ctx, SCMP_ACT_ALLOW, call, (unsigned)args.size(), args.begin()) != 0;
    };
    allow(SCMP_SYS(read), {arg_is(0, STDIN_FILENO)});
    allow(SCMP_SYS(write), {arg_is(0, STDOUT_FILENO)});
    allow(SCMP_SYS(write), {arg_is(0, STDERR_FILENO)});
    allow(SCMP_SYS(writev), {arg_is(0, STDERR_FILENO)}); // the C library's last words on a broken heap
    // Memory, never executable: no bytes the child was handed can become code.
    allow(SCMP_SYS(mmap), {arg_lacks(2, PROT_EXEC)});
    allow(SCMP_SYS(mprotect), {arg_lacks(2, PROT_EXEC)});
    allow(SCMP_SYS(munmap));
    allow(SCMP_SYS(mremap));
    allow(SCMP_SYS(brk));
    allow(SCMP_SYS(madvise));
    // The C library's qsort (a Vorbis file's codebooks, a font's glyphs) asks how much
    // memory the machine has before it picks its way of sorting.
    allow(SCMP_SYS(sysinfo));
    allow(SCMP_SYS(exit));
    allow(SCMP_SYS(exit_group));
#ifdef VORL_CONFINE_SANITIZED
    // A sanitizer's report of a fault in the child names the process and its thread
    // and ends it by a signal to itself; what it cannot open (its symbolizer, the maps)
    // it does without, since the filter refuses it instead of ending the process.
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(open), 0) != 0;
    failed |= seccomp_rule_add(ctx, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(openat), 0) != 0;
    allow(SCMP_SYS(ioctl), {arg_is(0, STDERR_FILENO), arg_is(1, TCGETS)}); // colours or not
    allow(SCMP_SYS(getpid));
    allow(SCMP_SYS(gettid));
    allow(SCMP_SYS(sched_yield));
    allow(SCMP_SYS(rt_sigprocmask));
    allow(SCMP_SYS(rt_sigaction));
    allow(SCMP_SYS(sigaltstack));
    allow(SCMP_SYS(prctl));
    allow(SCMP_SYS(futex));
#endif
    // Every thread of the process, the sanitizers' own among them.
    failed |= seccomp_attr_set(ctx, SCMP_FLTATR_CTL_TSYNC, 1) != 0;
    if (!failed)
        failed = seccomp_load(ctx) != 0;
    seccomp_release(ctx);
    return !failed;
}

} // namespace

bool confine_enter(uint64_t cpu_seconds, uint64_t address_space, std::string& why)
{
    close_range(STDERR_FILENO + 1, ~0u, 0);
    bool ok = limit(RLIMIT_CPU, cpu_seconds, cpu_seconds + 1, why) && limit(RLIMIT_CORE, 0, 0, why) &&
        limit(RLIMIT_NOFILE, 3, 3, why);
#ifndef VORL_CONFINE_SANITIZED
    ok = ok && limit(RLIMIT_AS, address_space, address_space, why);
#else
    (void)address_space;
#endif
    if (ok && !install_filter()) {
        why = "the seccomp filter could not be installed";
        ok = false;
    }
    return ok;
}
