#include "port/launcher/tar_reader.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlock = 512;
// A pax header longer than this is no subtitle pack's.
constexpr uint64_t kPaxMax = 64 << 10;
// Nor is a name longer than the system's longest path.
constexpr uint64_t kNameMax = 4096;

// The checksum as tar accepts it: the bytes summed with the checksum field taken as
// blanks, unsigned or (as old tars made it) signed.
bool checksum_fits(const unsigned char* b, int64_t stored)
{
    int64_t unsigned_sum = 0, signed_sum = 0;
    for (size_t i = 0; i < kBlock; i++) {
        const bool field = i >= 148 && i < 156;
        unsigned_sum += field ? ' ' : b[i];
        signed_sum += field ? ' ' : static_cast<signed char>(b[i]);
    }
    return stored == unsigned_sum || stored == signed_sum;
}

// A numeric field: octal digits between blanks and NULs, or GNU's base-256 form (the top
// bit of the first byte set). -1 for anything else, or a value past 2^62.
int64_t number(const unsigned char* field, size_t size)
{
    int64_t value = 0;
    if (field[0] & 0x80) {
        if (field[0] != 0x80)
            return -1;
        for (size_t i = 1; i < size; i++) {
            if (value >> 54)
                return -1;
            value = (value << 8) | field[i];
        }
        return value;
    }
    size_t i = 0;
    while (i < size && field[i] == ' ')
        i++;
    for (; i < size && field[i] >= '0' && field[i] <= '7'; i++) {
        if (value >> 59)
            return -1;
        value = value * 8 + (field[i] - '0');
    }
    for (; i < size; i++)
        if (field[i] != ' ' && field[i] != '\0')
            return -1;
    return value;
}

std::string field_text(const unsigned char* field, size_t size)
{
    const auto* text = reinterpret_cast<const char*>(field);
    return std::string(text, strnlen(text, size));
}

bool all_zero(const unsigned char* b)
{
    return std::all_of(b, b + kBlock, [](unsigned char c) { return c == 0; });
}

uint64_t padding(uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

struct PaxRecords {
    bool readable = true;
    std::string path;
    int64_t size = -1;
    bool sparse = false;
};

// The records "LENGTH KEY=VALUE\n" of a pax header: the path and size they give the next
// member, and whether they describe a sparse file.
PaxRecords pax_records(const std::string& records)
{
    PaxRecords pax;
    const PaxRecords unreadable {false, {}, -1, false};
    size_t at = 0;
    while (at < records.size() && records[at] != '\0') {
        size_t length = 0, i = at;
        for (; i < records.size() && records[i] >= '0' && records[i] <= '9' && length < records.size(); i++)
            length = length * 10 + size_t(records[i] - '0');
        if (i == at || i >= records.size() || records[i] != ' ' || length <= i - at ||
            length > records.size() - at || records[at + length - 1] != '\n')
            return unreadable;
        const std::string record = records.substr(i + 1, at + length - 1 - (i + 1));
        const size_t eq = record.find('=');
        if (eq == std::string::npos)
            return unreadable;
        const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
        if (key == "path") {
            pax.path = value;
        } else if (key == "size") {
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return unreadable;
            pax.size = std::stoll(value);
        } else if (key.rfind("GNU.sparse.", 0) == 0) {
            pax.sparse = true;
        }
        at += length;
    }
    return pax;
}

} // namespace

void TarReader::stop(Stop why)
{
    if (stopped_ == Stop::kNone)
        stopped_ = why;
}

bool TarReader::finished() const
{
    return stopped_ == Stop::kNone &&
        (ended_ || (have_ == 0 && data_left_ == 0 && pad_left_ == 0 && !sparse_map_ && long_name_.empty() &&
                    pax_path_.empty() && pax_size_ < 0 && !pax_sparse_));
}

bool TarReader::feed(const char* bytes, size_t size)
{
    while (size > 0 && stopped_ == Stop::kNone && !ended_) {
        if (data_left_ > 0 || pad_left_ > 0) {
            const bool data = data_left_ > 0;
            const size_t n = size_t(std::min<uint64_t>(data ? data_left_ : pad_left_, size));
            if (data && into_ == Into::kCaller)
                data_(bytes, n);
            else if (data && into_ == Into::kText)
                text_.append(bytes, n);
            (data ? data_left_ : pad_left_) -= n;
            bytes += n;
            size -= n;
            if (data_left_ == 0 && pad_left_ == 0 && into_ == Into::kText)
                text_done();
            continue;
        }
        const size_t n = std::min(kBlock - have_, size);
        std::memcpy(part_ + have_, bytes, n);
        have_ += n;
        bytes += n;
        size -= n;
        if (have_ == kBlock) {
            have_ = 0;
            block(part_);
        }
    }
    return stopped_ == Stop::kNone;
}

void TarReader::start_data(uint64_t size, Into into)
{
    into_ = into;
    data_left_ = size;
    pad_left_ = padding(size);
    if (size == 0 && into == Into::kText)
        text_done();
}

void TarReader::block(const unsigned char* b)
{
    // An old sparse header's map goes on in blocks of its own before the data.
    if (sparse_map_) {
        sparse_map_ = b[504] != 0;
        if (!sparse_map_)
            start_data(sparse_data_, Into::kNothing);
        return;
    }
    // Tar stops at the first block of zeros: whatever follows is not unpacked.
    if (all_zero(b)) {
        ended_ = true;
        return;
    }
    header(b);
}

void TarReader::header(const unsigned char* b)
{
    const int64_t stored = number(b + 148, 8);
    const int64_t size = number(b + 124, 12);
    if (stored < 0 || size < 0 || !checksum_fits(b, stored))
        return stop(Stop::kUnreadable);
    const char type = char(b[156]);
    switch (type) {
    case 'x':
    case 'g':
    case 'L':
    case 'K':
        // Read whole for what they say of the next member (a long link name for nothing).
        if (uint64_t(size) > (type == 'L' || type == 'K' ? kNameMax : kPaxMax))
            return stop(Stop::kUnreadable);
        text_.clear();
        text_kind_ = type;
        return start_data(uint64_t(size), Into::kText);
    default:
        return member(b, type, size);
    }
}

void TarReader::text_done()
{
    into_ = Into::kNothing;
    if (text_kind_ == 'L') {
        long_name_ = text_.substr(0, strnlen(text_.c_str(), text_.size()));
        return;
    }
    if (text_kind_ != 'x' && text_kind_ != 'g')
        return;
    const PaxRecords pax = pax_records(text_);
    // A size, name or sparse map for every member after it is none a pack's archive needs.
    if (!pax.readable || (text_kind_ == 'g' && (pax.size >= 0 || !pax.path.empty() || pax.sparse)))
        return stop(Stop::kUnreadable);
    if (text_kind_ == 'x') {
        pax_path_ = pax.path;
        pax_size_ = pax.size;
        pax_sparse_ = pax.sparse;
    }
}

void TarReader::member(const unsigned char* b, char type, int64_t header_size)
{
    TarMember m {};
    const bool posix = std::memcmp(b + 257, "ustar\0", 6) == 0;
    const std::string plain = posix && b[345] ? field_text(b + 345, 155) + "/" + field_text(b, 100) : field_text(b, 100);
    m.name = !pax_path_.empty() ? pax_path_ : !long_name_.empty() ? long_name_ : plain;
    m.size = uint64_t(pax_size_ >= 0 ? pax_size_ : header_size);
    m.sparse = pax_sparse_ || type == 'S';
    long_name_.clear();
    pax_path_.clear();
    pax_size_ = -1;
    pax_sparse_ = false;
    switch (type) {
    case '0':
    case '\0':
    case '7':
    case 'S':
        // Old tars marked a folder by the slash at the end of its name alone.
        m.kind = !m.name.empty() && m.name.back() == '/' ? TarMember::kFolder : TarMember::kFile;
        break;
    case '5': m.kind = TarMember::kFolder; break;
    case '1':
    case '2': m.kind = TarMember::kLink; break;
    default: m.kind = TarMember::kOther; break;
    }
    // Entries without data: tars differ in what a size here means, so there is none.
    if ((type == '5' || (type >= '1' && type <= '6')) && m.size != 0)
        return stop(Stop::kUnreadable);
    const Answer answer = member_(m);
    if (answer == Answer::kStop)
        return stop(Stop::kAsked);
    const Into into = answer == Answer::kTake ? Into::kCaller : Into::kNothing;
    if (type == 'S' && b[482]) {
        sparse_map_ = true;
        sparse_data_ = m.size;
        return;
    }
    start_data(m.size, into);
}
