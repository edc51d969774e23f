// Object identity: the address of the sorted game record, mixed with how often it was
// already sorted this frame, stamped on every packet the library allocates.
#include "console/gs/gs_internal.h"
#include "console/gs/identity.h"

namespace {

// The title's background alone sorts 2048 line records a frame. At most half the slots
// are claimed in a frame, so a lookup always ends at a free slot after a short probe: a
// full table made every further sort walk all of it. A record past the claimed ones is
// known by its address, which is what its first sorting would be known by anyway.
constexpr uint32_t kRepeatSlots = 2048;
constexpr uint32_t kRepeatClaims = kRepeatSlots / 2;
constexpr uint32_t kPacketEntries = 32768;

struct RepeatSlot {
    uint64_t address;
    uint32_t count;
    uint32_t frame;
};

struct PacketEntry {
    uint64_t address;
    uint64_t identity;
    uint32_t kind;
};

RepeatSlot s_repeat[kRepeatSlots];
uint32_t s_claims;
uint32_t s_claims_frame;
PacketEntry s_packets[kPacketEntries];
uint64_t s_identity;
uint32_t s_sequence;
uint32_t s_kind;

uint64_t address_of(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

PacketEntry& packet_entry(uint64_t address) { return s_packets[(address >> 4) & (kPacketEntries - 1)]; }

// The identity of the n-th sorting of the record at the address in a frame.
uint64_t sorting_identity(uint64_t address, uint64_t n) { return vorl_fmix64(address * 31 + n) | 1; }

} // namespace

uint64_t vorl_fmix64(uint64_t x)
{
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    x ^= x >> 33;
    return x;
}

uint64_t vorl_smooth_object_id(const void* record)
{
    uint64_t address = address_of(record);
    uint32_t frame = g_gs_screen.swap_count;
    if (s_claims_frame != frame) {
        s_claims_frame = frame;
        s_claims = 0;
    }
    uint32_t h = static_cast<uint32_t>(vorl_fmix64(address) & (kRepeatSlots - 1));
    // A slot never claimed (address 0) is free from the start, in frame 0 too. A swap
    // count set back may find more slots of its frame than it claimed: the walk is bounded.
    uint32_t walked = 0;
    while (walked < kRepeatSlots && s_repeat[h].frame == frame && s_repeat[h].address != 0 &&
           s_repeat[h].address != address) {
        h = (h + 1) & (kRepeatSlots - 1);
        walked++;
    }
    RepeatSlot& s = s_repeat[h];
    const bool found = walked < kRepeatSlots && s.frame == frame && s.address != 0;
    if (!found) {
        // Past the records a frame keeps apart, a record is known by its address alone.
        if (walked == kRepeatSlots || s_claims == kRepeatClaims)
            return sorting_identity(address, 0);
        s = {address, 0, frame};
        s_claims++;
    }
    return sorting_identity(address, s.count++);
}

void vorl_smooth_set_object(uint64_t identity)
{
    s_identity = identity ? vorl_fmix64(identity) | 1 : 0;
    s_sequence = 0;
    s_kind = 1;
}

void vorl_smooth_set_primitive(uint64_t object_identity, uint32_t index)
{
    s_identity = object_identity ? vorl_fmix64(object_identity + index) | 1 : 0;
    s_sequence = 0;
    s_kind = 0;
}

void vorl_smooth_reset_identities(void)
{
    for (RepeatSlot& s : s_repeat)
        s = {};
    s_claims = 0;
    s_claims_frame = 0;
    for (PacketEntry& e : s_packets)
        e = {};
    vorl_smooth_clear_object();
}

void vorl_smooth_clear_object(void)
{
    s_identity = 0;
    s_sequence = 0;
    s_kind = 0;
}

void vorl_smooth_stamp(const void* packet)
{
    uint64_t address = address_of(packet);
    uint64_t identity = 0;
    if (s_identity)
        identity = s_identity + s_sequence++;
    packet_entry(address) = {address, identity, s_kind};
}

uint64_t vorl_smooth_packet_id(const void* packet)
{
    uint64_t address = address_of(packet);
    const PacketEntry& e = packet_entry(address);
    return e.address == address ? e.identity : 0;
}

int vorl_smooth_packet_kind(const void* packet)
{
    uint64_t address = address_of(packet);
    const PacketEntry& e = packet_entry(address);
    return e.address == address && e.kind ? 1 : 0;
}
