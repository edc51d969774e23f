// Random banks and sequences of known size: opening, transferring, and playing them
// (note-ons, controllers, loops, fades, tempo) must never read outside the bytes given.
// The first byte chooses: 0, the input is a bank header and body; 1, a sequence played
// for a few hundred ticks on a small bank; 2, pairs of (16-bit offset, byte) that patch a
// small valid bank, so that short inputs reach the counts and records of a header too.
#include "tests/support/fuzz_target.h"
#include "console/snd/libsnd.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// A small valid bank: programs 0-3 with two tones each over different notes, two samples.
std::vector<uint8_t> small_bank()
{
    const int programs = 4;
    std::vector<uint8_t> h(2592 + 512 * programs + 64, 0);
    std::memcpy(h.data(), "pBAV", 4);
    h[18] = programs;
    h[20] = 8;
    h[22] = 2;
    h[24] = 127;
    h[25] = 64;
    for (int p = 0; p < programs; p++) {
        uint8_t* rec = h.data() + 32 + 16 * p;
        rec[0] = 2;
        rec[1] = 100;
        rec[4] = 64;
        for (int t = 0; t < 2; t++) {
            uint8_t* tone = h.data() + 2080 + 512 * p + 32 * t;
            tone[0] = (uint8_t)(p + t);
            tone[1] = t ? 4 : 0;
            tone[2] = 100;
            tone[3] = 64;
            tone[4] = 60;
            tone[6] = t ? 64 : 0;
            tone[7] = t ? 127 : 63;
            tone[12] = tone[13] = 2;
            tone[16] = 0x0F;
            tone[22] = (uint8_t)(t + 1);
        }
    }
    const size_t sizes = 2080 + 512 * programs;
    h[sizes + 2] = 4; // sample 1: 32 bytes
    h[sizes + 4] = 4; // sample 2: 32 bytes
    return h;
}

void fuzz_bank(const uint8_t* data, size_t size)
{
    // The header first, then as much of the rest as the header's body asks for.
    const int16_t bank = vorl_snd_vab_open_head_sized(data, size, -1);
    if (bank < 0)
        return;
    const size_t header = 2592 + 512 * (size_t)(data[18] | data[19] << 8);
    vorl_snd_vab_trans_body_sized(data + header, size - header, bank);
    for (int16_t program = 0; program < 130; program += 3)
        for (int16_t tone = 0; tone < 17; tone += 4)
            SsUtKeyOn(bank, program, tone, (int16_t)(program % 128), 0, 100, 60);
    SsUtAllKeyOff(0);
    SsVabClose(bank);
}

void fuzz_patched_bank(const uint8_t* data, size_t size)
{
    std::vector<uint8_t> bank = small_bank();
    for (size_t i = 0; i + 3 <= size; i += 3)
        bank[(size_t)(data[i] | data[i + 1] << 8) % bank.size()] = data[i + 2];
    fuzz_bank(bank.data(), bank.size());
}

void fuzz_sequence(const uint8_t* data, size_t size)
{
    static const std::vector<uint8_t> bank_bytes = small_bank();
    const int16_t bank = SsVabOpenHead(bank_bytes.data(), -1);
    // A copy of exactly the input's size, so any read past it is caught.
    std::vector<uint8_t> seq(data, data + size);
    const int16_t id = vorl_snd_seq_open_sized(seq.data(), seq.size(), bank);
    if (id >= 0) {
        SsSeqSetNext(id, id);
        SsSeqPlay(id, 1, 2);
        SsSeqSetDecrescendo(id, 40, 30);
        for (int tick = 0; tick < 400; tick++)
            SsSeqCalledTbyT();
        SsSeqClose(id);
    }
    SsVabClose(bank);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool started = false;
    if (!started) {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        SsInit();
        SsSetTickMode(2);
        started = true;
    }
    if (size < 1)
        return 0;
    switch (data[0] % 3) {
    case 0: fuzz_bank(data + 1, size - 1); break;
    case 1: fuzz_sequence(data + 1, size - 1); break;
    default: fuzz_patched_bank(data + 1, size - 1); break;
    }
    return 0;
}
