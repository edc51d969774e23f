#pragma once

// Voice packs: one Ogg Vorbis file per media file of the discs, named after the media
// ("VORL13.XA.ch28.ogg", "ENDROLL1.STR.ogg"). The dub player follows the media the frame
// hook reports and speaks through the XA override hook in place of the game's XA audio.
// The calls of the start-up, the frame hook and the audio path (dubs_load, dubs_has,
// dub_update, dub_audio_callback, dub_report_at_exit) are declared in launcher.h.
//
// Threads: the player's state belongs to the main thread; the audio thread reaches the
// current stream only through dub_audio_callback, which holds no lock the main thread
// takes while it waits for a decoder.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// One dub file of the pack.
struct DubFile {
    char name[64]; // the file name less its last four characters (".ogg"), cut to 63
    std::string path;
};

// Appends the dub files of the pack folder and four levels of folders below it to the
// list, in the order the system lists the entries. The folders are read beneath the pack
// folder: a link to a folder is never entered, and a link leading out of the pack is
// passed over with a line naming it.
void dubs_scan(const char* folder);
// The list as the last dubs_load made it.
const std::vector<DubFile>& dubs_list();

// --- One open dub file -------------------------------------------------------------------
struct DubStream;

// Opens an Ogg Vorbis file whose pages are all whole and intact and end the stream, and
// starts its decoder at start_ms; null for any other file, or when the decoder fails or
// refuses it at the start, with the reason in `why`. With `pack`, the
// file is opened beneath that folder (base/beneath.h): a link leading out of the pack is
// refused.
DubStream* dub_stream_open_at(const char* path, int64_t start_ms, std::string& why, const char* pack = nullptr);
// The same from the file's start.
DubStream* dub_stream_open(const char* path, std::string& why);
// The same for "folder/key.ogg", opened beneath the folder.
DubStream* dub_stream_open_in(const char* folder, const char* key, std::string& why);
// Up to count stereo 16-bit frames at 44100 Hz; fewer only when the stream ended, or
// failed. It waits for the decoder when its audio isn't there yet, and no longer than
// the decoder's deadline.
int dub_stream_read(DubStream* stream, int16_t* frames, int count);
// Positions the stream at time_ms into the file (0 or less: its start), with a decoder
// started afresh there.
void dub_stream_seek(DubStream* stream, int64_t time_ms);
// Null while the stream is sound; once its decoder died, hung or answered out of shape,
// why. The stream then gives no more frames. Not for the audio thread: it may reap the
// decoder.
const std::string* dub_stream_failure(DubStream* stream);
// Ends at once the wait of a read for the decoder, and every wait after it: the stream
// gives no more frames. Safe from any thread while the stream is open; for a stream about
// to be closed while another thread may still read it.
void dub_stream_give_up(DubStream* stream);
// Seconds, as the decoder measured the file when it opened it.
double dub_stream_length(const DubStream* stream);
int dub_stream_channels(const DubStream* stream);
int dub_stream_sample_rate(const DubStream* stream);
// Stops the decoder and frees the stream; null is allowed.
void dub_stream_close(DubStream* stream);

// A decoded sample (1.0 full scale) as a 16-bit sample: times 32767, truncated toward zero
// and held at the 16-bit limits.
int16_t dub_sample_to_s16(float sample);

// The largest dub file opened: hours of Vorbis at any sensible quality. The decoder holds
// the file whole in its memory.
inline constexpr uint64_t kDubFileMaxSize = uint64_t(256) << 20;

// Whether the file is Ogg pages from its first byte to its last, each whole with a
// correct checksum, the last one closing the stream; false with the reason otherwise.
bool dub_ogg_pages_intact(std::FILE* file, std::string& why);
