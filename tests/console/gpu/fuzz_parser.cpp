// Random ordering tables and packets for the primitive parser. Each packet lives in a heap
// block of exactly its stated size, so any read past a packet's length is caught by ASan.
#include "tests/support/fuzz_target.h"
#include "console/gpu/gpu.h"
#include "console/gpu/hd_lookup.h"
#include "console/gpu/parser.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

static uint32_t any_texture(const HdTextureDesc* desc) { return static_cast<uint32_t>(desc->texture_hash) | 1; }

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The parser's log lines would drown the fuzzer's own output.
    if (!freopen("/dev/null", "w", stdout))
        return 0;
    vorl_hd_set_callback(any_texture);
    SetDispMask(1);
    return 0;
}

struct Input {
    const uint8_t* p;
    size_t n;
    uint8_t byte() { return n ? (n--, *p++) : 0; }
    uint32_t word()
    {
        uint32_t w = 0;
        for (int i = 0; i < 4; i++)
            w |= static_cast<uint32_t>(byte()) << (8 * i);
        return w;
    }
};

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in = {data, size};
    int count = 1 + in.byte() % 32;
    std::vector<std::vector<uint32_t>> blocks(count);
    std::vector<uint8_t*> packets(count);
    std::vector<int> links(count);
    for (int i = 0; i < count; i++) {
        uint8_t len = in.byte() % 48;
        uint8_t high = in.byte();
        // Links go forward only (cycles are the walk cap's business, tested elsewhere).
        links[i] = i + 1 + in.byte() % (count - i);
        // A primitive always carries its command word, even when its stated length is 0.
        blocks[i].resize(3 + (len ? len : 1));
        uint8_t* p = reinterpret_cast<uint8_t*>(blocks[i].data());
        setlen(p, len | (high & 0x80 ? (high & 0x7F) << 8 : 0));
        for (int w = 0; w < len; w++)
            setword(p, w, in.word());
        packets[i] = p;
    }
    for (int i = 0; i < count; i++)
        setaddr(packets[i],
                links[i] < count ? static_cast<void*>(packets[links[i]]) : static_cast<void*>(GPU_EndTag()));

    DRAWENV env;
    SetDefDrawEnv(&env, 0, 0, 320, 240);
    PutDrawEnv(&env);
    ResetSplits();
    ParsePrimitivesLinkedList(packets[0], 0);
    for (int i = 0; i < count; i++)
        ParsePrimitivesLinkedList(packets[i], 1);
    FlushSplits();

    // Transfers with rectangles from the input.
    RECT r;
    r.x = static_cast<int16_t>(in.word());
    r.y = static_cast<int16_t>(in.word());
    r.w = static_cast<int16_t>(in.byte() * 5 - 40);
    r.h = static_cast<int16_t>(in.byte() * 3 - 40);
    std::vector<uint16_t> pixels(r.w > 0 && r.h > 0 ? static_cast<size_t>(r.w) * r.h : 0);
    if (!pixels.empty()) {
        StoreImage(&r, pixels.data());
        LoadImage(&r, pixels.data());
    }
    MoveImage(&r, static_cast<int16_t>(in.word()), static_cast<int16_t>(in.word()));
    ClearImage(&r, in.byte(), in.byte(), in.byte());

    // Debug font text from the input.
    FntLoad(960, 256);
    FntOpen(in.byte(), in.byte(), in.byte(), in.byte(), in.byte() % 3, in.byte() % 64);
    std::string text(reinterpret_cast<const char*>(in.p), in.n);
    FntPrint("%s", text.c_str());
    FntPrint("%s", text.c_str());
    FntFlush(0);
    return 0;
}
