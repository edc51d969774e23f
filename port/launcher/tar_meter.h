// Reading a tar stream as it passes to the system's tar, to bound what tar will write:
// entries of every kind and the bytes they take on disk, each entry counted as a block
// and its data rounded up to blocks, as pack_keep counts a pack. A header the meter does
// not understand as tar would stops the stream, so nothing tar reads escapes the count.
#pragma once

#include "port/packs/pack_keep.h"

#include <cstddef>
#include <cstdint>
#include <string>

class TarMeter {
public:
    explicit TarMeter(const PackBounds& bounds) : bounds_(bounds) {}
    // Takes the next bytes of the stream; false once the archive is past the bounds or
    // holds a header the meter can't follow (then it stays false).
    bool feed(const char* data, size_t size);
    enum class Stop {
        kNone,
        kPastBounds,
        kUnreadable, // a header tar might read otherwise than the meter
    };
    // Why the stream was stopped.
    Stop stopped() const { return stopped_; }

    uint64_t entries() const { return entries_; }
    uint64_t bytes() const { return bytes_; }

private:
    bool block(const unsigned char* b);
    bool header(const unsigned char* b);
    bool stop(Stop why);

    PackBounds bounds_;
    unsigned char part_[512] {};
    size_t have_ = 0;
    uint64_t skip_ = 0; // data blocks of the last header still to pass
    int extension_blocks_ = 0; // sparse map blocks still to come (old GNU sparse)
    bool collect_ = false; // the data being skipped is a pax header the meter reads
    bool global_ = false; // ... and one for the whole archive
    std::string pax_;
    int64_t pax_size_ = -1; // the size a pax header gave the next member
    uint64_t entries_ = 0, bytes_ = 0;
    Stop stopped_ = Stop::kNone;
};
