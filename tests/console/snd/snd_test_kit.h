// Shared by the sound library tests: VAB banks and SEQ sequences built byte by byte from
// the formats' layouts, and a fresh library with no audio device (the test is the clock).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "console/snd/libsnd.h"
#include "console/spu/spu.h"
#include "console/spu/vorl_snd.h"

namespace snd_test {

struct Tone {
    uint8_t priority = 0;
    uint8_t mode = 0;
    uint8_t volume = 127;
    uint8_t pan = 64;
    uint8_t centre = 60;
    uint8_t fine = 0;
    uint8_t low = 0;
    uint8_t high = 127;
    uint8_t bend_down = 2;
    uint8_t bend_up = 2;
    uint16_t adsr1 = 0x000F; // attack at once, sustain level 15
    uint16_t adsr2 = 0x0000;
    int16_t vag = 1;
};

struct Program {
    uint8_t volume = 127;
    uint8_t pan = 64;
    std::vector<Tone> tones;
};

// A bank: programs (by program number) and the size of each sample in bytes (a multiple
// of 8). `stated_programs` is the program count of the header (the number of tone blocks).
struct Bank {
    uint8_t master_volume = 127;
    uint8_t master_pan = 64;
    std::vector<std::pair<int, Program>> programs;
    std::vector<uint32_t> vag_sizes;
    int stated_programs = -1; // -1: one per program with tones
    int stated_vags = -1; // -1: vag_sizes.size()
};

inline void le16(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    b[at] = (uint8_t)v;
    b[at + 1] = (uint8_t)(v >> 8);
}

inline std::vector<uint8_t> vab_header(const Bank& bank)
{
    int with_tones = 0;
    for (const auto& p : bank.programs)
        with_tones += p.second.tones.empty() ? 0 : 1;
    const int programs = bank.stated_programs >= 0 ? bank.stated_programs : with_tones;
    std::vector<uint8_t> h(2592 + 512 * (size_t)programs, 0);
    std::memcpy(h.data(), "pBAV", 4);
    le16(h, 18, (uint32_t)programs);
    int tones = 0;
    for (const auto& p : bank.programs)
        tones += (int)p.second.tones.size();
    le16(h, 20, (uint32_t)tones);
    le16(h, 22, (uint32_t)(bank.stated_vags >= 0 ? bank.stated_vags : (int)bank.vag_sizes.size()));
    h[24] = bank.master_volume;
    h[25] = bank.master_pan;
    // Tone blocks follow in program order for the programs that have tones.
    std::vector<const std::pair<int, Program>*> ordered;
    for (int number = 0; number < 128; number++)
        for (const auto& p : bank.programs)
            if (p.first == number)
                ordered.push_back(&p);
    int block = 0;
    for (const auto* p : ordered) {
        uint8_t* rec = h.data() + 32 + 16 * p->first;
        rec[0] = (uint8_t)p->second.tones.size();
        rec[1] = p->second.volume;
        rec[4] = p->second.pan;
        if (p->second.tones.empty() || block >= programs)
            continue;
        for (size_t t = 0; t < p->second.tones.size(); t++) {
            const Tone& tone = p->second.tones[t];
            const size_t at = 2080 + 512 * (size_t)block + 32 * t;
            h[at + 0] = tone.priority;
            h[at + 1] = tone.mode;
            h[at + 2] = tone.volume;
            h[at + 3] = tone.pan;
            h[at + 4] = tone.centre;
            h[at + 5] = tone.fine;
            h[at + 6] = tone.low;
            h[at + 7] = tone.high;
            h[at + 12] = tone.bend_down;
            h[at + 13] = tone.bend_up;
            le16(h, at + 16, tone.adsr1);
            le16(h, at + 18, tone.adsr2);
            le16(h, at + 22, (uint16_t)tone.vag);
        }
        block++;
    }
    const size_t sizes = 2080 + 512 * (size_t)programs;
    for (size_t k = 0; k < bank.vag_sizes.size() && k < 255; k++)
        le16(h, sizes + 2 * (k + 1), bank.vag_sizes[k] / 8);
    return h;
}

// A body of the bank's samples: each one looping block after block of a constant nibble
// (sample k plays nibble k), so what a voice plays shows which sample it took.
inline std::vector<uint8_t> vab_body(const Bank& bank)
{
    std::vector<uint8_t> body;
    for (size_t k = 0; k < bank.vag_sizes.size(); k++) {
        for (uint32_t b = 0; b < bank.vag_sizes[k] / 16; b++) {
            uint8_t block[16] = {};
            block[0] = 0x0C; // filter 0, shift 12
            const bool last = b + 1 == bank.vag_sizes[k] / 16;
            block[1] = (uint8_t)((b == 0 ? 4 : 0) | (last ? 3 : 0));
            const uint8_t n = (uint8_t)((k + 1) & 7);
            for (int i = 2; i < 16; i++)
                block[i] = (uint8_t)(n | n << 4);
            body.insert(body.end(), block, block + 16);
        }
    }
    return body;
}

// One program with one tone over every note, playing sample 1, and one 32-byte sample.
inline Bank simple_bank(uint8_t priority = 0)
{
    Bank bank;
    Program p;
    Tone t;
    t.priority = priority;
    p.tones.push_back(t);
    bank.programs.push_back({0, p});
    bank.vag_sizes = {32};
    return bank;
}

// SEQ bytes: the header, then events written by the helpers.
struct Seq {
    std::vector<uint8_t> bytes;
    explicit Seq(uint16_t resolution = 480, uint32_t tempo = 500000)
    {
        bytes = {'p',
                 'Q',
                 'E',
                 'S',
                 0,
                 0,
                 0,
                 1,
                 (uint8_t)(resolution >> 8),
                 (uint8_t)resolution,
                 (uint8_t)(tempo >> 16),
                 (uint8_t)(tempo >> 8),
                 (uint8_t)tempo,
                 4,
                 4};
    }
    Seq& delta(uint32_t value)
    {
        uint8_t tmp[4];
        int n = 0;
        do {
            tmp[n++] = (uint8_t)(value & 0x7F);
            value >>= 7;
        } while (value && n < 4);
        for (int i = n - 1; i >= 0; i--)
            bytes.push_back((uint8_t)(tmp[i] | (i ? 0x80 : 0)));
        return *this;
    }
    Seq& raw(std::initializer_list<int> values)
    {
        for (int v : values)
            bytes.push_back((uint8_t)v);
        return *this;
    }
    Seq& on(int ch, int note, int vel = 100) { return raw({0x90 | ch, note, vel}); }
    Seq& off(int ch, int note) { return raw({0x80 | ch, note, 0}); }
    Seq& cc(int ch, int controller, int value) { return raw({0xB0 | ch, controller, value}); }
    Seq& tempo(uint32_t t) { return raw({0xFF, 0x51, (int)(t >> 16) & 0xFF, (int)(t >> 8) & 0xFF, (int)t & 0xFF}); }
    Seq& end() { return raw({0xFF, 0x2F, 0}); }
};

// The key status of a voice through the SPU library: 0 off, 1 keyed on (sounding, or at
// level 0 before the mixer ran), 2 released.
inline int key(int voice)
{
    const int status = SpuGetKeyStatus(1u << voice);
    return status == 3 ? 1 : status;
}

// Runs the mixer for some frames (voices advance, envelopes move).
inline void mix_frames(int frames)
{
    std::vector<int16_t> out(2 * (size_t)frames);
    vorl_snd_mix(out.data(), frames);
}

// Ticks the sequencer n times.
inline void ticks(int n)
{
    for (int i = 0; i < n; i++)
        SsSeqCalledTbyT();
}

// Every test starts from SsInit with no device.
class SndFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("VORL_SPU_NOAUDIO", "1", 1);
        SsInit();
        vorl_snd_set_master_volume(1.0f);
    }
    void TearDown() override { SsQuit(); }

    // Opens the bank and sends its body; fails the test when either is refused.
    int16_t open_bank(const Bank& bank, int16_t number = -1)
    {
        header_ = vab_header(bank);
        body_ = vab_body(bank);
        const int16_t id = SsVabOpenHead(header_.data(), number);
        EXPECT_GE(id, 0);
        if (id >= 0 && !body_.empty()) {
            EXPECT_EQ(SsVabTransBody(body_.data(), id), id);
        }
        return id;
    }

    std::vector<uint8_t> header_;
    std::vector<uint8_t> body_;
};

} // namespace snd_test
