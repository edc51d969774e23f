#include "port/launcher/tar_meter.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr size_t kBlock = 512;
// A pax header or long name longer than this is no subtitle pack's.
constexpr uint64_t kPaxMax = 64 << 10;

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

bool all_zero(const unsigned char* b)
{
    return std::all_of(b, b + kBlock, [](unsigned char c) { return c == 0; });
}

// The "size" a pax header's records give (-1: none), or -2 when the records are not
// "LENGTH KEY=VALUE\n" each.
int64_t pax_size(const std::string& records)
{
    int64_t size = -1;
    size_t at = 0;
    while (at < records.size()) {
        if (records[at] == '\0')
            break; // the padding after the last record
        size_t length = 0, i = at;
        for (; i < records.size() && records[i] >= '0' && records[i] <= '9' && length < records.size(); i++)
            length = length * 10 + size_t(records[i] - '0');
        if (i == at || i >= records.size() || records[i] != ' ' || length <= i - at ||
            length > records.size() - at || records[at + length - 1] != '\n')
            return -2;
        const std::string record = records.substr(i + 1, at + length - 1 - (i + 1));
        const size_t eq = record.find('=');
        if (eq == std::string::npos)
            return -2;
        if (record.compare(0, eq, "size") == 0 && eq == 4) {
            const std::string value = record.substr(eq + 1);
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return -2;
            size = std::stoll(value);
        }
        at += length;
    }
    return size;
}

} // namespace

bool TarMeter::stop(Stop why)
{
    if (stopped_ == Stop::kNone)
        stopped_ = why;
    return false;
}

bool TarMeter::feed(const char* data, size_t size)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    while (size > 0 && stopped_ == Stop::kNone) {
        // Data no one reads here passes without being copied.
        if (skip_ > 0 && !collect_ && extension_blocks_ == 0 && have_ == 0) {
            const uint64_t n = std::min<uint64_t>(skip_, size);
            skip_ -= n;
            p += n;
            size -= size_t(n);
            continue;
        }
        const size_t n = std::min(kBlock - have_, size);
        std::memcpy(part_ + have_, p, n);
        have_ += n;
        p += n;
        size -= n;
        if (have_ == kBlock) {
            have_ = 0;
            block(part_);
        }
    }
    return stopped_ == Stop::kNone;
}

bool TarMeter::block(const unsigned char* b)
{
    // An old GNU sparse header's map continues in blocks of its own before the data.
    if (extension_blocks_ > 0) {
        extension_blocks_ = b[504] ? 1 : 0;
        return true;
    }
    if (skip_ > 0) {
        skip_ -= kBlock;
        if (!collect_)
            return true;
        pax_.append(reinterpret_cast<const char*>(b), kBlock);
        if (skip_ == 0) {
            collect_ = false;
            pax_size_ = pax_size(pax_);
            if (pax_size_ == -2 || (global_ && pax_size_ != -1))
                return stop(Stop::kUnreadable);
        }
        return true;
    }
    return header(b);
}

bool TarMeter::header(const unsigned char* b)
{
    if (all_zero(b))
        return true;
    const int64_t stored = number(b + 148, 8);
    int64_t size = number(b + 124, 12);
    if (stored < 0 || size < 0 || !checksum_fits(b, stored))
        return stop(Stop::kUnreadable);
    const char type = char(b[156]);
    const auto padded = [](int64_t n) { return (uint64_t(n) + kBlock - 1) / kBlock * kBlock; };
    switch (type) {
    case 'x':
    case 'g':
        // Read for the size they give the next member; a global size is not followed.
        if (uint64_t(size) > kPaxMax)
            return stop(Stop::kUnreadable);
        pax_.clear();
        collect_ = size > 0;
        global_ = type == 'g';
        skip_ = padded(size);
        return true;
    case 'L':
    case 'K':
        // A long name, written nowhere, but held whole by tar: no name is that long.
        if (uint64_t(size) > kPaxMax)
            return stop(Stop::kUnreadable);
        skip_ = padded(size);
        return true;
    default:
        break;
    }
    if (pax_size_ >= 0)
        size = pax_size_;
    pax_size_ = -1;
    switch (type) {
    case '0':
    case '\0':
    case '7':
        skip_ = padded(size);
        break;
    case 'S':
        skip_ = padded(size);
        extension_blocks_ = b[482] ? 1 : 0;
        break;
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
        // Entries without data: tars differ in what a size here means, so there is none.
        if (size != 0)
            return stop(Stop::kUnreadable);
        break;
    default:
        return stop(Stop::kUnreadable);
    }
    entries_ += 1;
    bytes_ += pack_entry_cost(uint64_t(size));
    if (entries_ > bounds_.entries || bytes_ > bounds_.bytes)
        return stop(Stop::kPastBounds);
    return true;
}
