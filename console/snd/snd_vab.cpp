// Banks: the VAB header read into a bank, its body copied into sound RAM, and the program
// and tone records the voices look up. Every table index is checked against the counts
// the header states, so a replaced bank cannot reach outside its own header copy.
#include "console/snd/snd_internal.h"

#include "base/byte_order.h"

#include "console/spu/spu.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Opens a bank in two steps. open_head checks the header, keeps a private copy, works out where
// each program's tones and each sample lie, and reserves sound RAM; trans_body then fills that
// RAM. Voices read program and tone records through pointers into the copy, so the caller's header
// may go after opening, but the pointers die with SsVabClose. A slot counts as open only once
// in_use is set.
uint32_t header_size_of(int32_t program_count)
{
    return SND_VAB_HEAD_FIXED + SND_VAB_BLOCK_BYTES * (uint32_t)program_count;
}

// The bank number to open into, or -1: a given number must be free, any other takes the
// lowest free bank.
int32_t choose_bank(int32_t bank)
{
    if (bank >= 0 && bank < SND_BANK_COUNT)
        return snd_banks[bank].in_use ? -1 : bank;
    for (int32_t i = 0; i < SND_BANK_COUNT; i++)
        if (!snd_banks[i].in_use)
            return i;
    return -1;
}

void build_program_table(VabBank* bank)
{
    int16_t next = 0;
    for (int program = 0; program < SND_VAB_PROGRAMS; program++) {
        const uint8_t* record = bank->header + SND_VAB_PROGRAM_TABLE + 16 * program;
        // Tone blocks exist only for programs with tones, packed in program order. If programs 0
        // and 2 have tones and 1 has none, they get blocks 0, 1 and -1 in that order of mention.
        // The limit keeps each block inside the copied header.
        if (record[PROG_TONES] != 0 && next < bank->program_count)
            bank->program_block[program] = next++;
        else
            bank->program_block[program] = -1;
    }
}

void lay_out_vags(VabBank* bank)
{
    // The size table follows the last tone block. Entry 0 is skipped because samples count from 1,
    // and sizes are in units of 8 bytes, so 0x100 means 2048.
    const uint8_t* sizes = bank->header + SND_VAB_TONE_BLOCKS + SND_VAB_BLOCK_BYTES * bank->program_count;
    bank->body_size = 0;
    for (int k = 1; k <= bank->vag_count; k++) {
        bank->vag_size[k] = 8u * base_read_le16(sizes + 2 * k);
        bank->body_size += bank->vag_size[k];
    }
}

int16_t open_head(const uint8_t* header, size_t size, int16_t number)
{
    if (!header || size < SND_VAB_HEAD_FIXED || std::memcmp(header, "pBAV", 4) != 0)
        return -1;
    const int32_t programs = base_read_le16(header + 18);
    const int32_t vags = base_read_le16(header + 22);
    // The counts are checked before use: programs sets the size of the copy, and vags bounds the
    // loops that fill the bank's sample arrays.
    if (programs < 1 || programs > SND_VAB_PROGRAMS || vags > SND_VAB_MAX_VAGS)
        return -1;
    const uint32_t header_size = header_size_of(programs);
    if (size < header_size)
        return -1;

    SndLock lock;
    // Chosen under the lock, so no other thread can take the same slot before in_use is set.
    const int32_t index = choose_bank(number);
    if (index < 0)
        return -1;
    VabBank* bank = &snd_banks[index];
    std::memset(bank, 0, sizeof *bank);
    bank->header = (uint8_t*)std::malloc(header_size);
    if (!bank->header)
        return -1;
    std::memcpy(bank->header, header, header_size);
    bank->header_size = header_size;
    bank->program_count = programs;
    bank->tone_count = base_read_le16(header + 20);
    bank->vag_count = vags;
    bank->master_volume = header[24];
    bank->master_pan = header[25];
    build_program_table(bank);
    lay_out_vags(bank);

    // -1 stands for no sound RAM. A bank whose samples are all empty still opens, and trans_body
    // and SsVabClose skip the RAM for it.
    bank->body_address = -1;
    if (bank->body_size > 0) {
        bank->body_address = SpuMalloc((int32_t)bank->body_size);
        // Without room in sound RAM the header copy is freed and the slot wiped, leaving it free
        // for another open.
        if (bank->body_address < 0) {
            std::free(bank->header);
            std::memset(bank, 0, sizeof *bank);
            return -1;
        }
    }
    // An empty sample has nothing of its own to play: it points at the silent block rather
    // than at whatever follows it in sound RAM.
    uint32_t address = (uint32_t)bank->body_address;
    // Samples lie back to back. Sizes 0x40, 0 and 0x80 from 0x2000 give 0x2000, the silent block
    // and 0x2040. With no body the start value is meaningless, but then each size is 0 and it is
    // never stored.
    for (int k = 1; k <= bank->vag_count; k++) {
        bank->vag_address[k] = bank->vag_size[k] > 0 ? address : (uint32_t)SPU_SILENT_BLOCK;
        address += bank->vag_size[k];
    }
    // Set last, because snd_bank finds the slot only from here on.
    bank->in_use = 1;
    return (int16_t)index;
}

int16_t trans_body(const uint8_t* body, size_t size, int16_t number)
{
    if (number < 0 || number >= SND_BANK_COUNT || !body)
        return -1;
    {
        SndLock lock;
        VabBank* bank = snd_bank(number);
        if (!bank || size < bank->body_size)
            return -1;
        if (bank->body_address >= 0)
            vorl_snd_write_ram((uint32_t)bank->body_address, body, bank->body_size);
        bank->body_transferred = 1;
    }
    // Called after the block above has released its lock, so callbacks are not raised while this
    // function holds it.
    vorl_snd_raise_pending_callbacks();
    return number;
}

} // namespace

// SIZE_MAX makes the size checks pass, so the caller must supply the complete header.
int16_t SsVabOpenHead(const uint8_t* header, int16_t bank) { return open_head(header, SIZE_MAX, bank); }

int16_t vorl_snd_vab_open_head_sized(const uint8_t* header, size_t size, int16_t bank)
{
    return open_head(header, size, bank);
}

// Here too the size is unchecked: the buffer must hold the full body_size the header adds up to.
int16_t SsVabTransBody(const uint8_t* body, int16_t bank) { return trans_body(body, SIZE_MAX, bank); }

int16_t vorl_snd_vab_trans_body_sized(const uint8_t* body, size_t size, int16_t bank)
{
    return trans_body(body, size, bank);
}

// trans_body copies before it returns, so there is never a transfer to wait for, whatever the
// number.
int16_t SsVabTransCompleted(int16_t) { return 1; }

int16_t vorl_snd_vab_open_whole(const uint8_t* vab, int16_t bank)
{
    const int16_t opened = SsVabOpenHead(vab, bank);
    if (opened < 0)
        return -1;
    // The body follows the header directly. The program count can be read again from the caller's
    // data because open_head has already accepted it.
    const uint32_t header_size = header_size_of(base_read_le16(vab + 18));
    return SsVabTransBody(vab + header_size, opened);
}

void SsVabClose(int16_t number)
{
    SndLock lock;
    VabBank* bank = snd_bank(number);
    if (!bank)
        return;
    // Voices stop before the memory goes, or they would play from freed sound RAM. Key off alone
    // leaves the release sounding, so the envelope is forced off as well. All voices are searched,
    // not only the reserved ones.
    for (int voice = 0; voice < SPU_VOICE_COUNT; voice++) {
        LibVoice& lv = snd_voices[voice];
        if (lv.owner == SND_OWNER_NONE || lv.bank != number)
            continue;
        vorl_snd_voice_off(voice);
        spu_voices[voice].envelope_state = SPU_ENV_OFF;
        spu_voices[voice].envelope_level = 0;
        lv.owner = SND_OWNER_NONE;
    }
    if (bank->body_address >= 0)
        SpuFree((uint32_t)bank->body_address);
    std::free(bank->header);
    std::memset(bank, 0, sizeof *bank);
}

const uint8_t* vorl_snd_vab_program(int32_t number, int32_t program)
{
    VabBank* bank = snd_bank(number);
    if (!bank || program < 0 || program >= SND_VAB_PROGRAMS)
        return nullptr;
    return bank->header + SND_VAB_PROGRAM_TABLE + 16 * program;
}

const uint8_t* vorl_snd_vab_tone(int32_t number, int32_t program, int32_t tone)
{
    VabBank* bank = snd_bank(number);
    if (!bank || program < 0 || program >= SND_VAB_PROGRAMS || tone < 0 || tone >= SND_VAB_TONES)
        return nullptr;
    // A program without tones has block -1 and gives null here, although vorl_snd_vab_program
    // still returns its record.
    const int32_t block = bank->program_block[program];
    if (block < 0 || block >= bank->program_count)
        return nullptr;
    // Each tone record is 32 bytes: block 2, tone 3 lies two blocks and 96 bytes into the tone
    // area.
    return bank->header + SND_VAB_TONE_BLOCKS + SND_VAB_BLOCK_BYTES * block + 32 * tone;
}
