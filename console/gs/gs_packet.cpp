// Packet areas and ordering tables. Each of four host areas serves one game work-base
// address; a frame's packets stay valid until its address is selected again.
#include "console/gs/gs_internal.h"
#include "console/gs/identity.h"

#include <cstring>

namespace {

constexpr size_t kAreaBytes = 0x200000;
constexpr int kAreas = 4;
constexpr size_t kPacketAlign = 16;
// A splice stops after as many links as a list walk follows.
constexpr long kMaxSpliceLinks = 1L << 21;

struct PacketArea {
    uint64_t key;
    uint64_t fill;
    // One bit per 16 bytes: where a packet handed out since the area's selection starts.
    uint8_t starts[kAreaBytes / kPacketAlign / 8];
    alignas(16) uint8_t data[kAreaBytes];
};

PacketArea s_areas[kAreas];
int s_current;
int s_turn;
uint8_t* s_pointer;
bool s_full_reported;

void select_area(int index)
{
    s_current = index;
    s_areas[index].fill = 0;
    std::memset(s_areas[index].starts, 0, sizeof s_areas[index].starts);
    s_pointer = s_areas[index].data;
}

// A link into the areas (the walk asks only of those) must lead to the start of a packet
// handed out since its area was last selected; anything else there is the words of a newer
// packet, or the areas' own bookkeeping.
bool link_followable(const void* tag)
{
    const uint8_t* p = static_cast<const uint8_t*>(tag);
    for (const PacketArea& area : s_areas) {
        if (p < area.data || p >= area.data + kAreaBytes)
            continue;
        const size_t at = static_cast<size_t>(p - area.data);
        const size_t slot = at / kPacketAlign;
        return at % kPacketAlign == 0 && at < area.fill && (area.starts[slot / 8] >> (slot % 8) & 1);
    }
    return false;
}

} // namespace

void GsSetWorkBase(uint64_t address)
{
    for (int i = 0; i < kAreas; i++) {
        if (s_areas[i].key == address) {
            select_area(i);
            return;
        }
    }
    int index = s_turn;
    s_turn = (s_turn + 1) % kAreas;
    s_areas[index].key = address;
    select_area(index);
}

void gs_select_first_area(void)
{
    GPU_SetLinkCheck(link_followable, s_areas, s_areas + kAreas);
    if (s_pointer)
        return;
    for (int i = 0; i < kAreas; i++) {
        if (s_areas[i].key == 0) {
            select_area(i);
            return;
        }
    }
    int index = s_turn;
    s_turn = (s_turn + 1) % kAreas;
    s_areas[index].key = 0;
    select_area(index);
}

void* GsGetPacketPointer(void) { return s_pointer; }

// A frame that needs more than one area holds gets no more packets from it: the packets
// already linked stay intact and the rest of the frame is not drawn.
void* GsAllocPacket(size_t size)
{
    if (!s_pointer)
        return nullptr;
    PacketArea& area = s_areas[s_current];
    size_t rounded = (size + 15) & ~static_cast<size_t>(15);
    if (rounded < size || rounded > kAreaBytes - area.fill) {
        if (!s_full_reported)
            gs_message("packet area full (%zu bytes), the rest of the frame is dropped\n", kAreaBytes);
        s_full_reported = true;
        return nullptr;
    }
    uint8_t* packet = area.data + area.fill;
    if (rounded > 0) {
        const size_t slot = area.fill / kPacketAlign;
        area.starts[slot / 8] |= static_cast<uint8_t>(1u << (slot % 8));
        // Until its owner links it, the packet ends any walk that meets it and draws nothing.
        std::memset(packet, 0, sizeof(HostTag));
    }
    area.fill += rounded;
    s_pointer = area.data + area.fill;
    vorl_smooth_stamp(packet);
    return packet;
}

GsOT_TAG* GsOtEntry(GsOT* ot, int depth)
{
    int64_t last = (int64_t {1} << (ot->length & 31)) - 1;
    int64_t n = static_cast<int64_t>(depth) - ot->offset;
    if (n < 0)
        n = 0;
    if (n > last)
        n = last;
    return ot->org + n;
}

void GsLinkPacket(GsOT_TAG* entry, void* packet, int words)
{
    setlen(packet, static_cast<unsigned>(words) & 0xFF);
    setaddr(packet, getaddr(entry));
    setaddr(entry, packet);
}

void GsClearOt(uint16_t offset, uint16_t point, GsOT* ot)
{
    int n = 1 << (ot->length & 31);
    ot->offset = offset;
    ot->point = point;
    ot->tag = ot->org + (n - 1);
    ClearOTagR(ot->org, n);
}

GsOT* GsSortOt(GsOT* source, GsOT* destination)
{
    void* last = source->org;
    const void* end = GPU_EndTag();
    // A list cut short by a null link ends there as well as at the end tag; one that leads
    // into the middle of a packet, or goes round, is cut after its last sound packet.
    long links = 0;
    while (getaddr(last) && getaddr(last) != end && GPU_LinkFollowable(getaddr(last)) && ++links < kMaxSpliceLinks)
        last = getaddr(last);
    GsOT_TAG* entry = GsOtEntry(destination, static_cast<int>(source->point));
    setaddr(last, getaddr(entry));
    setaddr(entry, source->tag);
    return destination;
}

void GsDrawOt(GsOT* ot) { DrawOTag(ot->tag); }
