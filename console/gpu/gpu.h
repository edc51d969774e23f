// GPU library: the console's drawing interface as the game code calls it. Transfers work
// on the host copy of VRAM (vram.h); DrawOTag and DrawPrim hand packets to the primitive
// parser (parser.h), which batches them for the renderer behind backend.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#pragma pack(push, 1)

// A VRAM rectangle in 16-bit units.
struct RECT {
    int16_t x, y, w, h;
};

// Host form of an ordering-table entry and of a primitive packet's header. Packets in
// console memory may be only 4-byte aligned, so the struct is packed (alignment 1) and
// the accessors below go through memcpy.
struct HostTag {
    uint64_t next; // host pointer of the next packet
    uint16_t len; // command words that follow (the list walk reads the low byte)
    uint16_t spare;
};

// Drawing environment, packed as the game code shares it.
struct DR_ENV {
    HostTag tag;
    uint32_t code[15];
};

struct DRAWENV {
    RECT clip; // drawing area
    int16_t ofs[2]; // drawing offset
    RECT tw; // texture window
    uint16_t tpage; // texture page bits as in command 0xE1
    uint8_t dtd; // dither
    uint8_t dfe; // draw to the display area
    uint8_t spare;
    uint8_t isbg; // clear the drawing area when a scene begins
    uint8_t r0, g0, b0;
    DR_ENV dr_env;
};

struct DISPENV {
    RECT disp; // display area in VRAM
    RECT screen; // kept for the game code; unused here
    uint8_t isinter;
    uint8_t isrgb24;
    uint8_t pad0, pad1;
};

// Description of a TIM picture filled by ReadTimHeader.
struct TIM_IMAGE {
    uint32_t mode; // the TIM's flag word
    RECT* crect; // CLUT rectangle (written only when the TIM has a CLUT)
    uint32_t* caddr; // CLUT entries, null without a CLUT
    RECT* prect; // image rectangle
    uint32_t* paddr; // image pixels
};

#pragma pack(pop)

static_assert(sizeof(RECT) == 8);
static_assert(sizeof(HostTag) == 12);
static_assert(sizeof(DR_ENV) == 72);
static_assert(offsetof(DRAWENV, tpage) == 20);
static_assert(offsetof(DRAWENV, isbg) == 25);
static_assert(offsetof(DRAWENV, dr_env) == 29);
static_assert(sizeof(DRAWENV) == 101);
static_assert(sizeof(DISPENV) == 20);
static_assert(sizeof(TIM_IMAGE) == 36);

// Packet header access. Every packet pointer may be only 4-byte aligned.
inline void* getaddr(const void* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(v));
}
inline void setaddr(void* p, const void* next)
{
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(next));
    memcpy(p, &v, sizeof v);
}
inline unsigned getlen(const void* p)
{
    uint16_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + 8, sizeof v);
    return v;
}
inline void setlen(void* p, unsigned len)
{
    uint16_t v = static_cast<uint16_t>(len);
    memcpy(static_cast<uint8_t*>(p) + 8, &v, sizeof v);
}
// Command word i of a packet (word 0 holds the command byte in its top byte).
inline uint32_t getword(const void* p, int i)
{
    uint32_t v;
    memcpy(&v, static_cast<const uint8_t*>(p) + sizeof(HostTag) + 4 * i, sizeof v);
    return v;
}
inline void setword(void* p, int i, uint32_t v)
{
    memcpy(static_cast<uint8_t*>(p) + sizeof(HostTag) + 4 * i, &v, sizeof v);
}
inline unsigned getcode(const void* p) { return static_cast<const uint8_t*>(p)[15]; }
inline void setcode(void* p, unsigned code) { static_cast<uint8_t*>(p)[15] = static_cast<uint8_t>(code); }

// The fixed tag that ends every list; it is never parsed.
HostTag* GPU_EndTag(void);
// Whether a walk of a list may read the tag a link leads to. The library that hands out
// packet memory judges the links into it, from `begin` to `end`, and says which hold no
// packet's start (a table still linking packets of an area handed out again leads into the
// middle of newer ones, whose words are no links); every other link is followed. A null
// check follows every link.
void GPU_SetLinkCheck(bool (*check)(const void* tag), const void* begin, const void* end);
bool GPU_LinkFollowable(const void* tag);

// Submission and environments.
int DrawOTag(HostTag* ot);
int DrawOTagEnv(HostTag* ot, DRAWENV* env);
void DrawPrim(void* packet);
int DrawSync(int mode);
int DrawSyncCallback(void (*func)(void));
int ResetGraph(int mode);
void SetDispMask(int mask);
int PutDrawEnv(DRAWENV* env);
DRAWENV* SetDefDrawEnv(DRAWENV* env, int x, int y, int w, int h);
int PutDispEnv(DISPENV* env);
DISPENV* GetDispEnv(DISPENV* env);
DISPENV* SetDefDispEnv(DISPENV* env, int x, int y, int w, int h);

// The active drawing environment (the parser changes it as it meets commands 0xE1-0xE5)
// and the display environment shown now.
DRAWENV* GPU_ActiveDrawEnv(void);
DISPENV* GPU_CurrentDispEnv(void);
int GPU_DisplayMasked(void);

// Image transfers. Rectangles leaving VRAM are clipped to it; empty ones do nothing.
int LoadImage(const RECT* rect, const void* pixels);
int LoadImage2(const RECT* rect, const void* pixels);
int StoreImage(const RECT* rect, void* buffer);
int StoreImage2(const RECT* rect, void* buffer);
int MoveImage(const RECT* rect, int x, int y);
int ClearImage(const RECT* rect, int r, int g, int b);
int ClearImage2(const RECT* rect, int r, int g, int b);
uint16_t LoadTPage(const void* pixels, int mode, int rate, int x, int y, int w, int h);
uint16_t LoadClut(const void* clut, int x, int y);
uint16_t LoadClut2(const void* clut, int x, int y);

// Identifiers.
uint16_t GetTPage(int mode, int rate, int x, int y);
uint16_t GetClut(int x, int y);
// The VRAM place of the colour table a GetClut id names: x in 16-unit steps, y all the
// id's upper bits hold.
inline int gpu_clut_x(uint16_t clut) { return (clut & 0x3F) * 16; }
inline int gpu_clut_y(uint16_t clut) { return clut >> 6; }

// Ordering tables and packets.
int ClearOTag(HostTag* ot, int n);
int ClearOTagR(HostTag* ot, int n);
void addPrim(void* entry, void* packet);
void addPrims(void* entry, void* first, void* last);
void catPrim(void* packet, void* next);
void termPrim(void* packet);
void SetSemiTrans(void* packet, int flag);
void SetShadeTex(void* packet, int flag);
void setPolyF4(void* packet);
void setPolyFT4(void* packet);
void setPolyG4(void* packet);
void setPolyGT4(void* packet);
void setTile(void* packet);
void setSprt(void* packet);
void setSprt8(void* packet);
void setSprt16(void* packet);
void setLineF3(void* packet);
void SetDrawTPage(void* packet, int dfe, int dtd, int tpage);
void SetDrawMode(void* packet, int dfe, int dtd, int tpage, const RECT* tw);
void SetDrawArea(void* packet, const RECT* area);
void SetDrawEnv(DR_ENV* dr_env, const DRAWENV* env);
void SetDrawMove(void* packet, const RECT* rect, int x, int y);
void SetDrawLoad(void* packet, const RECT* rect);
void setHostTexture(void* packet, uint32_t name, int width, int height);
void setDebugLabel(void* packet, const char* label);
int MargePrim(void* p0, void* p1);

// Debug font and TIM headers.
void FntLoad(int x, int y);
int FntOpen(int x, int y, int w, int h, int isbg, int n);
int FntPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void* FntFlush(int id);
int SetDumpFnt(int id);
int ReadTimHeader(const void* tim, TIM_IMAGE* out);

// The built-in font picture (a 4-bit TIM of 2112 bytes).
const uint32_t* GPU_FontTim(void);
