// A fuzz target's input, read a byte at a time. Past its end it reads as zeros, or, for a
// target that builds a whole run from any input however short, it wraps around: each
// pass over the bytes adds one more to them, so a short input goes on giving new values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vorl_test {

enum class FuzzInputEnd { kZeros, kWraps };

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size, FuzzInputEnd end) : data_(data), size_(size), end_(end) {}

    // Whether bytes of the input itself are left.
    bool more() const { return at_ < size_; }

    uint8_t byte()
    {
        if (size_ == 0)
            return 0;
        if (end_ == FuzzInputEnd::kZeros)
            return at_ < size_ ? data_[at_++] : 0;
        const size_t i = at_++;
        // The count of passes starts at the last byte of each: the first pass ends a step early.
        return static_cast<uint8_t>(data_[i % size_] + (i + 1) / size_);
    }

    // Four bytes, the first one highest.
    uint32_t word()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v = v << 8 | byte();
        return v;
    }

private:
    const uint8_t* data_;
    size_t size_;
    FuzzInputEnd end_;
    size_t at_ = 0;
};

} // namespace vorl_test
