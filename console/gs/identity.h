// Identity of the game records behind every packet the graphics library allocates, so that
// frame interpolation can match what was drawn in one frame with the next. A sort call
// sets the current identity from the record's address and how often the record was
// already sorted this frame; the packet allocator stamps it on each packet.
#pragma once

#include <cstdint>

// The MurmurHash3 64-bit finaliser.
uint64_t vorl_fmix64(uint64_t x);

// Identity of this sorting of the record at the address (the k-th sorting in a frame).
uint64_t vorl_smooth_object_id(const void* record);
// Current identity for 2D sorts (kind 1) and for TMD primitives (kind 0).
void vorl_smooth_set_object(uint64_t identity);
void vorl_smooth_set_primitive(uint64_t object_identity, uint32_t index);
// Forgets every repeat count and packet stamp, as at a fresh start of the screen. Called
// by tests only, which need each case to start its counts from nothing.
void vorl_smooth_reset_identities(void);
// No current identity: the next packets carry 0.
void vorl_smooth_clear_object(void);
// Stamps a newly allocated packet with the current identity (and advances its sequence).
void vorl_smooth_stamp(const void* packet);
// The stamped identity of a packet, 0 when its entry was taken by another packet.
uint64_t vorl_smooth_packet_id(const void* packet);
// 1 when the packet was stamped under a 2D sort's identity.
int vorl_smooth_packet_kind(const void* packet);
