// One event of a sequence: channel messages under running status, the controllers the
// library understands (with the NRPN loop marks), tempo, end of track and the system
// blocks it skips. Every read stops at the end of the sequence's data.
#include "console/snd/snd_internal.h"

namespace {

// Decodes one event at a slot's read position and applies it to the slot, its channels and its
// voices. snd_seq_event finds the status byte, or reuses the running one, and hands channel
// messages to channel_event and bytes from 0xF0 up to system_event. A handled event leaves the
// read position on the next delta, or on an earlier one after a loop jump or a new pass. Data that
// ends too soon, or a data byte with no status, stops the sequence. The mutex must be held
// throughout.
enum { NRPN_LOOP_START = 20, NRPN_LOOP_END = 30 };

// What handling an event did to the sequence.
enum EventResult {
    EVENT_DONE, // goes on
    EVENT_ENDED, // ended (its next sequence may have started): the tick is over for it
    EVENT_TRUNCATED, // ran into the end of the data
};

bool skip(SeqSlot* slot, uint32_t count)
{
    // Compared with the bytes left rather than as position + count, which could wrap around for a
    // huge count.
    if (count > slot->size - slot->position)
        return false;
    slot->position += count;
    return true;
}

void note_on(int32_t seq, int32_t channel, int32_t note, int32_t velocity)
{
    const SeqSlot& slot = snd_seqs[seq];
    const SeqChannel& ch = slot.channels[channel];
    const VabBank* bank = snd_bank(slot.bank);
    const uint8_t* program = vorl_snd_vab_program(slot.bank, ch.program);
    if (!bank || !program || program[PROG_TONES] == 0)
        return;
    // Tones may overlap in key range: each one that covers the note gets a voice of its own, so
    // one note-on can start several.
    for (int32_t tone = 0; tone < program[PROG_TONES] && tone < SND_VAB_TONES; tone++) {
        const uint8_t* record = vorl_snd_vab_tone(slot.bank, ch.program, tone);
        if (!record)
            return;
        // Little-endian and counted from 1: bytes 03 00 name sample 3, and 0 means the tone has
        // none.
        const int32_t vag = (int16_t)(record[TONE_VAG] | record[TONE_VAG + 1] << 8);
        if (vag < 1 || vag > bank->vag_count || note < record[TONE_LOW] || note > record[TONE_HIGH])
            continue;
        const int voice = vorl_snd_voice_alloc(record[TONE_PRIORITY]);
        // With no voice to be had, this tone is dropped and the remaining ones are still tried.
        if (voice >= 0)
            vorl_snd_voice_note_on(voice, seq, channel, slot.bank, ch.program, tone, note, 0, velocity);
    }
}

void note_off(int32_t seq, int32_t channel, int32_t note)
{
    const bool held = snd_seqs[seq].channels[channel].damper != 0;
    for (int voice = 0; voice < SPU_VOICE_COUNT; voice++) {
        LibVoice& lv = snd_voices[voice];
        if (lv.owner != seq || lv.channel != channel || lv.note != note || !lv.active)
            continue;
        // With the damper down the voice stays active and is only marked; damper() keys it off
        // when the pedal comes up.
        if (held)
            lv.sustained = 1;
        else
            vorl_snd_voice_off(voice);
    }
}

void damper(int32_t seq, int32_t channel, int32_t value)
{
    // 64 and above is down, 63 and below is up.
    snd_seqs[seq].channels[channel].damper = value > 63;
    if (value > 63)
        return;
    for (int voice = 0; voice < SPU_VOICE_COUNT; voice++) {
        const LibVoice& lv = snd_voices[voice];
        if (lv.owner == seq && lv.channel == channel && lv.sustained)
            vorl_snd_voice_off(voice);
    }
}

void loop_start(SeqSlot* slot)
{
    // Loops do not nest: a start mark met inside a running loop is ignored, and the first mark
    // stays in force.
    if (slot->loop_active)
        return;
    slot->has_loop_mark = 1;
    // Both bytes of the controller are already read, so this is the place after the mark, and a
    // jump does not run the mark again.
    slot->loop_mark = slot->position;
    // The first event after the mark may rely on running status, which will have changed by the
    // time the loop end is reached.
    slot->loop_status = slot->running_status;
    // Endless unless a controller 6 supplies a count.
    slot->loop_count = -1;
    slot->loop_active = 1;
    slot->loop_awaiting_count = 1;
}

void jump_to_mark(SeqSlot* slot)
{
    slot->position = slot->loop_mark;
    slot->running_status = slot->loop_status;
}

void loop_end(SeqSlot* slot)
{
    if (!slot->has_loop_mark)
        return;
    if (slot->loop_count < 0) {
        jump_to_mark(slot);
        return;
    }
    // The count is the total number of passes: with 2, the first loop end leaves 1 and jumps, the
    // second clears the mark and plays on.
    const int32_t count = slot->loop_count--;
    if (count <= 1) {
        slot->has_loop_mark = 0;
        slot->loop_active = 0;
    } else {
        jump_to_mark(slot);
    }
}

void control_change(int32_t seq, int32_t channel, uint8_t controller, uint8_t value)
{
    SeqSlot* slot = &snd_seqs[seq];
    SeqChannel& ch = slot->channels[channel];
    switch (controller) {
    case 7:
    case 10:
    case 11:
        (controller == 7 ? ch.volume : controller == 10 ? ch.pan : ch.expression) = value;
        // Voices already sounding follow the change at once, not just later notes.
        snd_seq_update_volumes(seq, channel);
        break;
    case 64: damper(seq, channel, value); break;
    case 98: ch.nrpn_low = value; break;
    case 99:
        ch.nrpn_high = value;
        if (value == NRPN_LOOP_START)
            loop_start(slot);
        else if (value == NRPN_LOOP_END)
            loop_end(slot);
        break;
    case 100: ch.rpn_low = value; break;
    case 101: ch.rpn_high = value; break;
    case 6:
        // Only the first controller 6 after a start mark sets the count, whichever channel it
        // comes on; at other times controller 6 does nothing.
        if (slot->loop_awaiting_count) {
            slot->loop_count = (value == 0 || value == 127) ? -1 : value;
            slot->loop_awaiting_count = 0;
        }
        break;
    // Both controllers are treated alike and key the channel's voices off.
    case 120:
    case 123: snd_seq_voices_off(seq, channel); break;
    case 121:
        ch.volume = 127;
        ch.pan = 64;
        ch.expression = 127;
        ch.damper = 0;
        ch.bend = 8192;
        snd_seq_update_volumes(seq, channel);
        break;
    default: break;
    }
}

// End of track: another pass, or the end of the sequence and the start of its next one.
EventResult end_of_track(int32_t seq)
{
    SeqSlot* slot = &snd_seqs[seq];
    if (slot->loops_remaining != 0) {
        // loops_remaining counts whole passes: 3 goes back to the start twice and ends at the
        // third end of track. 0 never gets here and repeats for ever.
        const int32_t left = slot->loops_remaining--;
        if (left <= 1) {
            snd_seq_abort(seq);
            slot->finished = 1;
            // The next sequence plays a single pass from its start, whatever its state was, and
            // then its own next one follows. A sequence may name itself.
            if (SeqSlot* next = snd_seq(slot->next)) {
                vorl_snd_seq_rewind(slot->next);
                next->loops_remaining = 1;
                next->state = SEQ_PLAYING;
            }
            return EVENT_ENDED;
        }
    }
    // Lands on the stream's first delta, just as other events leave the position on the delta
    // after them, so no delta is read here as the rewind does. Tempo and channel settings carry
    // over into the new pass.
    slot->position = slot->stream_start;
    slot->running_status = 0;
    slot->has_loop_mark = 0;
    // Left set, it would make the new pass ignore its first loop start.
    slot->loop_active = 0;
    slot->loop_awaiting_count = 0;
    return EVENT_DONE;
}

EventResult read_ok(bool ok) { return ok ? EVENT_DONE : EVENT_TRUNCATED; }

// 0xFF: tempo, end of track, or a block skipped by its length.
EventResult meta_event(int32_t seq)
{
    SeqSlot* slot = &snd_seqs[seq];
    uint8_t type = 0;
    if (!snd_seq_read_byte(slot, &type))
        return EVENT_TRUNCATED;
    if (type == 0x51) {
        // The three tempo bytes follow the type directly, with no length byte between; 07 A1 20 is
        // 500000 microseconds per quarter note.
        uint8_t t[3];
        for (uint8_t& byte : t)
            if (!snd_seq_read_byte(slot, &byte))
                return EVENT_TRUNCATED;
        const int32_t tempo = t[0] << 16 | t[1] << 8 | t[2];
        // A tempo of 0 is ignored and the old one stays.
        if (tempo != 0)
            slot->tempo = tempo;
        return EVENT_DONE;
    }
    if (type == 0x2F) {
        // The byte after the type has to be there but its value does not matter.
        uint8_t ignored = 0;
        if (!snd_seq_read_byte(slot, &ignored))
            return EVENT_TRUNCATED;
        return end_of_track(seq);
    }
    uint32_t length = 0;
    return read_ok(snd_seq_read_number(slot, &length) && skip(slot, length));
}

EventResult system_event(int32_t seq, uint8_t status)
{
    SeqSlot* slot = &snd_seqs[seq];
    if (status == 0xFF)
        return meta_event(seq);
    if (status == 0xF0 || status == 0xF7) {
        uint32_t length = 0;
        return read_ok(snd_seq_read_number(slot, &length) && skip(slot, length));
    }
    // Other system bytes are taken to carry no data, so nothing more is read.
    return EVENT_DONE;
}

bool channel_event(int32_t seq, uint8_t status, uint8_t first)
{
    SeqSlot* slot = &snd_seqs[seq];
    const int32_t channel = status & 0x0F;
    uint8_t second = 0;
    switch (status & 0xF0) {
    case 0x90:
        if (!snd_seq_read_byte(slot, &second))
            return false;
        // A note-on with velocity 0 is a note-off, which lets a stream stay under one running
        // status.
        if (second == 0)
            note_off(seq, channel, first);
        else
            note_on(seq, channel, first, second);
        return true;
    case 0x80:
        if (!snd_seq_read_byte(slot, &second))
            return false;
        note_off(seq, channel, first);
        return true;
    // Key pressure has no effect, but its second byte must be read to keep the stream in step.
    case 0xA0: return snd_seq_read_byte(slot, &second);
    case 0xB0:
        if (!snd_seq_read_byte(slot, &second))
            return false;
        // The second byte must be read before this call, because a loop mark saves or moves the
        // read position.
        control_change(seq, channel, first, second);
        return true;
    // Takes effect with the channel's next note-on.
    case 0xC0: slot->channels[channel].program = first & 0x7F; return true;
    case 0xE0:
        if (!snd_seq_read_byte(slot, &second))
            return false;
        // 14 bits, low seven first: 00 40 gives 64 x 128 = 8192, the centre.
        slot->channels[channel].bend = (first & 0x7F) | (second & 0x7F) << 7;
        snd_seq_update_pitches(seq, channel);
        return true;
    default: // 0xD0: one data byte, already read
        return true;
    }
}

} // namespace

bool snd_seq_event(int32_t seq)
{
    SeqSlot* slot = &snd_seqs[seq];
    // Stands if either read below fails, so running out of data needs no branch of its own.
    EventResult result = EVENT_TRUNCATED;
    uint8_t byte = 0;
    if (snd_seq_read_byte(slot, &byte)) {
        if (byte >= 0xF0) {
            result = system_event(seq, byte);
        } else if (byte >= 0x80) {
            // Only channel statuses are remembered; system events leave the running status as it
            // was.
            slot->running_status = byte;
            if (snd_seq_read_byte(slot, &byte))
                result = read_ok(channel_event(seq, slot->running_status, byte));
        } else if (slot->running_status != 0) {
            // The byte just read is already the first data byte.
            result = read_ok(channel_event(seq, slot->running_status, byte));
        } else {
            result = EVENT_ENDED; // a data byte with no status to read it under
            snd_seq_abort(seq);
        }
    }
    // EVENT_ENDED must not abort here: a sequence that names itself as next has just been started
    // again in this very slot.
    if (result == EVENT_TRUNCATED)
        snd_seq_abort(seq);
    return result == EVENT_DONE;
}
