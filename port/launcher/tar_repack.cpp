/*
 * Rewrites a gzip-compressed tar archive as a plain ustar one holding only the members it accepts.
 * The inflated bytes go piece by piece through a TarReader, which calls back into the Repacker:
 * once with each member's header, then with the data of those it took. Headers, data and padding
 * gather in one buffer that is flushed to the output descriptor as it fills. A failed write is
 * remembered, so it also shows in the last step, which must run once the reader has finished.
 */
#include "port/launcher/tar_repack.h"

#include "base/beneath.h"
#include "base/fd_io.h"
#include "base/owned_file.h"
#include "codec/gzip.h"
#include "port/launcher/tar_reader.h"

#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>

namespace {

constexpr size_t kBlock = 512;
constexpr size_t kFlushAt = 1 << 20;
constexpr size_t kComponentMax = 255;

// The first `count` names with slashes between: of a, b, c and a count of 2, "a/b".
std::string joined(const std::deque<std::string>& parts, size_t count)
{
    std::string path;
    for (size_t i = 0; i < count; i++)
        path += (i ? "/" : "") + parts[i];
    return path;
}

// Where a ustar header splits the name between its prefix (155 bytes) and name (100)
// fields: 0 when it fits the name field alone, npos when it fits neither way.
size_t ustar_split(const std::string& path)
{
    if (path.size() <= 100)
        return 0;
    // The first slash that leaves at most 100 bytes after it wins: a 150-byte path with slashes at
    // 20 and 60 splits at 60, since 129 bytes follow the first and 89 the second.
    for (size_t slash = path.find('/'); slash != std::string::npos && slash <= 155; slash = path.find('/', slash + 1))
        if (path.size() - slash - 1 <= 100)
            return slash;
    // A single name of 120 bytes ends here, having no slash to split at, though the same name as a
    // folder with a short file below it would fit.
    return std::string::npos;
}

void octal(char* field, size_t size, uint64_t value)
{
    // Fills the field with size - 1 zero-padded digits and a NUL: 0755 in 8 bytes is "0000755".
    // The value must fit those digits, which for 12 bytes means less than 8 GiB.
    std::snprintf(field, size, "%0*llo", int(size - 1), static_cast<unsigned long long>(value));
}

// One ustar header; the name is known to fit (ustar_split).
std::string ustar_header(const std::string& path, bool folder, uint64_t size)
{
    char b[kBlock] {};
    const size_t split = ustar_split(path);
    if (split == 0) {
        std::memcpy(b, path.data(), path.size());
    } else {
        // The slash at the split is stored in neither field; a reader puts it back between them.
        std::memcpy(b + 345, path.data(), split);
        std::memcpy(b, path.data() + split + 1, path.size() - split - 1);
    }
    octal(b + 100, 8, folder ? 0755 : 0644);
    octal(b + 108, 8, 0);
    octal(b + 116, 8, 0);
    octal(b + 124, 12, size);
    octal(b + 136, 12, uint64_t(std::time(nullptr)));
    b[156] = folder ? '5' : '0';
    // The literal is in two pieces because "\000" would be read as a single NUL, losing the
    // version digits.
    std::memcpy(b + 257, "ustar\0" "00", 8);
    // The sum counts its own field as blanks, so they must be in place before the loop. The six
    // digits and NUL written afterwards leave the last blank standing.
    std::memset(b + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : b)
        sum += c;
    std::snprintf(b + 148, 8, "%06o", sum);
    return std::string(b, kBlock);
}

class Repacker {
public:
    Repacker(int out, const PackBounds& bounds, PackKeepReport& report)
        : out_(out), bounds_(bounds), report_(report), budget_(bounds, report)
    {
    }

    TarReader::Answer member(const TarMember& m)
    {
        // Nothing announces the end of a file's data, so its padding is written when the next
        // member arrives, or in finish().
        pad_();
        if (m.kind == TarMember::kFolder)
            return TarReader::Answer::kSkip; // made for the files it holds, if any
        const std::string why = refusal(m);
        if (!why.empty()) {
            budget_.pass(m.name, why);
            return TarReader::Answer::kSkip;
        }
        const std::deque<std::string> parts = vorl_path_names(m.name);
        // For a/b/c.srt this writes headers for a and then a/b, each only the first time it is
        // met, so a folder always precedes what it holds.
        for (size_t depth = 1; depth < parts.size(); depth++) {
            const std::string folder = joined(parts, depth);
            if (folders_.insert(folder).second && !(budget_.charge(0) && put(ustar_header(folder, true, 0))))
                return TarReader::Answer::kStop;
        }
        const std::string path = joined(parts, parts.size());
        // Charged before its header is buffered, so a file the budget refuses leaves no header
        // behind.
        if (!budget_.charge(m.size) || !put(ustar_header(path, false, m.size)))
            return TarReader::Answer::kStop;
        files_.insert(path);
        report_.kept += 1;
        // A 700-byte file fills 188 bytes of its second block, so 324 zeros are owed.
        pad_after_ = (kBlock - m.size % kBlock) % kBlock;
        return TarReader::Answer::kTake;
    }

    // The result can be dropped here: a failed flush stays in written_ok_ and makes finish()
    // false.
    void data(const char* bytes, size_t size) { put(std::string_view(bytes, size)); }

    // The end blocks, and everything written out.
    bool finish()
    {
        pad_();
        return put(std::string(2 * kBlock, '\0')) && flush();
    }

private:
    // Why the member is left out, or nothing when it is kept.
    std::string refusal(const TarMember& m) const
    {
        if (m.kind == TarMember::kLink)
            return "a link";
        if (m.kind != TarMember::kFile)
            return "not a regular file";
        if (m.sparse)
            return "a sparse file";
        if (m.name.empty() || m.name[0] == '/')
            return "a name outside the pack";
        // A pax name may hold a NUL, where the plain header tar reads would end it.
        if (m.name.find('\0') != std::string::npos)
            return "a name no file can have";
        const std::deque<std::string> parts = vorl_path_names(m.name);
        if (parts.empty())
            return "a name outside the pack";
        for (const std::string& part : parts) {
            if (part == "..")
                return "a name outside the pack";
            if (part.size() > kComponentMax)
                return "a name too long";
        }
        if (parts.size() > size_t(kPackMaxDepth))
            return "folders nested too deep";
        // The folders above it have headers of their own.
        for (size_t depth = 1; depth <= parts.size(); depth++)
            if (ustar_split(joined(parts, depth)) == std::string::npos)
                return "a name too long";
        if (m.size > bounds_.file)
            return pack_too_large_text(bounds_);
        // A kept file may be neither repeated nor used as a folder, so its path is looked for at
        // every depth. A folder may be shared by many files and clashes only with a file of that
        // very path.
        for (size_t depth = 1; depth <= parts.size(); depth++) {
            const std::string path = joined(parts, depth);
            if (files_.count(path) || (depth == parts.size() && folders_.count(path)))
                return "named twice";
        }
        return {};
    }

    void pad_()
    {
        put(std::string(pad_after_, '\0'));
        pad_after_ = 0;
    }

    bool put(std::string_view bytes)
    {
        buffer_.append(bytes);
        return buffer_.size() < kFlushAt || flush();
    }

    bool flush()
    {
        // After one failure nothing more is written, yet the buffer is still emptied so it can't
        // keep growing.
        written_ok_ = written_ok_ && write_full(out_, buffer_.data(), buffer_.size());
        buffer_.clear();
        return written_ok_;
    }

    int out_;
    const PackBounds& bounds_;
    PackKeepReport& report_;
    PackBudget budget_;
    std::set<std::string> files_, folders_;
    std::string buffer_;
    uint64_t pad_after_ = 0;
    bool written_ok_ = true;
};

// The archive's bytes, mapped for as long as it is read.
class Mapped {
public:
    explicit Mapped(const std::string& path)
    {
        const VorlFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        struct stat st {};
        // Any failure leaves data_ null, which is how the caller learns of it. An empty file
        // counts as one, as a mapping can't have length zero.
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
            return;
        void* data = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
        if (data == MAP_FAILED)
            return;
        data_ = static_cast<const uint8_t*>(data);
        size_ = uint64_t(st.st_size);
    }
    ~Mapped()
    {
        if (data_)
            ::munmap(const_cast<uint8_t*>(data_), size_t(size_));
    }
    // A copy would unmap the same pages twice.
    Mapped(const Mapped&) = delete;
    Mapped& operator=(const Mapped&) = delete;
    const uint8_t* data() const { return data_; }
    uint64_t size() const { return size_; }

private:
    const uint8_t* data_ = nullptr;
    uint64_t size_ = 0;
};

} // namespace

RepackEnd tar_repack(const std::string& archive, int out, uint64_t max_bytes, const PackBounds& bounds,
                     PackKeepReport& report)
{
    const Mapped bytes(archive);
    if (!bytes.data())
        return RepackEnd::kUnreadable;
    Repacker repacker(out, bounds, report);
    TarReader reader([&](const TarMember& m) { return repacker.member(m); },
                     [&](const char* data, size_t size) { repacker.data(data, size); });
    uint64_t inflated = 0;
    const bool whole = gzip_inflate(bytes.data(), bytes.size(), [&](const uint8_t* data, uint64_t size) {
        inflated += size;
        // The piece that crosses the limit is not fed. Once the reader has met the end block it
        // ignores further bytes but still returns true, so whatever follows goes on counting
        // towards max_bytes.
        return inflated <= max_bytes && reader.feed(reinterpret_cast<const char*>(data), size_t(size));
    });
    // Asked first, because a stop for the budget also leaves the reader unfinished and would
    // otherwise be reported as unreadable.
    if (report.over)
        return RepackEnd::kPastBounds;
    // The end blocks are written only after a complete read; on other outcomes `out` may already
    // hold part of an archive.
    if (!whole || !reader.finished() || !repacker.finish())
        return RepackEnd::kUnreadable;
    return RepackEnd::kWhole;
}
