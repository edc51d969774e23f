// The sequencer: one tick advances every playing sequence by the sequence time its tempo
// and resolution give one library tick, handling the events that fall due. It runs on
// SDL's audio thread inside the mix, with the SPU mutex held.
#include "console/snd/snd_internal.h"

namespace {

// Sequence time one library tick is worth, in the order of operations the timing of the
// music depends on.
double ticks_per_library_tick(const SeqSlot& slot)
{
    return (double)slot.resolution * 1000000.0 / (double)slot.tempo / (double)snd_settings.tick_rate;
}

void apply_fade(int32_t seq)
{
    SeqSlot& slot = snd_seqs[seq];
    if (slot.fade_ticks <= 0)
        return;
    slot.volume_left += slot.fade_step;
    slot.volume_right += slot.fade_step;
    slot.volume_left = slot.volume_left < 0.0f ? 0.0f : slot.volume_left > 127.0f ? 127.0f : slot.volume_left;
    slot.volume_right = slot.volume_right < 0.0f ? 0.0f : slot.volume_right > 127.0f ? 127.0f : slot.volume_right;
    slot.fade_ticks--;
    snd_seq_update_volumes(seq, -1);
}

void advance(int32_t seq)
{
    SeqSlot& slot = snd_seqs[seq];
    slot.time_to_next -= ticks_per_library_tick(slot);
    int events = 0;
    while (slot.time_to_next <= 0.0 && slot.state == SEQ_PLAYING && events < SND_EVENTS_PER_TICK) {
        events++;
        if (!snd_seq_event(seq) || slot.state != SEQ_PLAYING)
            break;
        uint32_t delta = 0;
        if (!snd_seq_read_number(&slot, &delta)) {
            snd_seq_abort(seq);
            break;
        }
        slot.time_to_next += (double)delta;
    }
}

} // namespace

bool snd_seq_read_byte(SeqSlot* slot, uint8_t* value)
{
    if (slot->position >= slot->size)
        return false;
    *value = slot->data[slot->position++];
    return true;
}

bool snd_seq_read_number(SeqSlot* slot, uint32_t* value)
{
    uint32_t number = 0;
    for (int i = 0; i < 4; i++) {
        uint8_t byte = 0;
        if (!snd_seq_read_byte(slot, &byte))
            return false;
        number = number << 7 | (byte & 0x7F);
        if (!(byte & 0x80))
            break;
    }
    *value = number;
    return true;
}

void vorl_snd_seq_tick(void)
{
    for (int32_t seq = 0; seq < SND_SEQ_COUNT; seq++) {
        if (!snd_seqs[seq].in_use)
            continue;
        apply_fade(seq);
        if (snd_seqs[seq].state == SEQ_PLAYING)
            advance(seq);
    }
}
