// The sound library's state, its start and stop, the sequencer clock and the settings of
// the whole library (reserved voices, table size, master and CD-input volumes).
#include "console/snd/snd_internal.h"

#include "console/spu/spu.h"

#include <cstdlib>
#include <cstring>

// Holds the banks, sequences, voices and settings shared by the whole library, with the calls that
// reset them and run the sequencer clock. SsInit comes first, because it puts the settings at
// their defaults. SsSetTickMode then stores a rate, and SsStart installs the tick callback at that
// rate. Other code reaches banks and sequences through snd_bank and snd_seq, which give null for a
// slot not in use.
VabBank snd_banks[SND_BANK_COUNT];
SeqSlot snd_seqs[SND_SEQ_COUNT];
LibVoice snd_voices[SPU_VOICE_COUNT];
SndSettings snd_settings;

namespace {

// Bit 0x1000 is masked off before the choice, so 0x1002 gives 240 just as 2 does. Modes 0 and 1
// and unknown ones give 60.
int32_t rate_of_mode(int32_t mode)
{
    switch (mode & ~0x1000) {
    case 2: return 240;
    case 3: return 120;
    case 4: return 50;
    default: return 60;
    }
}

void clear_library(void)
{
    // The header copies must be freed before the memset below wipes the only pointers to them.
    for (VabBank& bank : snd_banks)
        std::free(bank.header);
    std::memset(snd_banks, 0, sizeof snd_banks);
    std::memset(snd_seqs, 0, sizeof snd_seqs);
    std::memset(snd_voices, 0, sizeof snd_voices);
    // A zeroed owner would read as sequence 0, so each voice is marked unowned explicitly.
    for (LibVoice& voice : snd_voices)
        voice.owner = SND_OWNER_NONE;
    std::memset(&snd_settings, 0, sizeof snd_settings);
    snd_settings.table_size = SND_SEQ_COUNT;
    snd_settings.tick_mode = 1;
    snd_settings.tick_rate = 60;
    snd_settings.reserved_voices = SPU_VOICE_COUNT;
    snd_settings.master_left = snd_settings.master_right = 127;
}

} // namespace

VabBank* snd_bank(int32_t bank)
{
    // The range is tested before the array is read, so a bad number gives null just as a closed
    // bank does.
    if (bank < 0 || bank >= SND_BANK_COUNT || !snd_banks[bank].in_use)
        return nullptr;
    return &snd_banks[bank];
}

SeqSlot* snd_seq(int32_t seq)
{
    if (seq < 0 || seq >= SND_SEQ_COUNT || !snd_seqs[seq].in_use)
        return nullptr;
    return &snd_seqs[seq];
}

bool snd_voice_sounding(int voice) { return spu_voices[voice].envelope_state != SPU_ENV_OFF; }

// Installs the sequencer tick for the mode in force (none for mode 0 or bit 0x1000).
static void snd_install_tick(void)
{
    const int32_t mode = snd_settings.tick_mode;
    if (mode == 0 || (mode & 0x1000))
        vorl_snd_set_tick_callback(nullptr, 0);
    else
        vorl_snd_set_tick_callback(vorl_snd_seq_tick, snd_settings.tick_rate);
}

void SsInit(void)
{
    SndLock lock;
    vorl_snd_set_tick_callback(nullptr, 0);
    SpuInit();
    clear_library();
    vorl_snd_init_malloc(64);
    SpuSetCommonCDMix(SPU_ON);
    // 0x3FFF is what SsSetMVol computes for 127 (127 * 129 = 16383), matching the defaults
    // clear_library has just stored.
    SpuSetCommonMasterVolume(0x3FFF, 0x3FFF);
    SpuSetCommonCDVolume(0x3FFF, 0x3FFF);
    SpuReserveReverbWorkArea(SPU_ON);
}

void SsInitHot(void) { SsInit(); }

void SsQuit(void)
{
    SndLock lock;
    vorl_snd_set_tick_callback(nullptr, 0);
    // With started cleared, a later SsSetTickMode stores its mode without installing the callback
    // again.
    snd_settings.started = 0;
    for (int voice = 0; voice < snd_settings.reserved_voices; voice++)
        vorl_snd_voice_off(voice);
    SpuQuit();
}

int32_t SsSetTickMode(int32_t mode)
{
    SndLock lock;
    snd_settings.tick_mode = mode;
    snd_settings.tick_rate = rate_of_mode(mode);
    // Before SsStart the mode and rate are only stored; while running, the callback is replaced at
    // once.
    if (snd_settings.started)
        snd_install_tick();
    return mode;
}

void SsStart(void)
{
    SndLock lock;
    snd_settings.started = 1;
    snd_install_tick();
}

void SsStart2(void) { SsStart(); }

// Stops the clock only: unlike SsQuit it keys no voice off.
void SsEnd(void)
{
    SndLock lock;
    vorl_snd_set_tick_callback(nullptr, 0);
    snd_settings.started = 0;
}

// Runs one tick by hand, for the modes that install no callback. With a callback installed it adds
// an extra tick.
void SsSeqCalledTbyT(void)
{
    SndLock lock;
    vorl_snd_seq_tick();
}

void SsSetTableSize(char*, int16_t slots, int16_t)
{
    SndLock lock;
    snd_settings.table_size = (slots >= 1 && slots <= 31) ? (int32_t)slots : (int32_t)SND_SEQ_COUNT;
}

int16_t SsSetReservedVoice(int16_t count)
{
    SndLock lock;
    // A count out of range changes nothing, so passing 0 reads the current value.
    if (count >= 1 && count <= SPU_VOICE_COUNT)
        snd_settings.reserved_voices = count;
    return (int16_t)snd_settings.reserved_voices;
}

void SsSetMVol(int16_t left, int16_t right)
{
    SndLock lock;
    snd_settings.master_left = snd_clamp127(left);
    snd_settings.master_right = snd_clamp127(right);
    SpuSetCommonMasterVolume((int16_t)(snd_settings.master_left * 129), (int16_t)(snd_settings.master_right * 129));
}

void SsGetMVol(int16_t* left, int16_t* right)
{
    SndLock lock;
    *left = (int16_t)snd_settings.master_left;
    *right = (int16_t)snd_settings.master_right;
}

void SsSetSerialAttr(int16_t port, int16_t attribute, int16_t on_off)
{
    if (port != 0)
        return;
    SndLock lock;
    // Only 1 counts as on; other values switch off.
    if (attribute == 0)
        SpuSetCommonCDMix(on_off == 1 ? SPU_ON : SPU_OFF);
    else if (attribute == 1)
        SpuSetCommonCDReverb(on_off == 1 ? SPU_ON : SPU_OFF);
}

void SsSetSerialVol(int16_t port, int16_t left, int16_t right)
{
    if (port != 0)
        return;
    // The CD input's full scale is 0x7FFF, not the master's 0x3FFF: 127 gives 32767 and 64 gives
    // 16512.
    SpuSetCommonCDVolume((int16_t)(snd_clamp127(left) * 32767 / 127), (int16_t)(snd_clamp127(right) * 32767 / 127));
}
