// HD texture lookup: upload registry, hashes and the answer cache.
#include "console/gpu/hd_lookup.h"

#include "console/gpu/gpu.h"
#include "console/gpu/vram.h"

#include <cstdlib>

// Matches the VRAM area a primitive samples with the picture uploaded there and gets a replacement
// texture for it. An upload is noted after its pixels are in VRAM, because its hash is read from
// there. A lookup finds the registered rectangle holding the sampled texels, hashes the palette
// and asks the callback only when the cache has no answer for that pair of hashes. Registry and
// cache are static arrays shared by these functions, with no locking.
#define FNV_BASIS 0xcbf29ce484222325ull
#define FNV_PRIME 0x100000001b3ull

struct HdUpload {
    int32_t x, y, w, h;
    uint64_t hash;
};

struct HdCacheEntry {
    uint64_t texture_hash, palette_hash;
    uint32_t name;
    // Index of the next entry in the same bucket, -1 at the end; an index stays good when realloc
    // moves s_cache.
    int next;
};

static HdTextureCallback s_callback;
static HdUpload* s_uploads;
static int s_upload_count, s_upload_cap;
static int s_last_hit = -1;

static HdCacheEntry* s_cache;
static int s_cache_count, s_cache_cap;
static int* s_buckets;
static int s_bucket_count;

uint64_t vorl_fnv1a64(uint64_t state, const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; i++) {
        state ^= p[i];
        state *= FNV_PRIME;
    }
    return state;
}

// Each unit as its low byte, then its high byte, whatever the host's byte order.
static uint64_t fnv_units(uint64_t state, const uint16_t* units, int n)
{
    for (int i = 0; i < n; i++) {
        uint8_t b[2] = {static_cast<uint8_t>(units[i]), static_cast<uint8_t>(units[i] >> 8)};
        state = vorl_fnv1a64(state, b, 2);
    }
    return state;
}

// The size goes into the seed, w in the high half and h in the low half, so the same pixels as 64
// x 32 and as 32 x 64 start from different states. The rectangle must lie inside VRAM.
uint64_t vorl_hd_texture_hash(const uint16_t* vram, int x, int y, int w, int h)
{
    uint64_t state =
        (static_cast<uint64_t>(static_cast<uint32_t>(h)) | static_cast<uint64_t>(static_cast<uint32_t>(w)) << 32) ^
        FNV_BASIS;
    for (int row = 0; row < h; row++)
        state = fnv_units(state, vram + (y + row) * VRAM_WIDTH + x, w);
    return state;
}

uint64_t vorl_hd_palette_hash(const uint16_t* vram, int depth, int clut_x, int clut_y)
{
    if (depth != 4 && depth != 8)
        return 0;
    int entries = depth == 4 ? 16 : 256;
    uint64_t state = FNV_BASIS ^ static_cast<uint64_t>(entries);
    // Setting bit 0 keeps a real palette from hashing to 0, the value that stands for no palette.
    return fnv_units(state, vram + clut_y * VRAM_WIDTH + clut_x, entries) | 1;
}

static int overlaps(const HdUpload* a, int x, int y, int w, int h)
{
    return a->x < x + w && x < a->x + a->w && a->y < y + h && y < a->y + a->h;
}

// Forgets every registered upload overlapping the rectangle; the registry order is not
// kept (the last entry moves into the freed place, which is then tested again).
static void forget_overlapping(int x, int y, int w, int h)
{
    for (int i = 0; i < s_upload_count;) {
        if (overlaps(&s_uploads[i], x, y, w, h))
            s_uploads[i] = s_uploads[--s_upload_count];
        else
            i++;
    }
    // Removals move entries, so the remembered index could now name another upload.
    s_last_hit = -1;
}

static void cache_clear(void)
{
    free(s_cache);
    free(s_buckets);
    s_cache = nullptr;
    s_cache_count = s_cache_cap = 0;
    s_buckets = static_cast<int*>(malloc(sizeof(int)));
    s_bucket_count = s_buckets ? 1 : 0;
    if (s_buckets)
        s_buckets[0] = -1;
}

static unsigned cache_bucket(uint64_t t, uint64_t p, int bucket_count)
{
    uint64_t h = t * 0x9e3779b97f4a7c15ull ^ p;
    return static_cast<unsigned>(h % static_cast<uint64_t>(bucket_count));
}

static HdCacheEntry* cache_find(uint64_t t, uint64_t p)
{
    if (!s_bucket_count)
        return nullptr;
    for (int i = s_buckets[cache_bucket(t, p, s_bucket_count)]; i >= 0; i = s_cache[i].next)
        if (s_cache[i].texture_hash == t && s_cache[i].palette_hash == p)
            return &s_cache[i];
    return nullptr;
}

static void cache_rehash(int bucket_count)
{
    int* buckets = static_cast<int*>(malloc(sizeof(int) * bucket_count));
    if (!buckets)
        return;
    for (int i = 0; i < bucket_count; i++)
        buckets[i] = -1;
    for (int i = 0; i < s_cache_count; i++) {
        unsigned b = cache_bucket(s_cache[i].texture_hash, s_cache[i].palette_hash, bucket_count);
        s_cache[i].next = buckets[b];
        buckets[b] = i;
    }
    free(s_buckets);
    s_buckets = buckets;
    s_bucket_count = bucket_count;
}

// Makes room for one more element in a growing array; 0 when memory ran out.
template <typename T> static int room_for_one(T** array, int count, int* cap)
{
    if (count < *cap)
        return 1;
    int grown_cap = *cap ? *cap * 2 : 16;
    void* grown = realloc(*array, sizeof(T) * grown_cap);
    if (!grown)
        return 0;
    *array = static_cast<T*>(grown);
    *cap = grown_cap;
    return 1;
}

static void cache_store(uint64_t t, uint64_t p, uint32_t name)
{
    if (!room_for_one(&s_cache, s_cache_count, &s_cache_cap))
        return;
    HdCacheEntry* e = &s_cache[s_cache_count++];
    e->texture_hash = t;
    e->palette_hash = p;
    e->name = name;
    // Load factor at most 1.0.
    if (s_cache_count > s_bucket_count) {
        // The rehash links the new entry too, since s_cache_count already includes it. If memory
        // runs out, the entry stays unlinked and is not found until a later rehash succeeds.
        cache_rehash(s_bucket_count ? s_bucket_count * 2 : 1);
    } else {
        unsigned b = cache_bucket(t, p, s_bucket_count);
        e->next = s_buckets[b];
        s_buckets[b] = s_cache_count - 1;
    }
}

void vorl_hd_set_callback(HdTextureCallback callback)
{
    s_callback = callback;
    cache_clear();
}

static int registrable(int x, int y, int w, int h)
{
    // One-row uploads are left out; LoadClut and LoadClut2 write palettes this way.
    if (h < 2 || w < 1 || x < 0 || y < 0)
        return 0;
    // Uploads beginning in the corner that holds the frame buffers are not pictures.
    if (x <= 319 && y <= 479)
        return 0;
    return x + w <= VRAM_WIDTH && y + h <= VRAM_HEIGHT;
}

void vorl_hd_note_upload(int x, int y, int w, int h)
{
    if (!s_callback)
        return;
    // Runs before the checks below, because even an upload that is not registered has overwritten
    // older pictures; after the registration it would remove the new entry.
    forget_overlapping(x, y, w, h);
    if (!registrable(x, y, w, h))
        return;
    if (!room_for_one(&s_uploads, s_upload_count, &s_upload_cap))
        return;
    s_uploads[s_upload_count++] = {x, y, w, h, vorl_hd_texture_hash(GPU_VRAM(), x, y, w, h)};
}

void vorl_hd_invalidate(int x, int y, int w, int h)
{
    if (s_callback)
        forget_overlapping(x, y, w, h);
}

int vorl_hd_upload_count(void) { return s_upload_count; }

static int contains(const HdUpload* a, int x0, int y0, int x1, int y1)
{
    return x0 >= a->x && x1 < a->x + a->w && y0 >= a->y && y1 < a->y + a->h;
}

void vorl_hd_lookup(int tpage, int clut, int u_min, int v_min, int u_max, int v_max, HdLookupResult* result)
{
    result->texture = 0;
    if (!s_callback || !s_upload_count)
        return;
    int format = (tpage >> 7) & 3;
    if (format == 3)
        return;
    static const int per_unit[3] = {4, 2, 1};
    static const int depths[3] = {4, 8, 16};
    int tpu = per_unit[format];
    // The low four bits pick a column in steps of 64 units, bit 4 the lower half: tpage 0x1A gives
    // px 640, py 256. With 4-bit texels, u 0 to 255 then covers units 640 to 703.
    int px = (tpage & 15) * 64, py = (tpage & 0x10) ? 256 : 0;
    int x0 = u_min / tpu + px, x1 = u_max / tpu + px;
    int y0 = v_min + py, y1 = v_max + py;

    int hit = -1;
    // Registered rectangles do not overlap, since an upload first forgets what it touches, so
    // trying the last hit first is only a shortcut past the search.
    if (s_last_hit >= 0 && s_last_hit < s_upload_count && contains(&s_uploads[s_last_hit], x0, y0, x1, y1)) {
        hit = s_last_hit;
    } else {
        for (int i = 0; i < s_upload_count; i++)
            if (contains(&s_uploads[i], x0, y0, x1, y1)) {
                hit = i;
                break;
            }
    }
    if (hit < 0)
        return;
    s_last_hit = hit;
    // A copy: the callback may upload pictures of its own and move the registry.
    const HdUpload match = s_uploads[hit];
    const HdUpload* up = &match;

    int clut_x = 0, clut_y = 0;
    if (format < 2) {
        clut_x = gpu_clut_x(clut);
        clut_y = gpu_clut_y(clut) & 511;
        // An 8-bit palette takes 256 units, and 768 + 256 = 1024 is the last start that stays in
        // its row.
        if (format == 1 && clut_x > 768)
            return;
    }
    uint64_t palette = vorl_hd_palette_hash(GPU_VRAM(), depths[format], clut_x, clut_y);
    uint32_t name;
    const HdCacheEntry* cached = cache_find(up->hash, palette);
    if (cached) {
        name = cached->name;
    } else {
        // The cache key holds hashes only: the same picture at another place gets the stored
        // answer without the callback seeing its new position.
        HdTextureDesc desc = {up->hash, palette,     depths[format], up->x,  up->y,     up->w,
                              up->h,    up->w * tpu, clut_x,         clut_y, GPU_VRAM()};
        name = s_callback(&desc);
        // A 0 is stored as well, so a refused picture is not asked about again until the cache is
        // emptied.
        cache_store(up->hash, palette, name);
    }
    if (!name)
        return;
    result->texture = name;
    // With 4-bit texels, px 640 and an upload at x 656 that is 16 units wide, place[0] is 16 * 4 =
    // 64 and place[2] is 1/64, so u 96 lies at (96 - 64) / 64 = 0.5 of the picture. The origin is
    // negative when the upload begins left of the page.
    result->place[0] = static_cast<float>((up->x - px) * tpu);
    result->place[1] = static_cast<float>(up->y - py);
    result->place[2] = 1.0f / static_cast<float>(tpu * up->w);
    result->place[3] = 1.0f / static_cast<float>(up->h);
}
