// Reading a tar stream member by member, in any of the forms GNU tar writes (ustar, GNU
// long names and old sparse members, pax headers): each member's name, kind and size are
// handed to the caller, who says whether it wants the data. Nothing is written here; the
// caller decides what, of all that, may reach the disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct TarMember {
    std::string name; // as the archive gives it: a pax path, a GNU long name or ustar's
    enum Kind {
        kFile,
        kFolder,
        kLink, // a symbolic or hard link
        kOther, // a FIFO, a device, or a kind tar writes as nothing we keep
    } kind;
    bool sparse; // a file stored as data runs with holes between (GNU's old form or pax's)
    uint64_t size; // the bytes of data that follow it in the archive
};

class TarReader {
public:
    enum class Answer { kTake, kSkip, kStop };
    // `member` sees each member's header and answers whether `data` is to see its data;
    // kStop ends the stream. `data` sees the taken data in order, exactly `size` bytes.
    TarReader(std::function<Answer(const TarMember&)> member, std::function<void(const char*, size_t)> data)
        : member_(std::move(member)), data_(std::move(data))
    {
    }
    // Takes the next bytes of the stream; false once it stopped (then it stays false).
    bool feed(const char* bytes, size_t size);
    // True when the stream ended between members (at the end blocks or without them).
    bool finished() const;

    enum class Stop {
        kNone,
        kAsked, // the caller answered kStop
        kUnreadable, // a header that is damaged or that no subtitle pack's archive holds
    };
    Stop stopped() const { return stopped_; }

private:
    enum class Into { kNothing, kCaller, kText };
    void block(const unsigned char* b);
    void header(const unsigned char* b);
    void member(const unsigned char* b, char type, int64_t size);
    void text_done();
    void start_data(uint64_t size, Into into);
    void stop(Stop why);

    std::function<Answer(const TarMember&)> member_;
    std::function<void(const char*, size_t)> data_;
    unsigned char part_[512] {};
    size_t have_ = 0;
    uint64_t data_left_ = 0, pad_left_ = 0;
    Into into_ = Into::kNothing;
    char text_kind_ = 0; // the header whose data is being read as text ('x', 'g', 'L', 'K')
    std::string text_;
    bool sparse_map_ = false; // an old sparse header's map goes on in blocks of its own
    uint64_t sparse_data_ = 0; // ... before this much data
    // What the headers before a member said of it.
    std::string long_name_, pax_path_;
    int64_t pax_size_ = -1;
    bool pax_sparse_ = false;
    bool ended_ = false;
    Stop stopped_ = Stop::kNone;
};
