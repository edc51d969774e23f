// Open files that close themselves when their owner goes: a descriptor, and a stdio stream.
#pragma once

#include <cstdio>
#include <memory>

// A descriptor that closes itself.
class VorlFd {
public:
    explicit VorlFd(int fd = -1) : fd_(fd) {}
    VorlFd(VorlFd&& other) noexcept : fd_(other.release()) {}
    VorlFd& operator=(VorlFd&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    VorlFd(const VorlFd&) = delete;
    VorlFd& operator=(const VorlFd&) = delete;
    ~VorlFd() { reset(); }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    // Closes now and tells whether the close succeeded: a delayed write error shows up
    // there on some file systems. Nothing open counts as closed.
    bool close();

private:
    int fd_;
};

struct VorlFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
// A stdio stream that closes itself.
using VorlFile = std::unique_ptr<std::FILE, VorlFileCloser>;
