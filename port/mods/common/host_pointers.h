#pragma once

// The host copies of game variables as mods see them. The host keeps some game variables
// in records of its own: their pointer fields are addresses of the host process, and some
// of their sizes, counts and heads are what host code indexes and copies by. A mod reads
// such a copy field by field, a pointer as the console address it points at (or 0, so no
// host address ever reaches a script), and writes only its plain data fields (a script
// gets a Lua error, a data file a problem). Offsets are as mods see the copy: a table of
// pointers has the console's 4-byte entries; a record has the host's layout.

#include <cstddef>
#include <cstdint>
#include <string>

// Bytes of the variable's host copy mods see; 0 for a variable in console memory.
size_t host_copy_size(int variable);

// Reads bytes [offset, offset + length) of the copy, which must lie inside what mods see:
// data and trusted fields as they are, pointers in their console form, the bytes between
// fields as 0.
void host_copy_read(int variable, size_t offset, size_t length, uint8_t* out);

// Why mods can't write bytes [offset, offset + length) of the copy.
struct HostCopyRefusal {
    enum Kind { kNone, kPointer, kTrusted, kPadding } kind = kNone;
    std::string place; // the first such byte's field, as "g_ot[1].length"
};
HostCopyRefusal host_copy_refusal(int variable, size_t offset, size_t length);

// Writes the bytes into the copy; every one must lie in a data field (no refusal).
void host_copy_write(int variable, size_t offset, const uint8_t* data, size_t length);

// The host byte behind byte offset of what mods see, and from there to the end of the
// host bytes behind all of it.
uint8_t* host_copy_byte(int variable, size_t offset);
size_t host_copy_host_room(int variable, size_t offset);

// Where mods see a host byte of the copy: false for a byte outside what they see (past
// its end, or the upper half of a pointer in a table of pointers).
bool host_copy_offset(int variable, const uint8_t* host, size_t* offset);
