// The gallery's four groups (which entries, with their captions and descriptions) and the
// loader thread that builds them from the user's disc images and publishes the result.
#include "port/gallery/gallery.h"

#include "port/loader/exe_loader.h"
#include "port/discs/iso9660.h"

#include "base/data_file.h"
#include "base/owned_file.h"

#include <cstdlib>
#include <exception>
#include <memory>
#include <thread>

namespace {

// Equal to 589,824 bytes. exe_read treats a smaller program like a missing one, so the tables
// looked up in it later are never sought in a stub.
constexpr uint32_t kMinExeSize = 0x90000;

// A plain pointer without a lock, read by whichever thread builds the groups. Set it before
// gallery_start, because a change during a build would race with item_try.
GalleryItemHook g_item_hook = nullptr;

// A null or empty path gives an empty VorlFile instead of an error. This is how an absent disc 2
// travels through the build.
VorlFile image_open(const char* path) { return VorlFile(path && *path ? vorl_fopen_data_file(path) : nullptr); }

// The game program of disc 1 as checked by its reader; an empty record when missing,
// refused or too small.
GameProgram exe_read(std::FILE* disc1)
{
    GameProgram program;
    std::string why; // the gallery words its own sentence, naming the disc and what to do
    // Both failures return a fresh record and drop whatever the reader had put into `program`.
    // gallery_build recognises failure by the empty `file` alone, so a half-filled record must not
    // get out.
    if (game_program_read(disc1, GameProgramNames::kDisc1, &program, why) != GameProgramRead::kRead ||
        program.file.size() < kMinExeSize)
        return {};
    return program;
}

// Tries one item: `make` fills it; it joins the group when that succeeds.
template <typename Make> void item_try(GalleryGroup& group, GalleryItem item, Make make)
{
    const bool made = make(item);
    // The hook runs for failed items too, and has to come before the move below, which empties
    // `item`. It receives the item itself, as `make` left it.
    if (g_item_hook)
        g_item_hook(item);
    if (made)
        group.items.push_back(std::move(item));
}

GalleryItem item_of(const char* caption, const char* description)
{
    GalleryItem item;
    item.caption = caption;
    item.description = description;
    return item;
}

// Chains the readers: cut the entry out of the archive, unpack it if packed, then parse it as a
// TIM. A failure in an early step yields empty bytes, so only the last step's result needs
// testing.
bool picture_of_entry(const GameProgram& program, uint32_t table, const GalleryBytes& archive, uint32_t entry,
                      GalleryItem& item)
{
    return tim_to_picture(entry_unpack(exe_entry_read(program, table, archive, entry)), item);
}

// Builds one item per listed pack. The archive and the decoder tables are prepared once before the
// loop and shared by all packs. A missing VOPKS.BIN gives empty bytes, so every pack fails and the
// group stays without items.
GalleryGroup animations(const GameProgram& program, std::FILE* disc1)
{
    static const struct {
        // Slot in the archive's table, counted from 0. It is also the number shown in the caption.
        int pack;
        const char* description;
    } kPacks[] = {
        {6, "Fidgets with her hands, then winks."},
        {10, "Head turn / look around (1 of 4)."},
        {11, "Head turn / look around (2 of 4)."},
        {12, "Head turn / look around (3 of 4)."},
        {13, "Head turn / look around (4 of 4)."},
        {17, "A full turn-around. About 40% of its frames also appear in animations the game plays."},
        {19, "Another full turn-around. About 40% of its frames also appear in animations the game plays."},
        {23, "Looks aside with her eyes closed. About half its frames also appear in animations the game plays."},
        {26, "A gesture with raised hands. About 40% of its frames also appear in a similar gesture the game plays."},
        {28, "Another raised-hands gesture. About 40% of its frames also appear in animations the game plays."},
        {51, "Raises her arm, surprised, then points."},
    };
    GalleryGroup group {"Vorl's unused animations", {}, {}};
    const GalleryBytes vopks = disc_file_read(disc1, "VOPKS.BIN");
    MdecTables tables;
    mdec_tables_build(program, tables);
    for (const auto& p : kPacks) {
        const std::string caption = "Pack " + std::to_string(p.pack);
        GalleryItem item = item_of(caption.c_str(), p.description);
        item.fps = 12.0f;
        // The lambda may capture by reference because item_try calls it before returning, while
        // `p`, `vopks` and `tables` are still alive.
        item_try(group, std::move(item), [&](GalleryItem& it) {
            return vopk_decode(tables, exe_entry_read(program, kGalleryVopksTable, vopks, p.pack), it);
        });
    }
    // Counted from the list itself: a pack that doesn't decode is missing from the tab, and
    // the sentence must not promise it.
    group.description = "VOPKS.BIN holds 59 packs of Vorl's animated sprite. No code path of the game ever loads "
                        "these " +
                        std::to_string(group.items.size()) +
                        ". Their first and last frames are her usual standing pose, and some share frames with "
                        "animations the game does play; the rest of each is never seen.";
    return group;
}

// Each photo is read on its own, so one damaged entry costs only its own item. The group's
// sentence names no count and therefore stays true when some are missing.
GalleryGroup photos(const GameProgram& program, std::FILE* disc1)
{
    static const struct {
        int entry;
        const char* caption;
        const char* description;
    } kPhotos[] = {
        {631, "SITEA 631", "Two boys on a sports field, one in a #3 baseball shirt."},
        {651, "SITEA 651", "A building entrance with stairs, at night."},
        {744, "SITEA 744", "An orange building under power lines."},
        {787, "SITEA 787", "A spare mouth frame for Vorl's name-calling face."},
    };
    GalleryGroup group {
        "Unused photos", "Pictures in SITEA.BIN that no node, slideshow or screen of the game ever loads.", {}};
    const GalleryBytes site = disc_file_read(disc1, "SITEA.BIN");
    for (const auto& p : kPhotos)
        item_try(group, item_of(p.caption, p.description),
                 [&](GalleryItem& it) { return picture_of_entry(program, kGallerySiteATable, site, p.entry, it); });
    return group;
}

// Two samples from the sound bank, then two clips strung together from the name voice. The three
// archives are read whole up front, and one that can't be read only fails the items that need it.
GalleryGroup sounds(const GameProgram& program, std::FILE* disc1)
{
    GalleryGroup group {"Unused sounds", "Sounds on the disc that the game never plays.", {}};
    const GalleryBytes snd = disc_file_read(disc1, "SND.BIN");
    const GalleryBytes bin = disc_file_read(disc1, "BIN.BIN");
    const GalleryBytes voice = disc_file_read(disc1, "VOICE.BIN");
    item_try(group,
             item_of("Sound effect (bank sample 3)",
                     "In the sound bank as programs 2 and 3; no sound call, animation or music uses them."),
             [&](GalleryItem& it) { return vab_sample_read(program, snd, 3, it); });
    item_try(group, item_of("Sound effect (bank sample 23)", "Program 22 of the sound bank; never triggered."),
             [&](GalleryItem& it) { return vab_sample_read(program, snd, 23, it); });
    item_try(group,
             item_of("Name voice: word endings",
                     "A_END ... U_END: samples for the voice that calls your name, which the code never asks for."),
             [&](GalleryItem& it) {
                 // The clips are joined in the order listed here. Names that can't be found are
                 // skipped, and the item succeeds if at least one clip was added.
                 return voice_clip_build(program, bin, voice,
                                         {"A_END.WAV", "E_END.WAV", "I_END.WAV", "N_END.WAV", "O_END.WAV", "U_END.WAV"},
                                         it);
             });
    item_try(
        group,
        item_of("Name voice: pi pu pe po", "A bug drops pi, pu, pe and po from the name, so Vorl never says these."),
        [&](GalleryItem& it) {
            return voice_clip_build(program, bin, voice, {"PI.WAV", "PU.WAV", "PE.WAV", "PO.WAV"}, it);
        });
    return group;
}

// The only group that uses disc 2, and it does so for a single item. The other items come from
// disc 1, so the group can still have content when `disc2` is null.
GalleryGroup rarely_seen(const GameProgram& program, std::FILE* disc1, std::FILE* disc2)
{
    GalleryGroup group {"Rarely seen", "Used by the game, but most players never see them.", {}};
    if (disc2) {
        const GalleryBytes site_b = disc_file_read(disc2, "SITEB.BIN");
        item_try(group,
                 item_of("NO DATA card",
                         "Shown in the ending credits in place of every short Dc movie you never watched to the end."),
                 [&](GalleryItem& it) { return picture_of_entry(program, kGallerySiteBTable, site_b, 554, it); });
    }
    const GalleryBytes bin = disc_file_read(disc1, "BIN.BIN");
    item_try(group,
             item_of("Vorl's eyes",
                     "The top strip fades in on the \"end / continue\" screen with a 1-in-500 chance per frame, for "
                     "six seconds."),
             [&](GalleryItem& it) { return picture_of_entry(program, kGalleryBinTable, bin, 31, it); });
    item_try(group,
             item_of("Screensaver voice 10 of 10",
                     "The longest of the idle screensaver's ten voice clips, and the rarest: picked only 1 time in "
                     "4,096 (Env012, VORL13.XA channel 28)."),
             [&](GalleryItem& it) { return xa_channel_read(disc1, it); });
    return group;
}

} // namespace

void gallery_set_item_hook(GalleryItemHook hook) { g_item_hook = hook; }

// Returns false only when the program of disc 1 can't be used, and then leaves `groups` as it was.
// Unreadable archives or entries are no failure: their items are simply absent and the result is
// still true.
bool gallery_build(const char* disc1_path, const char* disc2_path, std::vector<GalleryGroup>& groups,
                   std::string& why)
{
    const VorlFile disc1 = image_open(disc1_path);
    const VorlFile disc2 = image_open(disc2_path);
    const GameProgram program = exe_read(disc1.get());
    // Must come before the group builders, since they find archive entries through tables inside
    // this program.
    if (program.file.empty()) {
        why = "Couldn't read disc 1 (import it first).";
        return false;
    }
    // Cleared only now that the program has been read, so a second build replaces the earlier
    // groups instead of adding to them.
    groups.clear();
    groups.push_back(animations(program, disc1.get()));
    groups.push_back(photos(program, disc1.get()));
    GalleryGroup s = sounds(program, disc1.get());
    // Sounds and the rarely seen items are left out when empty, whereas animations and photos are
    // pushed in any case. The number of groups is thus two to four, and a group's position doesn't
    // tell which one it is.
    if (!s.items.empty())
        groups.push_back(std::move(s));
    GalleryGroup r = rarely_seen(program, disc1.get(), disc2.get());
    if (!r.items.empty())
        groups.push_back(std::move(r));
    return true;
}

// Wraps gallery_build so that a standard exception, such as running out of memory on a large
// archive, becomes false with a reason. On the loader thread an escaping exception would end the
// whole program.
bool gallery_load(const char* disc1, const char* disc2, std::vector<GalleryGroup>& groups, std::string& why)
{
    try {
        return gallery_build(disc1, disc2, groups, why);
    } catch (const std::exception& e) {
        // The exception may have come after some groups were pushed. Dropping them keeps a failed
        // load from showing a partial gallery.
        groups.clear();
        why = std::string("Couldn't read the discs: ") + e.what();
        return false;
    }
}

void gallery_thread(Gallery& gallery, const std::string& disc1, const std::string& disc2)
{
    // An empty disc 2 path is passed on as null, which image_open takes as no disc.
    const bool ok = gallery_load(disc1.c_str(), disc2.empty() ? nullptr : disc2.c_str(), gallery.groups, gallery.error);
    // This has to be the last write. It publishes `groups` and `error`, so another thread may read
    // them once it sees kJobDone or kJobFailed, and not while the state is kJobRunning.
    gallery.state.exchange(ok ? kJobDone : kJobFailed, std::memory_order_seq_cst);
}

// Returns at once and reports the outcome through `gallery.state`. The gallery must outlive the
// detached thread, and a second start must wait until the first has finished, since both would
// write the same groups.
void gallery_start(Gallery& gallery, const std::string& disc1, const std::string& disc2)
{
    // Set before the thread exists. Done afterwards, it could overwrite the kJobDone of a loader
    // that had already finished, and the gallery would seem to load forever.
    gallery.state.exchange(kJobRunning);
    try {
        // std::thread copies both paths, so the caller's strings may go away while the loader
        // runs. The gallery is passed by reference on purpose, as the result has to land in it.
        std::thread(gallery_thread, std::ref(gallery), disc1, disc2).detach();
    } catch (const std::exception& e) {
        gallery.error = std::string("Couldn't read the discs: ") + e.what();
        // No thread came into being, so nobody else would ever move the state on from kJobRunning.
        gallery.state.exchange(kJobFailed);
    }
}

Gallery& gallery_instance()
{
    // Never freed: a loader still running when the program ends keeps writing into it.
    static Gallery* const gallery = new Gallery;
    return *gallery;
}
