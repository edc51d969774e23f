// Host copies walked by the field tables the registry generates (host_fields.tsv): each
// byte mods name lies in one element, and there in a field or in the padding between two.
#include "port/mods/common/host_pointers.h"

#include <algorithm>
#include <cstring>

#include "game/registry/arena.h"
#include "game/registry/host_fields.h"
#include "game/registry/variable_registry.h"

namespace {

const HostCopyLayout& layout_of(int variable) { return g_host_copy_layouts[variable]; }

uint8_t* host_base(int variable) { return static_cast<uint8_t*>(g_game_variables[variable].host); }

// A run of bytes of one element that one field holds (or no field: padding), from an
// offset inside the element up to end.
struct Segment {
    const HostField* field; // null for padding
    size_t end;
};

Segment segment_at(const HostCopyLayout& l, size_t at)
{
    const HostField* fields_end = l.fields + l.field_count;
    const HostField* after =
        std::upper_bound(l.fields, fields_end, at, [](size_t value, const HostField& f) { return value < f.offset; });
    const size_t gap_end = after == fields_end ? l.view_stride : after->offset;
    if (after != l.fields) {
        const HostField* f = after - 1;
        if (at < size_t {f->offset} + f->size)
            return {f, size_t {f->offset} + f->size};
    }
    return {nullptr, gap_end};
}

// Calls visit(host element, field or null, offset in the element, byte count) for each
// run of the bytes [offset, offset + length) of what mods see, in order; stops when visit
// returns false.
template <typename Visit> void walk(int variable, size_t offset, size_t length, Visit visit)
{
    const HostCopyLayout& l = layout_of(variable);
    while (length > 0) {
        const size_t element = offset / l.view_stride;
        const size_t at = offset % l.view_stride;
        const Segment s = segment_at(l, at);
        const size_t n = std::min(length, s.end - at);
        if (!visit(element, s.field, at, n))
            return;
        offset += n;
        length -= n;
    }
}

// A host pointer as mods read it: the console address of a byte of console memory, else 0.
uint32_t console_form(const uint8_t* field)
{
    uintptr_t p;
    std::memcpy(&p, field, sizeof p);
    return arena_has_word(p) ? arena_console_address(reinterpret_cast<const uint8_t*>(p)) : 0;
}

std::string place_of(int variable, size_t element, const HostField* field)
{
    std::string place = g_game_variables[variable].name;
    if (layout_of(variable).count > 1)
        place += "[" + std::to_string(element) + "]";
    if (field != nullptr && field->name[0] != '\0')
        place += std::string(".") + field->name;
    return place;
}

} // namespace

size_t host_copy_size(int variable) { return layout_of(variable).size; }

void host_copy_read(int variable, size_t offset, size_t length, uint8_t* out)
{
    const HostCopyLayout& l = layout_of(variable);
    walk(variable, offset, length, [&](size_t element, const HostField* f, size_t at, size_t n) {
        const uint8_t* host = host_base(variable) + element * l.host_stride;
        if (f == nullptr) {
            std::memset(out, 0, n);
        } else if (f->kind == HostFieldKind::kPointer) {
            uint8_t word[sizeof(uintptr_t)] = {};
            const uint32_t address = console_form(host + f->offset);
            std::memcpy(word, &address, sizeof address); // little-endian, as console memory
            std::memcpy(out, word + (at - f->offset), n);
        } else {
            std::memcpy(out, host + at, n);
        }
        out += n;
        return true;
    });
}

HostCopyRefusal host_copy_refusal(int variable, size_t offset, size_t length)
{
    HostCopyRefusal refusal;
    walk(variable, offset, length, [&](size_t element, const HostField* f, size_t, size_t) {
        if (f != nullptr && f->kind == HostFieldKind::kData)
            return true;
        if (f == nullptr)
            refusal.kind = HostCopyRefusal::kPadding;
        else
            refusal.kind = f->kind == HostFieldKind::kPointer ? HostCopyRefusal::kPointer : HostCopyRefusal::kTrusted;
        refusal.place = place_of(variable, element, f);
        return false;
    });
    return refusal;
}

void host_copy_write(int variable, size_t offset, const uint8_t* data, size_t length)
{
    const HostCopyLayout& l = layout_of(variable);
    walk(variable, offset, length, [&](size_t element, const HostField* f, size_t at, size_t n) {
        if (f != nullptr && f->kind == HostFieldKind::kData)
            std::memcpy(host_base(variable) + element * l.host_stride + at, data, n);
        data += n;
        return true;
    });
}

uint8_t* host_copy_byte(int variable, size_t offset)
{
    const HostCopyLayout& l = layout_of(variable);
    return host_base(variable) + offset / l.view_stride * l.host_stride + offset % l.view_stride;
}

size_t host_copy_host_room(int variable, size_t offset)
{
    const HostCopyLayout& l = layout_of(variable);
    const size_t end = size_t {l.size} / l.view_stride * l.host_stride + l.size % l.view_stride;
    return end - static_cast<size_t>(host_copy_byte(variable, offset) - host_base(variable));
}

bool host_copy_offset(int variable, const uint8_t* host, size_t* offset)
{
    const HostCopyLayout& l = layout_of(variable);
    const uint8_t* base = host_base(variable);
    if (l.size == 0 || host < base || static_cast<size_t>(host - base) >= size_t {l.count} * l.host_stride)
        return false;
    const auto h = static_cast<size_t>(host - base);
    const size_t at = h % l.host_stride;
    const size_t seen = h / l.host_stride * l.view_stride + at;
    if (at >= l.view_stride || seen >= l.size)
        return false;
    *offset = seen;
    return true;
}
