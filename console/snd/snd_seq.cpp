// Sequences as the game handles them: open and close, play, pause and stop, volumes and
// fades, the sequence that follows, and the rewind to the start of the stream.
#include "console/snd/snd_internal.h"

#include <cstdint>
#include <cstring>

namespace {

// Keeps the slots of the sequence table and moves them between stopped, playing and paused. The
// public calls take the mutex and look the slot up; one that is not open is left alone. Opening
// reads the header, whose numbers are big-endian, and rewinds the slot; playing a stopped slot
// rewinds it again. Rewind, fade and abort take no lock themselves, so the caller must already
// hold it.
uint32_t be_bytes(const uint8_t* p, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; i++)
        value = value << 8 | p[i];
    return value;
}

void channel_defaults(SeqChannel* ch, int number)
{
    // Channel 9 starts on program 9 until a program change says otherwise.
    ch->program = (uint8_t)number;
    ch->volume = 127;
    ch->pan = 64;
    ch->expression = 127;
    ch->damper = 0;
    // 127 in both halves is MIDI's null parameter: none is selected.
    ch->nrpn_high = ch->nrpn_low = ch->rpn_high = ch->rpn_low = 127;
    ch->bend = 8192;
}

float clamp_volume(float value) { return value < 0.0f ? 0.0f : value > 127.0f ? 127.0f : value; }

// A volume argument: bit 15 set gives 0.
float volume_argument(int16_t value) { return (float)snd_clamp127(value); }

} // namespace

// Leaves the volumes, the fade, next and loops_remaining alone, and touches state only when the
// stream cannot be read. The number is not checked, so the slot must be open.
void vorl_snd_seq_rewind(int32_t seq)
{
    SeqSlot& slot = snd_seqs[seq];
    slot.position = slot.stream_start;
    slot.tempo = slot.initial_tempo;
    slot.running_status = 0;
    slot.finished = 0;
    slot.has_loop_mark = 0;
    slot.loop_mark = 0;
    slot.loop_status = 0;
    slot.loop_count = 0;
    slot.loop_active = 0;
    slot.loop_awaiting_count = 0;
    for (int ch = 0; ch < 16; ch++)
        channel_defaults(&slot.channels[ch], ch);
    // The stream opens with a delta, so the wait before the first event is loaded here.
    uint32_t delta = 0;
    if (!snd_seq_read_number(&slot, &delta)) {
        slot.state = SEQ_STOPPED;
        slot.time_to_next = 0.0;
        return;
    }
    slot.time_to_next = (double)delta;
}

void vorl_snd_seq_fade(int32_t seq, int32_t amount, int32_t ticks)
{
    SeqSlot* slot = snd_seq(seq);
    if (!slot)
        return;
    if (ticks <= 0) {
        slot->volume_left = clamp_volume(slot->volume_left + (float)amount);
        slot->volume_right = clamp_volume(slot->volume_right + (float)amount);
        slot->fade_ticks = 0;
        snd_seq_update_volumes(seq, -1);
        return;
    }
    slot->fade_ticks = ticks;
    // The amount is a change, not a target: -60 over 120 ticks stores a step of -0.5.
    slot->fade_step = (float)amount / (float)ticks;
}

void snd_seq_abort(int32_t seq)
{
    snd_seq_voices_off(seq, -1);
    // The position may stay where it is, because SsSeqPlay rewinds a stopped slot.
    snd_seqs[seq].state = SEQ_STOPPED;
}

int16_t vorl_snd_seq_open_sized(const uint8_t* data, size_t size, int16_t bank)
{
    if (!data || size < SND_SEQ_HEADER || std::memcmp(data, "pQES", 4) != 0)
        return -1;
    SndLock lock;
    int32_t seq = -1;
    // Takes the lowest free slot below table_size.
    for (int32_t i = 0; i < snd_settings.table_size && seq < 0; i++)
        if (!snd_seqs[i].in_use)
            seq = i;
    if (seq < 0)
        return -1;
    SeqSlot& slot = snd_seqs[seq];
    std::memset(&slot, 0, sizeof slot);
    slot.in_use = 1;
    slot.bank = bank;
    slot.data = data;
    slot.size = size;
    slot.resolution = (int32_t)be_bytes(data + 8, 2);
    if (slot.resolution == 0)
        slot.resolution = 480;
    // Bytes 07 A1 20 give 500000, which is 120 quarter notes a minute and also the value used in
    // place of 0.
    slot.initial_tempo = (int32_t)be_bytes(data + 10, 3);
    if (slot.initial_tempo == 0)
        slot.initial_tempo = 500000;
    slot.stream_start = SND_SEQ_HEADER;
    slot.volume_left = slot.volume_right = 127.0f;
    slot.next = -1;
    slot.state = SEQ_STOPPED;
    // Needs data, size, stream_start and initial_tempo from above. A stream without a readable
    // first delta still opens, stopped.
    vorl_snd_seq_rewind(seq);
    return (int16_t)seq;
}

int16_t SsSeqOpen(const uint8_t* data, int16_t bank) { return vorl_snd_seq_open_sized(data, SIZE_MAX, bank); }

void SsSeqClose(int16_t seq)
{
    SndLock lock;
    if (!snd_seq(seq))
        return;
    snd_seq_abort(seq);
    // Comes after the key-off: clearing the slot frees its number and drops the pointer into the
    // caller's data.
    std::memset(&snd_seqs[seq], 0, sizeof snd_seqs[seq]);
}

void SsSeqPlay(int16_t seq, int16_t mode, int16_t loops)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    if (!slot)
        return;
    // A paused sequence goes on from where it stood; only a stopped one starts over.
    if (slot->state == SEQ_STOPPED)
        vorl_snd_seq_rewind(seq);
    slot->loops_remaining = loops;
    slot->state = mode == 1 ? SEQ_PLAYING : SEQ_PAUSED;
}

void SsSeqPause(int16_t seq)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    if (!slot || slot->state != SEQ_PLAYING)
        return;
    // These notes do not come back with SsSeqReplay, which only lets the stream run on.
    snd_seq_voices_off(seq, -1);
    slot->state = SEQ_PAUSED;
}

void SsSeqReplay(int16_t seq)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    if (slot && slot->state == SEQ_PAUSED)
        slot->state = SEQ_PLAYING;
}

void SsSeqStop(int16_t seq)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    if (!slot)
        return;
    snd_seq_abort(seq);
    slot->fade_ticks = 0;
}

void SsSeqSetVol(int16_t seq, int16_t left, int16_t right)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    if (!slot)
        return;
    slot->volume_left = volume_argument(left);
    slot->volume_right = volume_argument(right);
    // A fade still running would carry the new volume away.
    slot->fade_ticks = 0;
    snd_seq_update_volumes(seq, -1);
}

void SsSeqGetVol(int16_t seq, int16_t* left, int16_t* right)
{
    SndLock lock;
    const SeqSlot* slot = snd_seq(seq);
    *left = slot ? (int16_t)slot->volume_left : 0;
    *right = slot ? (int16_t)slot->volume_right : 0;
}

void SsSeqSetCrescendo(int16_t seq, int16_t amount, int32_t ticks)
{
    SndLock lock;
    vorl_snd_seq_fade(seq, amount, ticks);
}

void SsSeqSetDecrescendo(int16_t seq, int16_t amount, int32_t ticks)
{
    SndLock lock;
    vorl_snd_seq_fade(seq, -(int32_t)amount, ticks);
}

void SsSeqSetNext(int16_t seq, int16_t next)
{
    SndLock lock;
    SeqSlot* slot = snd_seq(seq);
    // Not checked here: the number is looked up at the end of the track, and if it is not open
    // then, nothing follows.
    if (slot)
        slot->next = next;
}

// 1 while the sequence plays; 0 when it is paused, stopped or not open.
int16_t SsIsEos(int16_t seq, int16_t)
{
    SndLock lock;
    const SeqSlot* slot = snd_seq(seq);
    return (slot && slot->state == SEQ_PLAYING) ? 1 : 0;
}
