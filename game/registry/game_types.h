#pragma once

#include <cstddef>
#include <cstdint>

#include "console/geom/types.h"
#include "console/gs/gs.h"

// The console's integer names, as the game code and its registry signatures use them.
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;

// One request slot of the game's CD loader (host form: 56 bytes, the destination widened
// to a host pointer). Done and busy are shared between the main thread, which polls them
// without a lock, and the CD thread; they are read and written atomically.
struct CdSlot {
    u8 location[4]; // CdlLOC of a request queued by file name
    s32 done;
    s32 busy;
    s32 order; // requests ahead of this one
    s32 start_sector; // start sector and size stay adjacent: a disc-table entry is
    s32 size; // copied into them at once
    u8* dest;
    u32 capacity; // bytes the destination holds (host only)
    u32 attempts; // failed attempts of the request (host only)
    u8 spare[16];
};
static_assert(sizeof(CdSlot) == 56);

// One slot of the heroine's animation packs (host form, 24 bytes): the pack's heap buffer,
// its CD load request, its state (0 free, 1 loading, 2 loaded, -1 no heap room or the
// load failed), the sound its frames play (0 none) and how often it has played. The
// registry shows a slot array at its console size, 16 bytes: the first slot's fields
// before the spare bytes, which is all the frame log and the mods read of it.
struct AnimSlot {
    u8* pack;
    s16 handle;
    s16 state;
    s16 sound;
    s16 plays;
    u8 spare[8];
};
static_assert(sizeof(AnimSlot) == 24 && offsetof(AnimSlot, state) == 10);

// One model of the game's 3D scenes (host form of the console's 116-byte record): the
// object it shows, the coordinate it hangs from, its rotation (4096 = one turn), the
// TMD's object table and object count, and its id. A model shows one object.
struct GameModel {
    GsDOBJ2 object;
    GsCOORDINATE2 coord;
    SVECTOR rotation;
    s32 object_count;
    u32* objects;
    s32 id;
};

// Two coordinates turned by one rotation.
struct ModelPair {
    GsCOORDINATE2 a, b;
    SVECTOR rotation;
};

// A line of the site scene between two points hung from the scene's roots: the points'
// coordinates (turned by one rotation), and the Gouraud line drawn between where they land.
struct SiteLine {
    ModelPair ends;
    GsGLINE line;
};

// A light streak of the site: its line, where its head is, where its lane starts and ends,
// how fast and how long it is, and its colour.
struct Streak {
    SiteLine body;
    s32 x, y, z;
    s32 start_x, start_z;
    s32 end_x, end_y, end_z;
    s16 speed, length;
    u8 colour[3];
};

// A sprite's or polygon's scale of 1.0, in the 4.12 fixed point the console's libraries use.
inline constexpr s16 kScaleOne = 4096;
// A picture's colour as the screens set it: the modulation that draws its texels unchanged.
inline constexpr u8 kColourAsDrawn = 128;

// A textured four-point polygon packet (host form: the packet header, then its nine words).
struct PolyPacket {
    HostTag tag;
    u32 words[9];
};

// A picture drawn as a textured four-point polygon, so that it can be mirrored, made
// semi-transparent, scaled and turned in three dimensions: the GPU packet (host header,
// then nine words) followed by the description it is built from. 84 bytes, as 98 of them
// take 8232.
struct PolySprite {
    u8 packet[48];
    u32 attribute; // 0x40000000 semi-transparent, 0x800000 mirrored left to right, 0x400000 upside down
    u16 tpage;
    u16 clut;
    s16 scalex, scaley; // 4096 = 1.0
    s16 x, y; // top-left corner of the unturned picture
    u16 w, h;
    SVECTOR rotation; // 4096 = one turn
    u8 u, v;
    u8 r, g, b;
};
static_assert(sizeof(PolySprite) == 84);

// One clip of the spoken name (host form, 24 bytes): the clip's game-heap block, where its
// kept bytes begin (1 before trimming: trim the start), the bytes cut from its end (1
// before trimming: trim the end), whether its file name joins two sounds ('_'), and its
// size in bytes after trimming.
struct VoiceClip {
    u8* data;
    s32 head;
    s32 tail;
    s16 underscore;
    s32 size;
};
static_assert(sizeof(VoiceClip) == 24);
