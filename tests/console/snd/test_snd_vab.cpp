// Banks: which headers are refused, the program table and the sample addresses in sound
// RAM, the body transfer, closing, and the bounds that keep a replaced bank inside its own
// tables.
#include "tests/console/snd/snd_test_kit.h"

#include "console/snd/snd_internal.h"

using namespace snd_test;

namespace {

class SndVab : public SndFixture {};

uint32_t start_address(int voice)
{
    uint32_t address = 0;
    SpuGetVoiceStartAddr(voice, &address);
    return address;
}

} // namespace

TEST_F(SndVab, RefusedHeadersKeepNothing)
{
    struct Case {
        const char* name;
        int programs;
        int vags;
        const char* magic;
    };
    const Case cases[] = {
        {"wrong magic", 1, 1, "VABp"},
        {"no program", 0, 1, "pBAV"},
        {"129 programs", 129, 1, "pBAV"},
        {"255 samples", 1, 255, "pBAV"},
    };
    for (const Case& c : cases) {
        Bank bank = simple_bank();
        bank.stated_programs = c.programs;
        bank.stated_vags = c.vags;
        std::vector<uint8_t> header = vab_header(bank);
        header.resize(2592 + 512 * 129, 0); // room for whatever the header claims
        std::memcpy(header.data(), c.magic, 4);
        EXPECT_EQ(SsVabOpenHead(header.data(), -1), -1) << c.name;
    }
    // Nothing was kept: all 16 banks open one after the other, the 17th is refused.
    const std::vector<uint8_t> header = vab_header(simple_bank());
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(SsVabOpenHead(header.data(), -1), i);
    EXPECT_EQ(SsVabOpenHead(header.data(), -1), -1);
}

TEST_F(SndVab, BankNumbersGivenOrChosen)
{
    const std::vector<uint8_t> header = vab_header(simple_bank());
    EXPECT_EQ(SsVabOpenHead(header.data(), 5), 5);
    EXPECT_EQ(SsVabOpenHead(header.data(), 5), -1); // in use
    EXPECT_EQ(SsVabOpenHead(header.data(), 16), 0); // out of range: the lowest free
    EXPECT_EQ(SsVabOpenHead(header.data(), -1), 1);
    SsVabClose(0);
    EXPECT_EQ(SsVabOpenHead(header.data(), -1), 0);
}

TEST_F(SndVab, SamplesLieOneAfterAnotherInTheBody)
{
    // Programs 0, 2 and 7 have one tone each, playing samples 1, 2 and 3.
    Bank bank;
    for (int i = 0; i < 3; i++) {
        Program p;
        Tone t;
        t.vag = (int16_t)(i + 1);
        p.tones.push_back(t);
        bank.programs.push_back({i == 0 ? 0 : i == 1 ? 2 : 7, p});
    }
    bank.vag_sizes = {48, 16, 80};
    const int16_t id = open_bank(bank);
    ASSERT_EQ(id, 0);

    // The body went where the allocator put it, byte for byte.
    const uint32_t base = SPU_ALLOC_BASE;
    std::vector<uint8_t> ram(body_.size());
    vorl_snd_read_ram(base, ram.data(), (uint32_t)ram.size());
    EXPECT_EQ(ram, body_);
    EXPECT_EQ(SsVabTransCompleted(0), 1);

    const int programs[] = {0, 2, 7};
    const uint32_t expected[] = {base, base + 48, base + 64};
    for (int i = 0; i < 3; i++) {
        const int16_t voice = SsUtKeyOnV((int16_t)i, id, (int16_t)programs[i], 0, 60, 0, 127, 127);
        EXPECT_EQ(voice, i);
        EXPECT_EQ(start_address(i), expected[i]) << "program " << programs[i];
    }
    // Program 1 has no tones.
    EXPECT_EQ(SsUtKeyOn(id, 1, 0, 60, 0, 127, 127), -1);

    // The next bank's body follows this one.
    EXPECT_EQ(SpuMalloc(16), (int32_t)(base + 144));
}

TEST_F(SndVab, ClosingSilencesItsVoicesAtOnceAndFreesItsSoundRam)
{
    const int16_t a = open_bank(simple_bank());
    const std::vector<uint8_t> header_a = header_;
    const int16_t b = open_bank(simple_bank());
    ASSERT_EQ(SsUtKeyOnV(0, a, 0, 0, 60, 0, 127, 127), 0);
    ASSERT_EQ(SsUtKeyOnV(1, b, 0, 0, 60, 0, 127, 127), 1);
    mix_frames(64);
    SsVabClose(a);
    EXPECT_EQ(key(0), 0) << "no release: silent at once";
    EXPECT_EQ(key(1), 1);
    EXPECT_EQ(SsUtKeyOn(a, 0, 0, 60, 0, 127, 127), -1);
    // Its 32 bytes of sound RAM are free again: a new bank takes them.
    EXPECT_EQ(SsVabOpenHead(header_a.data(), -1), a);
    EXPECT_EQ(snd_banks[a].body_address, (int32_t)SPU_ALLOC_BASE);
}

TEST_F(SndVab, TonesAndSamplesOutsideTheStatedCountsAreNotPlayed)
{
    // Three programs with tones, but the header claims one tone block: the others have no
    // block, and their tone records (past the header's end for program 2) are never read.
    Bank bank;
    for (int i = 0; i < 3; i++) {
        Program p;
        p.tones.push_back(Tone {});
        bank.programs.push_back({i, p});
    }
    bank.stated_programs = 1;
    bank.vag_sizes = {32};
    const int16_t id = open_bank(bank);
    EXPECT_EQ(SsUtKeyOn(id, 0, 0, 60, 0, 127, 127), 0);
    EXPECT_EQ(SsUtKeyOn(id, 1, 0, 60, 0, 127, 127), -1);
    EXPECT_EQ(SsUtKeyOn(id, 2, 0, 60, 0, 127, 127), -1);
    EXPECT_EQ(SsUtKeyOn(id, 0, 1, 60, 0, 127, 127), -1) << "tone 1 of a one-tone program is empty";
    EXPECT_EQ(SsUtKeyOn(id, 0, 16, 60, 0, 127, 127), -1);
    EXPECT_EQ(SsUtKeyOn(id, 128, 0, 60, 0, 127, 127), -1);

    // Sample numbers 0 and past the count are refused.
    for (int16_t vag : {0, 2, -1}) {
        SsVabClose(id);
        Bank b = simple_bank();
        b.programs[0].second.tones[0].vag = vag;
        const int16_t other = open_bank(b);
        EXPECT_EQ(SsUtKeyOn(other, 0, 0, 60, 0, 127, 127), -1) << "sample " << vag;
    }
}

TEST_F(SndVab, SizedReadersRefuseWhatRunsPastTheirBytes)
{
    Bank bank = simple_bank();
    bank.vag_sizes = {64};
    const std::vector<uint8_t> header = vab_header(bank);
    const std::vector<uint8_t> body = vab_body(bank);
    EXPECT_EQ(vorl_snd_vab_open_head_sized(header.data(), header.size() - 1, -1), -1);
    EXPECT_EQ(vorl_snd_vab_open_head_sized(header.data(), 100, -1), -1);
    const int16_t id = vorl_snd_vab_open_head_sized(header.data(), header.size(), -1);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(vorl_snd_vab_trans_body_sized(body.data(), body.size() - 16, id), -1);
    std::vector<uint8_t> ram(64);
    vorl_snd_read_ram(SPU_ALLOC_BASE, ram.data(), 64);
    EXPECT_EQ(ram, std::vector<uint8_t>(64, 0)) << "a refused body writes nothing";
    EXPECT_EQ(vorl_snd_vab_trans_body_sized(body.data(), body.size(), id), id);
    EXPECT_EQ(SsVabTransBody(body.data(), 16), -1);
    EXPECT_EQ(SsVabTransBody(nullptr, id), -1);
    EXPECT_EQ(SsVabTransBody(body.data(), 3), -1) << "not open";
}

TEST_F(SndVab, WholeFileAndNoSoundRam)
{
    Bank bank = simple_bank();
    std::vector<uint8_t> whole = vab_header(bank);
    const std::vector<uint8_t> body = vab_body(bank);
    whole.insert(whole.end(), body.begin(), body.end());
    const int16_t id = vorl_snd_vab_open_whole(whole.data(), -1);
    ASSERT_EQ(id, 0);
    std::vector<uint8_t> ram(body.size());
    vorl_snd_read_ram(SPU_ALLOC_BASE, ram.data(), (uint32_t)ram.size());
    EXPECT_EQ(ram, body);

    // A body larger than sound RAM has room: refused, and the bank number stays free.
    Bank huge = simple_bank();
    huge.vag_sizes = {0x7FFF8, 0x7FFF8};
    huge.programs[0].second.tones[0].vag = 1;
    const std::vector<uint8_t> header = vab_header(huge);
    EXPECT_EQ(SsVabOpenHead(header.data(), 3), -1);
    EXPECT_EQ(SsVabOpenHead(vab_header(simple_bank()).data(), 3), 3);
}
