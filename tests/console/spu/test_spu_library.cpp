// The SPU library's bookkeeping: the sound RAM allocator, transfers, voice and common
// attributes as registers, key status, reverb settings.
#include "tests/console/spu/spu_test_kit.h"

#include <cstring>

using namespace spu_test;

namespace {

// The tests set values through the library's calls and check them from two sides: the getters, and
// the shared state itself in spu_voices, spu_common and spu_ram. The direct look matters because a
// getter may mask or convert what is stored, as the volume getters do with bit 15.
class SpuLibrary : public SpuFixture {};

// The getter finds the voice by its bit in a.voice, so that bit is set before the call. The mask
// stays 0 from the value initialisation.
SpuVoiceAttr read_voice(int voice)
{
    SpuVoiceAttr a {};
    a.voice = 1u << voice;
    SpuGetVoiceAttr(&a);
    return a;
}

} // namespace

TEST_F(SpuLibrary, MallocFirstFitReusesFreedBlocks)
{
    // Refused sizes take no room: the first real request below still gets 0x1010, the lowest
    // address handed out.
    EXPECT_EQ(SpuMalloc(0), -1);
    EXPECT_EQ(SpuMalloc(-5), -1);
    // Sizes round up to 16 bytes, so a single byte takes 0x1010-0x101F and the next block starts
    // at 0x1020.
    EXPECT_EQ(SpuMalloc(1), 0x1010);
    EXPECT_EQ(SpuMalloc(16), 0x1020);
    EXPECT_EQ(SpuMalloc(17), 0x1030); // rounded to 32
    EXPECT_EQ(SpuMalloc(16), 0x1050);
    SpuFree(0x1010);
    SpuFree(0x9999); // unknown: ignored
    EXPECT_EQ(SpuMalloc(16), 0x1010);
    SpuFree(0x1030);
    // 48 bytes from 0x1030 would run to 0x105F, into the block at 0x1050, so the request goes
    // behind that block. The hole stays free for the 32-byte request that fills it exactly.
    EXPECT_EQ(SpuMalloc(48), 0x1060); // the 32-byte hole is too small
    EXPECT_EQ(SpuMalloc(32), 0x1030);
}

TEST_F(SpuLibrary, MallocCeilingFollowsTheReservedReverbArea)
{
    // Both sizes are a ceiling less the first address, 0x1010. Type 5 reserves 44512 bytes, so its
    // ceiling is 524288 - 44512 = 479776 and the exact fit is 475664 bytes. That is a multiple of
    // 16, so one byte more already rounds up past the ceiling.
    struct Case {
        int type;
        int32_t fits;
        int32_t too_big;
    } cases[] = {
        {0, 0x7FFF0 - 0x1010, 0x7FFF0 - 0x1010 + 16},
        {5, 0x80000 - 44512 - 0x1010, 0x80000 - 44512 - 0x1010 + 1},
    };
    for (const Case& c : cases) {
        // A fresh start for each case: the block that fits takes all the room there is and would
        // leave none for the next type.
        SpuInit();
        SpuSetReverbModeType(c.type);
        EXPECT_EQ(SpuReserveReverbWorkArea(1), 1);
        // The oversized request comes first, as a refusal must leave the whole room for the exact
        // fit after it.
        EXPECT_EQ(SpuMalloc(c.too_big), -1) << "type " << c.type;
        EXPECT_EQ(SpuMalloc(c.fits), 0x1010) << "type " << c.type;
    }
    SpuInit();
    EXPECT_EQ(SpuMalloc(0x7EFE0), 0x1010); // nothing reserved: the top is 0x80000
}

TEST_F(SpuLibrary, MallocRefusesWhenTheTableIsFull)
{
    // With two table entries the third request fails although nearly all of sound RAM is free.
    // Placing a block by address needs an entry too, so it fails the same way.
    EXPECT_EQ(SpuInitMalloc(2), 2);
    EXPECT_EQ(SpuMalloc(16), 0x1010);
    EXPECT_EQ(SpuMalloc(16), 0x1020);
    EXPECT_EQ(SpuMalloc(16), -1);
    EXPECT_EQ(SpuMallocWithStartAddr(0x4000, 16), -1);
    // The return value is the number of entries really in use: 0 gives 32, and 1000 is cut to 256.
    EXPECT_EQ(SpuInitMalloc(0), 32);
    EXPECT_EQ(SpuInitMalloc(1000), 256);
}

// The blocks placed at 0x1FF0 and 0x2000 leave 0x1010-0x1FEF free below them, 0xFE0 bytes. That is
// too little for the last request of 0x1000, which therefore lands behind them at 0x2010.
TEST_F(SpuLibrary, MallocWithStartAddress)
{
    EXPECT_EQ(SpuMallocWithStartAddr(0x1000, 16), -1);
    // The address is rounded down to 16 before the overlap check, so this block covers
    // 0x2000-0x200F.
    EXPECT_EQ(SpuMallocWithStartAddr(0x2008, 16), 0x2000);
    EXPECT_EQ(SpuMallocWithStartAddr(0x1FF8, 32), -1); // 0x1FF0-0x200F runs into 0x2000
    // Ends at 0x1FFF, right below the block at 0x2000: blocks may touch. The next request, 0x200F,
    // rounds down to 0x2000 and is refused as taken.
    EXPECT_EQ(SpuMallocWithStartAddr(0x1FF0, 16), 0x1FF0);
    EXPECT_EQ(SpuMallocWithStartAddr(0x200F, 1), -1);
    EXPECT_EQ(SpuMallocWithStartAddr(0x7FFF0, 32), -1); // past the top
    EXPECT_EQ(SpuMallocWithStartAddr(0x3000, 0), -1);
    // First fit walks around the placed blocks.
    EXPECT_EQ(SpuMalloc(0x1000), 0x2010);
}

TEST_F(SpuLibrary, TransferAddressAndWrites)
{
    EXPECT_EQ(SpuGetTransferStartAddr(), 0x1010u);
    // The setter answers with the address as passed, while the one it keeps has its low bits
    // cleared; only the getter shows the difference.
    EXPECT_EQ(SpuSetTransferStartAddr(0x1234), 0x1234u);
    EXPECT_EQ(SpuGetTransferStartAddr(), 0x1230u);
    // A refused address is answered with 0 and the address set before stays in force.
    EXPECT_EQ(SpuSetTransferStartAddr(0x7FFF9), 0u);
    EXPECT_EQ(SpuGetTransferStartAddr(), 0x1230u);

    // A write that runs past the top continues at 0; the address does not move.
    std::vector<uint8_t> data(32);
    // Byte i holds i + 1, so no source byte is 0 and each value tells its place: 1-16 fill
    // 0x7FFF0-0x7FFFF, and 17-32 go on from address 0.
    for (size_t i = 0; i < data.size(); i++)
        data[i] = (uint8_t)(i + 1);
    SpuSetTransferStartAddr(0x7FFF0);
    EXPECT_EQ(SpuWrite(data.data(), 32), 32u);
    EXPECT_EQ(spu_ram[0x7FFF0], 1);
    EXPECT_EQ(spu_ram[0x7FFFF], 16);
    EXPECT_EQ(spu_ram[0x00000], 17);
    EXPECT_EQ(spu_ram[0x0000F], 32);
    EXPECT_EQ(SpuGetTransferStartAddr(), 0x7FFF0u);

    // Partly moves it; Write0 zeroes.
    SpuSetTransferStartAddr(0x2000);
    // The eight bytes move the address to 0x2008, so the zeroes of SpuWrite0 start there and the
    // last data byte at 0x2007 keeps its 8.
    EXPECT_EQ(SpuWritePartly(data.data(), 8), 8u);
    EXPECT_EQ(SpuGetTransferStartAddr(), 0x2008u);
    EXPECT_EQ(SpuWrite0(4), 4u);
    EXPECT_EQ(spu_ram[0x2008], 0);
    EXPECT_EQ(spu_ram[0x2007], 8);

    // Writes are cut at 0x7EFF0 bytes.
    std::vector<uint8_t> big(0x80000, 0xAB);
    // From 0x1010 the cut length reaches exactly the top: 0x1010 + 0x7EFF0 = 0x80000. The return
    // value is the cut count, not the one asked for.
    SpuSetTransferStartAddr(0x1010);
    EXPECT_EQ(SpuWrite(big.data(), 0x80000), 0x7EFF0u);
    EXPECT_EQ(SpuWrite0(0x80000), 0x7EFF0u);
    EXPECT_EQ(SpuIsTransferCompleted(0), 1);
}

namespace {
// The callback takes no argument, so the count has to live outside the test. It outlasts a test
// run, which is why the test sets it to 0 before it starts.
int transfers_done = 0;
void count_transfer(void) { transfers_done++; }
} // namespace

TEST_F(SpuLibrary, TransferCallbackAndDecodedData)
{
    transfers_done = 0;
    EXPECT_EQ(SpuSetTransferCallback(count_transfer), nullptr);
    // The count is checked right after the call with no wait between, so the callback must have
    // run by the time the write returns.
    SpuWrite0(16);
    EXPECT_EQ(transfers_done, 1);

    // The decoded data is read from the lowest 0x1000 bytes of sound RAM. The pattern gives byte
    // 100 the value 700 mod 256 = 188 and byte 3000 the value 21000 mod 256 = 8.
    for (int i = 0; i < 0x1000; i++)
        spu_ram[i] = (uint8_t)(i * 7);
    struct Case {
        int flag;
        bool first_half;
        bool second_half;
    } cases[] = {{5, true, false}, {6, false, true}, {0, true, true}};
    for (const Case& c : cases) {
        SpuDecodedData d;
        // 0xEE marks what the call does not write. Neither 188 nor 8 equals it, so a half that was
        // copied can't be taken for one that was left alone.
        std::memset(&d, 0xEE, sizeof d);
        EXPECT_EQ(SpuReadDecodedData(&d, c.flag), 0);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&d);
        EXPECT_EQ(bytes[100], c.first_half ? (uint8_t)(100 * 7) : 0xEE) << c.flag;
        EXPECT_EQ(bytes[3000], c.second_half ? (uint8_t)(3000 * 7) : 0xEE) << c.flag;
    }
    // One zero write and three reads: SpuReadDecodedData runs the transfer callback as well.
    EXPECT_EQ(transfers_done, 4);
    mix(256); // capture position 256
    SpuDecodedData d;
    // The result follows the mixer's position: it was 0 in the cases above, before anything was
    // mixed, and is 1 now.
    EXPECT_EQ(SpuReadDecodedData(&d, 0), 1);
    EXPECT_EQ(SpuSetTransferCallback(nullptr), count_transfer);
}

TEST_F(SpuLibrary, VoiceVolumeRegistersFromModes)
{
    // Mode 0 stores the volume without bit 15, so 0x9234 becomes 0x1234. Modes 1 to 7 put their
    // own pattern in the high bits and keep only the low seven bits of the volume: mode 3 with
    // 0x12FF gives 0xA000 | 0x7F = 0xA07F. Modes outside that range, such as 42 and -1, act as
    // mode 7.
    struct Case {
        int16_t volume;
        int16_t mode;
        uint32_t mask;
        uint16_t reg;
    } cases[] = {
        {0x1234, 0, 0x1 | 0x4, 0x1234},  {(int16_t)0x9234, 0, 0x1 | 0x4, 0x1234},
        {0x1234, 1, 0x1 | 0x4, 0x8034},  {0x1234, 2, 0x1 | 0x4, 0x9034},
        {0x12FF, 3, 0x1 | 0x4, 0xA07F},  {0x1234, 4, 0x1 | 0x4, 0xB034},
        {0x1234, 5, 0x1 | 0x4, 0xC034},  {0x1234, 6, 0x1 | 0x4, 0xD034},
        {0x1234, 7, 0x1 | 0x4, 0xE034},  {0x1234, 42, 0x1 | 0x4, 0xE034},
        {0x1234, -1, 0x1 | 0x4, 0xE034}, {0x1234, 3, 0x1, 0x1234}, // the mode counts only with its bit
        {0x1234, 3, 0, 0xA034}, // mask 0: everything
    };
    for (const Case& c : cases) {
        SpuVoiceAttr a {};
        a.voice = 1u << 5;
        a.mask = c.mask;
        a.volume = {c.volume, 0};
        a.volmode = {c.mode, 0};
        SpuSetVoiceAttr(&a);
        EXPECT_EQ((uint16_t)spu_voices[5].volume_left, c.reg) << std::hex << c.volume << " mode " << c.mode;
    }
    // Each side has its own mode. On the right, 0x200 has none of its low seven bits set, so mode
    // 5 leaves its bare pattern 0xC000.
    SpuSetVoiceVolumeAttr(6, 0x100, 0x200, 0, 5);
    EXPECT_EQ((uint16_t)spu_voices[6].volume_left, 0x100);
    EXPECT_EQ((uint16_t)spu_voices[6].volume_right, 0xC000);
    // The modes start at 9 to show that the getter writes them. It reports 0 for both, even for
    // the right side, which was set with mode 5.
    int16_t l, r, lm = 9, rm = 9;
    SpuGetVoiceVolumeAttr(6, &l, &r, &lm, &rm);
    EXPECT_EQ(l, 0x100);
    EXPECT_EQ(r, 0x4000); // the register & 0x7FFF
    EXPECT_EQ(lm, 0);
    EXPECT_EQ(rm, 0);
}

TEST_F(SpuLibrary, NoteToPitchTruncatesAndClamps)
{
    // The high byte of a note counts semitones and the low byte 128ths of one. The pitch is 4096 *
    // 2^(difference / 12): 0x4800 is 12 semitones above 0x3C00 and gives 8192, while 24 semitones
    // would give 16384 and are held at 0x3FFF.
    struct Case {
        uint16_t note;
        uint16_t sample_note;
        uint16_t pitch;
    } cases[] = {
        {0x3C00, 0x3C00, 4096}, {0x4800, 0x3C00, 8192}, {0x5400, 0x3C00, 0x3FFF},
        {0x3000, 0x3C00, 2048}, {0x3D00, 0x3C00, 4339}, // 4096 * 2^(1/12) = 4339.5 truncated
        {0x3C40, 0x3C00, 4216}, // half a semitone: 4216.3
        {0x3B00, 0x3C00, 3866}, // 3866.1
    };
    for (const Case& c : cases) {
        SpuVoiceAttr a {};
        a.voice = 1;
        a.mask = SPU_VOICE_NOTE | SPU_VOICE_SAMPLE_NOTE;
        a.note = c.note;
        a.sample_note = c.sample_note;
        SpuSetVoiceAttr(&a);
        EXPECT_EQ(spu_voices[0].pitch, c.pitch) << std::hex << c.note;
    }
    // A pitch in the same mask wins over the note.
    SpuVoiceAttr a {};
    a.voice = 1;
    a.mask = SPU_VOICE_NOTE | SPU_VOICE_PITCH;
    a.note = 0x4800;
    a.pitch = 1234;
    SpuSetVoiceAttr(&a);
    EXPECT_EQ(spu_voices[0].pitch, 1234);
    // The note that lost to the pitch is still stored, so the getter can return a note that does
    // not match the voice's pitch.
    uint16_t note = 0;
    SpuGetVoiceNote(0, &note);
    EXPECT_EQ(note, 0x4800);
}

TEST_F(SpuLibrary, AdsrFieldsAndModesRoundTrip)
{
    // The arguments run AR, DR, SR, RR, SL, then the three modes. Attack mode 5 becomes bit 15 of
    // adsr1; in adsr2, sustain mode 7 becomes 0xC000 and release mode 7 becomes 0x20.
    SpuSetVoiceADSRAttr(3, 0x55, 0xA, 0x33, 0x11, 0x7, 5, 7, 7);
    EXPECT_EQ(spu_voices[3].adsr1, (uint16_t)(0x8000 | 0x55 << 8 | 0xA << 4 | 0x7));
    EXPECT_EQ(spu_voices[3].adsr2, (uint16_t)(0xC000 | 0x33 << 6 | 0x20 | 0x11));
    // Sustain mode 2 has no bits of its own: it is stored like mode 1 and reads back as 1.
    struct Case {
        int32_t s_mode;
        uint16_t bits;
        int32_t read_back;
    } cases[] = {{1, 0x0000, 1}, {3, 0x4000, 3}, {5, 0x8000, 5}, {7, 0xC000, 7}, {2, 0x0000, 1}};
    for (const Case& c : cases) {
        SpuSetVoiceSRAttr(3, 0x10, c.s_mode);
        EXPECT_EQ(spu_voices[3].adsr2 & 0xC000, c.bits) << c.s_mode;
        int16_t rate;
        int32_t mode;
        SpuGetVoiceSRAttr(3, &rate, &mode);
        EXPECT_EQ(rate, 0x10);
        EXPECT_EQ(mode, c.read_back);
    }
    SpuSetVoiceARAttr(3, 0x7F, 1);
    SpuSetVoiceRRAttr(3, 0x3F, 3); // rate masked to 5 bits
    // DR and SL still hold the values of the first call: the attack and release setters above
    // change only their own bits in the shared registers.
    const SpuVoiceAttr a = read_voice(3);
    EXPECT_EQ(a.a_mode, 1);
    EXPECT_EQ(a.ar, 0x7F);
    EXPECT_EQ(a.r_mode, 3);
    EXPECT_EQ(a.rr, 0x1F);
    EXPECT_EQ(a.dr, 0xA);
    EXPECT_EQ(a.sl, 0x7);

    // Whole registers only by their own bits, never through mask 0.
    SpuVoiceAttr w {};
    w.voice = 1u << 4;
    w.mask = 0;
    w.adsr1 = 0x1234;
    w.adsr2 = 0x5678;
    SpuSetVoiceAttr(&w);
    EXPECT_NE(spu_voices[4].adsr1, 0x1234);
    w.mask = SPU_VOICE_ADSR_ADSR1 | SPU_VOICE_ADSR_ADSR2;
    SpuSetVoiceAttr(&w);
    EXPECT_EQ(spu_voices[4].adsr1, 0x1234);
    EXPECT_EQ(spu_voices[4].adsr2, 0x5678);
    // Voice numbers beyond 23 change nothing and getters leave their outputs.
    SpuSetVoicePitch(24, 100);
    SpuSetVoicePitch(-1, 100);
    uint16_t pitch = 77;
    SpuGetVoicePitch(30, &pitch);
    EXPECT_EQ(pitch, 77);
    int16_t rate = 5;
    int32_t mode = 5;
    // This getter does write its outputs for a voice out of range: both go from 5 to 0, unlike the
    // pitch above.
    SpuGetVoiceARAttr(24, &rate, &mode);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(mode, 0);
}

TEST_F(SpuLibrary, AddressesAndLoopFlag)
{
    SpuSetVoiceStartAddr(1, 0x2345);
    SpuSetVoiceLoopStartAddr(1, 0x3456);
    EXPECT_EQ(spu_voices[1].start_address, 0x2340u);
    EXPECT_EQ(spu_voices[1].loop_address, 0x3450u);
    // loop_set records that the loop address was given by hand. Key on clears it again and puts
    // the start address in its place, so a loop address set before key on is lost.
    EXPECT_EQ(spu_voices[1].loop_set, 1);
    // Key on takes the start address down to a block and replaces the loop address.
    SpuSetKey(SPU_ON, 1u << 1);
    EXPECT_EQ(spu_voices[1].current_address, 0x2340u);
    EXPECT_EQ(spu_voices[1].loop_address, 0x2340u);
    EXPECT_EQ(spu_voices[1].loop_set, 0);
}

TEST_F(SpuLibrary, KeyStatus)
{
    // A mask that names no voice from 0 to 23 is answered with -1, which keeps it apart from 0, a
    // voice that is off.
    EXPECT_EQ(SpuGetKeyStatus(0), -1);
    EXPECT_EQ(SpuGetKeyStatus(1u << 24), -1);
    EXPECT_EQ(SpuGetKeyStatus(1u << 2), 0);
    SpuSetKey(SPU_OFF, 1u << 2); // an off voice stays off
    EXPECT_EQ(SpuGetKeyStatus(1u << 2), 0);
    SpuSetKey(SPU_ON, 1u << 2);
    EXPECT_EQ(SpuGetKeyStatus(1u << 2), 3); // attack at level 0
    simple_voice(2, 0x1000);
    mix(1);
    // Voice 7 is off and would give 0, so the answer is that of voice 2: on, with its level above
    // 0.
    EXPECT_EQ(SpuGetKeyStatus(1u << 2 | 1u << 7), 1);
    SpuSetKey(SPU_OFF, 1u << 2);
    char all[24];
    SpuGetAllKeysStatus(all);
    // Keyed off but still sounding: the status is 2 as long as the level has not reached 0.
    EXPECT_EQ(all[2], 2);
    EXPECT_EQ(all[3], 0);
    int32_t status = -9;
    int16_t level = -9;
    SpuGetVoiceEnvelopeAttr(2, &status, &level);
    EXPECT_EQ(status, 2);
    // The level reached in the one mixed sample. Keying off does not lower it by itself; that
    // takes further mixing.
    EXPECT_EQ(level, 14336);
    // The range includes both ends, and entry 0 belongs to its first voice, so voice 2 is found at
    // index 1.
    char range[3] = {9, 9, 9};
    EXPECT_EQ(SpuRGetAllKeysStatus(1, 3, range), 0);
    EXPECT_EQ(range[0], 0);
    EXPECT_EQ(range[1], 2);
    EXPECT_EQ(range[2], 0);
}

TEST_F(SpuLibrary, CommonAttributes)
{
    SpuCommonAttr a {};
    // Only fields whose bit is in the mask may change. The record also carries a right master
    // volume, a left CD volume and a CD reverb flag without their bits, and the checks below
    // expect those three to keep their old values.
    a.mask = SPU_COMMON_MVOLL | SPU_COMMON_MVOLMODEL | SPU_COMMON_CDVOLR | SPU_COMMON_CDMIX;
    a.mvol = {0x1000, 0x2000};
    a.mvolmode = {1, 0};
    a.cd.volume = {0x111, 0x222};
    a.cd.mix = 0;
    a.cd.reverb = 5;
    SpuSetCommonAttr(&a);
    // Mode 1 keeps the low seven bits of the volume, and 0x1000 has none of them set, so only the
    // mode pattern remains.
    EXPECT_EQ((uint16_t)spu_common.main_volume_left, 0x8000);
    EXPECT_EQ(spu_common.main_volume_right, 0x3FFF); // as SpuInit set it
    EXPECT_EQ(spu_common.cd_volume_left, 0x3FFF);
    EXPECT_EQ(spu_common.cd_volume_right, 0x222);
    EXPECT_EQ(spu_common.cd_mix, 0);
    EXPECT_EQ(spu_common.cd_reverb, 0);

    // Mask 0 stands for every field, so the values held back by the first call now go in.
    a.mask = 0;
    a.mvolmode = {0, 0};
    SpuSetCommonAttr(&a);
    SpuCommonAttr got {};
    got.mask = 0xABC;
    SpuGetCommonAttr(&got);
    EXPECT_EQ(got.mask, 0xABCu);
    EXPECT_EQ(got.mvol.left, 0x1000);
    EXPECT_EQ(got.mvolx.right, 0x2000);
    EXPECT_EQ(got.cd.volume.left, 0x111);
    // The record's reverb flag 5 is stored as 1, whereas the single setter below treats a 2 as
    // off.
    EXPECT_EQ(got.cd.reverb, 1);
    EXPECT_EQ(got.cd.mix, 0);

    SpuSetCommonCDMix(2); // only 1 turns it on
    int32_t on = -1;
    SpuGetCommonCDMix(&on);
    EXPECT_EQ(on, 0);
    SpuSetCommonMasterVolumeAttr(0x10, 0x10, 3, 0);
    EXPECT_EQ((uint16_t)spu_common.main_volume_left, 0xA010);
    int16_t l, r;
    SpuGetCommonMasterVolume(&l, &r);
    // The getter drops only bit 15, so with a mode set, part of the mode pattern stays in the
    // result: 0xA010 & 0x7FFF = 0x2010.
    EXPECT_EQ(l, 0x2010);
    EXPECT_EQ(r, 0x10);
}

TEST_F(SpuLibrary, ReverbParameters)
{
    SpuReverbAttr a {};
    a.mask = SPU_REV_MODE;
    a.mode = 3;
    a.depth = {100, 200};
    // A nonzero depth beforehand shows that choosing a type resets the depth to 0. The record's
    // own depth of 100 and 200 is not used, since its mask bits are missing.
    SpuSetReverbModeDepth(5, 5);
    EXPECT_EQ(SpuSetReverbModeParam(&a), 0);
    SpuReverbAttr got {};
    SpuGetReverbModeParam(&got);
    EXPECT_EQ(got.mode, 3);
    EXPECT_EQ(got.depth.left, 0);
    EXPECT_EQ(got.depth.right, 0);

    a.mask = 0;
    // The clear flag travels in the mode value but is not part of the type, which reads back as
    // plain 5.
    a.mode = 5 | SPU_REV_MODE_CLEAR_WA;
    a.delay = 64;
    a.feedback = 32;
    EXPECT_EQ(SpuSetReverbModeParam(&a), 0);
    SpuGetReverbModeParam(&got);
    EXPECT_EQ(got.mode, 5);
    EXPECT_EQ(got.depth.left, 100);
    EXPECT_EQ(got.depth.right, 200);
    EXPECT_EQ(got.delay, 64);
    EXPECT_EQ(got.feedback, 32);

    a.mask = SPU_REV_DEPTHR; // no type bit: depths only
    a.mode = 9;
    a.depth = {1, 2};
    EXPECT_EQ(SpuSetReverbModeParam(&a), 0);
    SpuGetReverbModeParam(&got);
    EXPECT_EQ(got.mode, 5);
    EXPECT_EQ(got.depth.left, 100);
    EXPECT_EQ(got.depth.right, 2);

    a.mask = SPU_REV_MODE;
    a.mode = 10;
    // A refused type changes nothing: the type stays 5, and the depth is not reset as it is when a
    // type is accepted.
    EXPECT_EQ(SpuSetReverbModeParam(&a), -1);
    EXPECT_EQ(SpuSetReverbModeType(12), -1);
    SpuGetReverbModeParam(&got);
    EXPECT_EQ(got.mode, 5);
    EXPECT_EQ(got.depth.right, 2);

    EXPECT_EQ(SpuSetReverb(1), 1);
    EXPECT_EQ(SpuSetReverb(7), 1);
    EXPECT_EQ(SpuSetReverb(0), 0);
    EXPECT_EQ(SpuReserveReverbWorkArea(1), 1);
    EXPECT_EQ(SpuReserveReverbWorkArea(5), 1);
    EXPECT_EQ(SpuIsReverbWorkAreaReserved(), 1);
    // SPU_BIT replaces the whole mask, SPU_ON adds bits and SPU_OFF removes them, and each call
    // returns the new mask. Bits above voice 23 are dropped: 0xFF000003 becomes 0x3, then 0x13,
    // then 0x12.
    EXPECT_EQ(SpuSetReverbVoice(SPU_BIT, 0xFF000003), 0x3u);
    EXPECT_EQ(SpuSetReverbVoice(SPU_ON, 0x10), 0x13u);
    EXPECT_EQ(SpuSetReverbVoice(SPU_OFF, 0x1), 0x12u);
    EXPECT_EQ(SpuSetNoiseVoice(SPU_BIT, 0x5), 0x5u);
    EXPECT_EQ(SpuSetNoiseClock(0x7F), 0x3F);
    EXPECT_EQ(vorl_snd_reverb_work_size(7), 98368);
    EXPECT_EQ(vorl_snd_reverb_work_size(10), 0);
}

// Every single-field setter lands in its own bits and its getter reads back the field
// masked to its width, leaving the other fields alone.
TEST_F(SpuLibrary, EnvelopeFieldsSetOneAtATimeReadBackAlone)
{
    struct Case {
        // The first two letters are compared with the field names below to find the field under
        // test, so a new case must start with them.
        const char* name;
        void (*set)(int32_t, uint16_t);
        void (*get)(int32_t, int16_t*);
        uint16_t value;
        int16_t read_back;
    } cases[] = {
        {"AR", SpuSetVoiceAR, SpuGetVoiceAR, 0x55, 0x55},   {"AR masked", SpuSetVoiceAR, SpuGetVoiceAR, 0xFF, 0x7F},
        {"DR", SpuSetVoiceDR, SpuGetVoiceDR, 0x9, 0x9},     {"DR masked", SpuSetVoiceDR, SpuGetVoiceDR, 0x1E, 0xE},
        {"SR", SpuSetVoiceSR, SpuGetVoiceSR, 0x41, 0x41},   {"SR masked", SpuSetVoiceSR, SpuGetVoiceSR, 0xC1, 0x41},
        {"RR", SpuSetVoiceRR, SpuGetVoiceRR, 0x13, 0x13},   {"RR masked", SpuSetVoiceRR, SpuGetVoiceRR, 0x33, 0x13},
        {"SL", SpuSetVoiceSL, SpuGetVoiceSL, 0x6, 0x6},     {"SL masked", SpuSetVoiceSL, SpuGetVoiceSL, 0x1B, 0xB},
    };
    for (const Case& c : cases) {
        // Each case starts from the same five values; otherwise the field changed by the case
        // before would fail the comparison with expected.
        SpuSetVoiceADSR(7, 0x12, 0x3, 0x24, 0x5, 0x1);
        c.set(7, c.value);
        int16_t got = -1;
        c.get(7, &got);
        EXPECT_EQ(got, c.read_back) << c.name;
        // The other four fields keep what the whole-envelope setter gave them.
        int16_t ar, dr, sr, rr, sl;
        SpuGetVoiceADSR(7, &ar, &dr, &sr, &rr, &sl);
        const int16_t expected[5] = {0x12, 0x3, 0x24, 0x5, 0x1};
        const int16_t fields[5] = {ar, dr, sr, rr, sl};
        const char* names[5] = {"AR", "DR", "SR", "RR", "SL"};
        for (int f = 0; f < 5; ++f) {
            if (std::strncmp(c.name, names[f], 2) == 0)
                EXPECT_EQ(fields[f], c.read_back) << c.name;
            else
                EXPECT_EQ(fields[f], expected[f]) << c.name << " changed " << names[f];
        }
        // Voices beyond 23 neither change nor report anything.
        c.set(24, c.value);
        // got still holds the field read above, so it gets a marker that shows whether the getter
        // wrote to it.
        got = 77;
        c.get(24, &got);
        EXPECT_EQ(got, 77) << c.name;
    }
}

TEST_F(SpuLibrary, WholeEnvelopeGettersReportRatesLevelAndModes)
{
    // The three modes all differ, as do the five fields, so a getter that mixed up two of its
    // outputs would be caught.
    SpuSetVoiceADSRAttr(2, 0x7E, 0xD, 0x5A, 0x1C, 0x9, 5, 3, 7);
    int16_t ar, dr, sr, rr, sl;
    int32_t a_mode, s_mode, r_mode;
    SpuGetVoiceADSRAttr(2, &ar, &dr, &sr, &rr, &sl, &a_mode, &s_mode, &r_mode);
    EXPECT_EQ(ar, 0x7E);
    EXPECT_EQ(dr, 0xD);
    EXPECT_EQ(sr, 0x5A);
    EXPECT_EQ(rr, 0x1C);
    EXPECT_EQ(sl, 0x9);
    EXPECT_EQ(a_mode, 5);
    EXPECT_EQ(s_mode, 3);
    EXPECT_EQ(r_mode, 7);
    int16_t rate = 0;
    int32_t mode = 0;
    SpuGetVoiceRRAttr(2, &rate, &mode);
    EXPECT_EQ(rate, 0x1C);
    EXPECT_EQ(mode, 7);
    SpuSetVoiceRRAttr(2, 0x4, 3);
    SpuGetVoiceRRAttr(2, &rate, &mode);
    EXPECT_EQ(rate, 0x4);
    EXPECT_EQ(mode, 3);
    // rate and mode held 4 and 3 from the read before, so the zeros come from this call: a voice
    // out of range clears both.
    SpuGetVoiceRRAttr(24, &rate, &mode);
    EXPECT_EQ(rate, 0);
    EXPECT_EQ(mode, 0);
}

TEST_F(SpuLibrary, NotesAndLoopAddressReadBack)
{
    // The sample note is what a note's pitch is measured from: an octave above it doubles.
    SpuSetVoiceSampleNote(5, 0x3C00);
    // 0x48 - 0x3C = 12 semitones, so the pitch becomes 4096 * 2 = 8192.
    SpuSetVoiceNote(5, 0x4800);
    uint16_t note = 0, sample_note = 0, pitch = 0;
    SpuGetVoiceSampleNote(5, &sample_note);
    SpuGetVoiceNote(5, &note);
    SpuGetVoicePitch(5, &pitch);
    EXPECT_EQ(sample_note, 0x3C00);
    EXPECT_EQ(note, 0x4800);
    EXPECT_EQ(pitch, 8192);
    // The address is kept in steps of 8 bytes: 0x1237F loses its low three bits and becomes
    // 0x12378.
    SpuSetVoiceLoopStartAddr(5, 0x1237F);
    uint32_t loop = 0;
    SpuGetVoiceLoopStartAddr(5, &loop);
    EXPECT_EQ(loop, 0x12378u);
    sample_note = 9;
    loop = 9;
    SpuGetVoiceSampleNote(24, &sample_note);
    SpuGetVoiceLoopStartAddr(24, &loop);
    EXPECT_EQ(sample_note, 9);
    EXPECT_EQ(loop, 9u);
}

// The voice-record setters by number, by range and by list, and the getter by number.
TEST_F(SpuLibrary, VoiceRecordsByNumberRangeAndList)
{
    SpuVoiceAttr a {};
    a.mask = SPU_VOICE_PITCH;
    a.pitch = 0x1234;
    a.voice = 0; // not looked at by number
    SpuNSetVoiceAttr(9, &a);
    EXPECT_EQ(spu_voices[9].pitch, 0x1234);

    a.pitch = 0x0777;
    // A voice is set only if it is both in the range and in the mask: 3 has its bit but lies below
    // 4, and 6 is in the range but has no bit.
    a.voice = (1u << 3) | (1u << 5) | (1u << 23);
    EXPECT_EQ(SpuRSetVoiceAttr(4, 40, &a), 0); // the range is clamped to 0-23
    EXPECT_NE(spu_voices[3].pitch, 0x0777);
    EXPECT_EQ(spu_voices[5].pitch, 0x0777);
    EXPECT_NE(spu_voices[6].pitch, 0x0777);
    EXPECT_EQ(spu_voices[23].pitch, 0x0777);

    // Each entry names its voice by voice_num and carries its own mask, while attr.voice stays 0.
    // The bad entry sits in the middle to show that the list goes on after it.
    SpuLVoiceAttr list[3] {};
    list[0].voice_num = 1;
    list[0].attr.mask = SPU_VOICE_ADSR_AR;
    list[0].attr.ar = 0x22;
    list[1].voice_num = 30; // skipped
    list[1].attr.mask = SPU_VOICE_ADSR_AR;
    list[1].attr.ar = 0x33;
    list[2].voice_num = 2;
    list[2].attr.mask = SPU_VOICE_ADSR_SL;
    list[2].attr.sl = 0x4;
    SpuLSetVoiceAttr(3, list);
    int16_t v = 0;
    SpuGetVoiceAR(1, &v);
    EXPECT_EQ(v, 0x22);
    SpuGetVoiceSL(2, &v);
    EXPECT_EQ(v, 0x4);

    SpuVoiceAttr out {};
    out.voice = 0xABCDu;
    out.mask = 0x55u;
    SpuNGetVoiceAttr(9, &out);
    EXPECT_EQ(out.pitch, 0x1234);
    EXPECT_EQ(out.voice, 0xABCDu); // masks are left alone
    EXPECT_EQ(out.mask, 0x55u);
}

TEST_F(SpuLibrary, VoiceMasksClockMuteAndTransferMode)
{
    // Both masks have setters and getters of the same shape, so one table runs the same steps on
    // each.
    struct Mask {
        const char* name;
        uint32_t (*set)(int32_t, uint32_t);
        uint32_t (*get)(void);
    } masks[] = {{"noise", SpuSetNoiseVoice, SpuGetNoiseVoice}, {"pitch LFO", SpuSetPitchLFOVoice, SpuGetPitchLFOVoice}};
    for (const Mask& m : masks) {
        EXPECT_EQ(m.set(SPU_BIT, 0x00F0F0u), 0x00F0F0u) << m.name;
        EXPECT_EQ(m.set(SPU_ON, 0x000F00u), 0x00FFF0u) << m.name;
        EXPECT_EQ(m.set(SPU_OFF, 0x0000F0u), 0x00FF00u) << m.name;
        EXPECT_EQ(m.set(5, 0xFFFFFFu), 0x00FF00u) << m.name << ": other values leave it";
        EXPECT_EQ(m.get(), 0x00FF00u) << m.name;
    }
    SpuSetNoiseVoice(SPU_BIT, 0x1u); // the two masks are apart
    EXPECT_EQ(SpuGetNoiseVoice(), 0x1u);
    EXPECT_EQ(SpuGetPitchLFOVoice(), 0x00FF00u);
    SpuSetNoiseClock(0x7F);
    EXPECT_EQ(SpuGetNoiseClock(), 0x3F);
    // The setter returns its argument even when it does not take it as on: 2 comes back as 2, yet
    // the getter then reports 0.
    EXPECT_EQ(SpuSetMute(1), 1);
    EXPECT_EQ(SpuGetMute(), 1);
    EXPECT_EQ(SpuSetMute(2), 2);
    EXPECT_EQ(SpuGetMute(), 0);
    // Unlike mute, the transfer mode takes 5 as on and reports it as 1.
    SpuSetTransferMode(5);
    EXPECT_EQ(SpuGetTransferMode(), 1);
    SpuSetTransferMode(0);
    EXPECT_EQ(SpuGetTransferMode(), 0);
    // Like the transfer address, the setter returns what was passed and keeps it rounded down to 8
    // bytes. 0x80000 is the first address past sound RAM: it is answered with 0 and the old
    // address stays.
    EXPECT_EQ(SpuSetIRQAddr(0x1234F), 0x1234Fu);
    EXPECT_EQ(SpuGetIRQAddr(), 0x12348u);
    EXPECT_EQ(SpuSetIRQAddr(0x80000), 0u);
    EXPECT_EQ(SpuGetIRQAddr(), 0x12348u);
}

TEST_F(SpuLibrary, MasterVolumeAndReverbModeGetters)
{
    SpuSetCommonMasterVolumeAttr(0x1234, 0x7ABC, 0, 0);
    int16_t left = 0, right = 0, mode_left = 9, mode_right = 9;
    SpuGetCommonMasterVolumeX(&left, &right);
    EXPECT_EQ(left, 0x1234);
    EXPECT_EQ(right, 0x7ABC);
    // Cleared so that the second getter can't pass on values left by the first.
    left = right = 0;
    SpuGetCommonMasterVolumeAttr(&left, &right, &mode_left, &mode_right);
    EXPECT_EQ(left, 0x1234);
    EXPECT_EQ(right, 0x7ABC);
    EXPECT_EQ(mode_left, 0);
    EXPECT_EQ(mode_right, 0);

    // The type goes first: ReverbParameters shows that choosing one through SpuSetReverbModeParam
    // zeroes the depth, so the depth is set after it.
    SpuSetReverbModeType(3);
    SpuSetReverbModeDepth(0x2000, 0x3000);
    SpuSetReverbModeDelayTime(77);
    SpuSetReverbModeFeedback(55);
    int32_t type = 0, delay = 0, feedback = 0;
    SpuGetReverbModeType(&type);
    SpuGetReverbModeDepth(&left, &right);
    SpuGetReverbModeDelayTime(&delay);
    SpuGetReverbModeFeedback(&feedback);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(left, 0x2000);
    EXPECT_EQ(right, 0x3000);
    EXPECT_EQ(delay, 77);
    EXPECT_EQ(feedback, 55);
    EXPECT_EQ(SpuClearReverbWorkArea(0), 0);
}
