/*
 * Checks a directory record's lengths before filling the caller's struct, whose name points into
 * the sector data and lives only as long as it.
 */
#include "base/iso_record.h"

#include "base/byte_order.h"

namespace {

constexpr size_t kHeaderSize = 33;

} // namespace

bool base_iso_record(const uint8_t* data, size_t size, size_t offset, IsoRecord* record)
{
    if (offset >= size)
        return false;
    const uint8_t* p = data + offset;
    const size_t length = p[0];
    // The subtraction can't wrap, since offset is below size here. A length of 34 leaves room for
    // a one-byte name.
    if (length < kHeaderSize + 1 || length > size - offset)
        return false;
    const size_t name_length = p[32];
    if (kHeaderSize + name_length > length)
        return false;
    record->length = uint32_t(length);
    record->extent = base_read_le32(p + 2);
    record->size = base_read_le32(p + 10);
    record->flags = p[25];
    record->name = p + kHeaderSize;
    record->name_length = uint32_t(name_length);
    return true;
}
