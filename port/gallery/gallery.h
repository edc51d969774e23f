// port/gallery: the reader of the unused content on the discs and its decoders.
#pragma once

// The gallery of disc content the game never shows: the readers that take pictures,
// animations and sounds out of the user's disc images, the decoder of the heroine's
// animation packs, and the loader that builds the gallery's groups on a worker thread.
// Everything but gallery_start runs on the loader thread, on data the load owns.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "game/registry/game_variables.gen.h"
#include "base/job_state.h"
#include "port/loader/exe_loader.h"

struct GalleryItem {
    std::string caption;
    std::string description;
    int32_t width = 0;
    int32_t height = 0;
    // width x height RGBA pixels each (R, G, B, A bytes), rows from the top.
    std::vector<std::vector<uint8_t>> frames;
    float fps = 0.0f;
    std::vector<int16_t> samples; // interleaved when stereo
    int32_t rate = 0;
    int32_t channels = 1;
};

struct GalleryGroup {
    std::string title;
    std::string description;
    std::vector<GalleryItem> items;
};

// The gallery as the Unused tab shows it, read by a job. While it runs only the loader
// writes groups and error; the reader looks at them only after it has seen kJobDone
// (groups) or kJobFailed (error).
struct Gallery {
    std::atomic<JobState> state {kJobIdle};
    std::vector<GalleryGroup> groups;
    std::string error;
};

// The process-wide gallery. It is never destroyed: a loader may still be writing it while
// the program ends.
Gallery& gallery_instance();

// Starts a detached loader over the two images (disc2 empty when missing) after setting
// the state to 1. The caller has checked that disc 1 is imported.
void gallery_start(Gallery& gallery, const std::string& disc1, const std::string& disc2);
// The loader's body: loads, then publishes 2 or 3 with one exchange after every write.
void gallery_thread(Gallery& gallery, const std::string& disc1, const std::string& disc2);
// gallery_build with standard exceptions turned into "Couldn't read the discs: ...".
bool gallery_load(const char* disc1, const char* disc2, std::vector<GalleryGroup>& groups, std::string& why);
// Builds the four groups from the images (disc2 may be null). False with error set when
// disc 1 or its program can't be read; the groups are then left as they were.
bool gallery_build(const char* disc1, const char* disc2, std::vector<GalleryGroup>& groups, std::string& why);

// Test seam: called on the loader thread after each item the build tried.
using GalleryItemHook = void (*)(const GalleryItem& item);
void gallery_set_item_hook(GalleryItemHook hook);

// ---- Reading the discs --------------------------------------------------------------------

constexpr uint32_t kGalleryBinTable = VAR_g_bin_file_table;
constexpr uint32_t kGalleryVopksTable = VAR_g_vopks_file_table;
constexpr uint32_t kGallerySndTable = VAR_g_snd_file_table;
constexpr uint32_t kGalleryVoiceTable = VAR_g_voice_file_table;
constexpr uint32_t kGallerySiteATable = VAR_g_site_a_file_table;
constexpr uint32_t kGallerySiteBTable = VAR_g_site_b_file_table;

using GalleryBytes = std::vector<uint8_t>;

// The whole file of that name in the image's root; empty when there is none.
GalleryBytes disc_file_read(std::FILE* image, const char* name);
// Entry `index` of an archive through its table at console address `table` in the
// program; empty when the table slot lies outside the program's text, the entry outside
// the archive, or the entry is empty.
GalleryBytes exe_entry_read(const GameProgram& program, uint32_t table, const GalleryBytes& archive, uint32_t index);
// napk data unpacked (empty when damaged); anything else copied unchanged.
GalleryBytes entry_unpack(const GalleryBytes& entry);
// Appends the TIM picture's RGBA (first palette) as one frame and sets the item's size.
bool tim_to_picture(const GalleryBytes& entry, GalleryItem& item);
// Directory-walk callback: records the first sector and size of the wanted name.
struct XaFileMatch {
    const char* name;
    uint32_t lba = 0;
    uint32_t size = 0;
};
int xa_name_match(const char* name, uint32_t lba, uint32_t size, void* user);
// Channel 28 of XA/VORL13.XA decoded into the item.
bool xa_channel_read(std::FILE* image, GalleryItem& item);
// The named name-voice clips of VOICE.BIN, each followed by 5276 silent samples.
bool voice_clip_build(const GameProgram& program, const GalleryBytes& bin, const GalleryBytes& voice,
                      const std::vector<std::string>& names, GalleryItem& item);
// Sample m (1 to 255) of the sound bank in SND.BIN decoded into the item at 22050 Hz.
bool vab_sample_read(const GameProgram& program, const GalleryBytes& snd, int m, GalleryItem& item);

// ---- Animation packs ----------------------------------------------------------------------

struct MdecCode {
    uint8_t length; // bits; 0 for an invalid pattern
    int16_t number; // 0..110 run/level, -1 end of block, -2 escape, -3 invalid
};

struct MdecTables {
    std::vector<MdecCode> codes; // 65536, by the next 16 bits
    uint16_t words[111];
};

// The code table, and the run/level words the program keeps in its text (0 for a word
// that lies outside it).
void mdec_tables_build(const GameProgram& program, MdecTables& tables);
// width x height RGBA pixels (R in the lowest byte); what can't be decoded stays black.
std::vector<uint32_t> mdec_frame_decode(const MdecTables& tables, const uint8_t* bits, size_t length, int width,
                                        int height, int q_luma, int q_chroma);
// The pack's first 200 frames on equal canvases aligned at their anchors.
bool vopk_decode(const MdecTables& tables, const GalleryBytes& pack, GalleryItem& item);
