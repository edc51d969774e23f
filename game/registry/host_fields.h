#pragma once

// The host copies of game variables as mods see them, generated from host_fields.tsv: which
// bytes are plain data, which hold what host code trusts, and where the host pointers are.

#include <cstddef>
#include <cstdint>

#include "game/registry/variable_registry.h"

enum class HostFieldKind : uint8_t {
    kData, // mods read and write it
    kTrusted, // a size, count, head or capacity: mods read it, never write it
    kPointer, // a host pointer: reads as its console address or 0, never written
};

// One field of an element. Offsets and sizes are as mods see the element; they are the
// host's too, except that a pointer always takes a host pointer's bytes in the copy.
struct HostField {
    const char* name;
    uint32_t offset;
    uint32_t size;
    HostFieldKind kind;
};

struct HostCopyLayout {
    uint32_t size; // bytes mods see: the console size, clipped to the copy
    uint32_t view_stride; // one element as mods see it
    uint32_t host_stride; // one element in the host copy
    uint32_t count; // elements in the copy
    const HostField* fields; // one element's, by offset
    uint32_t field_count;
};

// By variable registry index; all zero for a variable that lives in console memory.
extern const HostCopyLayout g_host_copy_layouts[kGameVariableCount];

// Whether fields, by offset, lie in order inside an element of that size without
// overlapping, leaving no gap an 8-byte field would fit in (a field left out of the table),
// each pointer a host pointer wide. A field of no bytes (the empty rest of a field that
// holds a record) is allowed.
constexpr bool host_fields_fit(const HostField* fields, size_t count, size_t element_size)
{
    size_t end = 0;
    for (size_t i = 0; i < count; i++) {
        if (fields[i].offset < end || fields[i].offset - end >= 8)
            return false;
        if (fields[i].kind == HostFieldKind::kPointer && fields[i].size != sizeof(void*))
            return false;
        end = fields[i].offset + size_t {fields[i].size};
    }
    return end <= element_size && element_size - end < 8;
}
