// The start's apply step: every enabled mod's replacement files take effect once, before
// the game runs. Program files go into console memory; archive entries become patched
// sectors and new size words; movies and XA files get sectors of their own beyond the
// discs' data, the game's file tables and frame counts follow them. Nothing is written to
// the images or the mods folder.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include "base/byte_order.h"
#include "base/log.h"
#include "base/sector.h"
#include "game/registry/arena.h"
#include "game/registry/game_variables.gen.h"
#include "port/discs/iso9660.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mod_judge.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/apply/mods_apply_state.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/replace/replacements.h"
#include "port/mods/common/text_case.h"
#include "port/mods/scripts/script_runtime.h"
#include "game/registry/game_tables.h"
#include "game/registry/media_record.h"
#include "game/registry/node_record.h"

namespace {

// The game's tables that follow a placed movie or XA file (console addresses, entries).
constexpr uint32_t kActiveFileTable = VAR_g_disc_file_table;
constexpr uint32_t kActiveFileTableRows = kDiscFileCount;
constexpr uint32_t kDiscFileTable[2] = {VAR_g_disc1_file_table, VAR_g_disc2_file_table};
constexpr uint32_t kDiscFileTableRows[2] = {69, 57};
constexpr uint32_t kMediaTable = VAR_g_media_table;
// Media numbers the game plays outside the node records (endings, credits), per disc.
constexpr int kExtraMedia[2][2] = {{709, 730}, {724, 732}};
constexpr int kMediaGap = 150;

std::vector<AppliedMod> g_applied;
std::vector<std::string> g_folder_notes;
ModsMediaRegister g_media_register = nullptr;

// A judged file the start lays over the discs or console memory, with its mod.
struct Applied {
    ModJudgement judged;
    int mod;
};

// The working state of one run.
struct Run {
    DiscImages images;
    std::vector<Mod> mods;
    std::vector<int> accepted;
    std::vector<int> skipped;
    std::map<std::string, Applied> replacements; // by target: archive entries and program files
    std::map<std::string, Applied> media; // by the disc file's name
    std::vector<int> media_applied;
};

bool any_files(const std::vector<Mod>& mods)
{
    for (const Mod& m : mods) {
        if (m.enabled && !m.files.empty())
            return true;
    }
    return false;
}

void skip(Run& run, size_t m, const std::string& path, const std::string& message)
{
    const std::string line = text_shown(path) + " skipped: " + message;
    vorl_say(stdout, "[mods] %s: %s\n", text_shown(run.mods[m].name).c_str(), line.c_str());
    mod_log_early(run.mods[m].folder, line);
    ++run.skipped[m];
}

// Every replacement file judged as the check judges it; a later mod's file takes the
// place of an earlier one's with the same target.
void collect(Run& run)
{
    const std::string dir = mods_dir();
    for (size_t m = 0; m < run.mods.size(); ++m) {
        const Mod& mod = run.mods[m];
        if (!mod.enabled)
            continue;
        for (const ModFile& file : mod.files) {
            if (file.kind == ModFileKind::Data)
                continue;
            std::string message = file.message;
            Applied a {{}, int(m)};
            if (file.status != kModError)
                mod_judge_file(run.images, file, {dir + "/" + mod.folder, file.path}, a.judged, message);
            if (file.status == kModError || a.judged.target.empty()) {
                skip(run, m, file.path, message);
                continue;
            }
            auto& into = file.kind == ModFileKind::Media ? run.media : run.replacements;
            const std::string key = file.kind == ModFileKind::Media ? str_upper(file.path) : a.judged.target;
            into[key] = std::move(a);
            ++run.accepted[m];
        }
    }
}

// Points every row of a file table that named the file's old place at its new one; the
// index of the last such row, or -1.
int rewrite_file_table(uint32_t table, uint32_t rows, uint32_t old_lba, uint32_t new_lba, uint32_t size)
{
    int last = -1;
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t* row = arena_at(table + 8 * i);
        if (base_read_le32(row) != old_lba)
            continue;
        base_write_le32(row, new_lba);
        base_write_le32(row + 4, size);
        last = int(i);
    }
    return last;
}

// The movie's frame count in every media record of that disc that plays file row k.
void set_movie_frames(int disc, int k, uint32_t frames)
{
    std::set<int> numbers;
    for (int i = 0; i < kNodeCount; ++i) {
        const uint8_t* node = node_record_in(arena_at(VAR_g_node_table), i);
        if (node_record_site(node) == disc)
            numbers.insert(node_record_s16(node, kNodeMediaAt));
    }
    for (int x = kExtraMedia[disc][0]; x <= kExtraMedia[disc][1]; ++x)
        numbers.insert(x);
    for (int x : numbers) {
        if (x < 0 || x >= kMediaCount)
            continue;
        uint8_t* record = media_record_in(arena_at(kMediaTable), x);
        if (media_record_xa_file(record) == 0 && int16_t(media_record_channel(record)) == k)
            media_record_set_length(record, frames);
    }
}

void place_media(Run& run, ModDiscState& state, const std::string& key, const Applied& file)
{
    const bool xa = key.find(".XA") != std::string::npos;
    const std::shared_ptr<MediaReplacement>& media = file.judged.media;
    const uint32_t n = media->sector_count;
    state.media.push_back(media);
    const size_t slash = key.find('/');
    const std::string name = slash == std::string::npos ? key : key.substr(slash + 1);
    for (int d = 0; d < 2; ++d) {
        uint32_t lba = 0, size = 0;
        if (!run.images.disc[d] || !disc_find_file(run.images.disc[d], key.c_str(), &lba, &size))
            continue;
        const int32_t s = state.next_sector[d];
        state.next_sector[d] = s + int32_t(n) + kMediaGap;
        state.placed[d].push_back({s, n, media.get()});
        const int k = rewrite_file_table(kDiscFileTable[d], kDiscFileTableRows[d], lba, uint32_t(s), n * uint32_t(kMode2SectorSize));
        if (d == 0)
            rewrite_file_table(kActiveFileTable, kActiveFileTableRows, lba, uint32_t(s), n * uint32_t(kMode2SectorSize));
        if (g_media_register)
            g_media_register(d, name.c_str(), uint32_t(s), n);
        if (!xa && k >= 0)
            set_movie_frames(d, k, media->video_frames);
        char frames[48] = "";
        if (!xa)
            std::snprintf(frames, sizeof frames, ", %u frames", media->video_frames);
        vorl_say(stdout, "[mods] %s on disc %d: %u sectors%s\n", text_shown(key).c_str(), d + 1, n, frames);
    }
    run.media_applied.push_back(file.mod);
}

void count_per_mod(Run& run)
{
    for (size_t m = 0; m < run.mods.size(); ++m) {
        const Mod& mod = run.mods[m];
        if (!mod.enabled)
            continue;
        AppliedMod a;
        a.name = mod.name;
        a.version = mod.version;
        a.folder = mod.folder;
        a.nested = mod.nested;
        a.other_files =
            int32_t(mod.data_files.size() + mod.lua_files.size() + mod.plugin_files.size()) + mod.texture_count;
        for (const auto& [key, r] : run.replacements)
            a.files_used += r.mod == int(m);
        for (int owner : run.media_applied)
            a.files_used += owner == int(m);
        a.replaced_by_later = run.accepted[m] - a.files_used;
        a.skipped = run.skipped[m];
        if (a.files_used || a.replaced_by_later || a.skipped) {
            std::string more;
            if (a.replaced_by_later)
                more += ", " + std::to_string(a.replaced_by_later) + " replaced by later mods";
            if (a.skipped)
                more += ", " + std::to_string(a.skipped) + " skipped";
            vorl_say(stdout, "[mods] %s: %d file(s) used%s\n", text_shown(a.name).c_str(), a.files_used, more.c_str());
        }
        g_applied.push_back(a);
    }
}

void remember_discs(ModDiscState& state, const char* disc1, const char* disc2)
{
    const char* paths[2] = {disc1, disc2};
    for (int d = 0; d < 2; ++d) {
        state.disc_path[d] = paths[d] ? paths[d] : "";
        struct stat st {};
        if (!state.disc_path[d].empty() && ::stat(paths[d], &st) == 0) {
            state.disc_known[d] = true;
            state.disc_device[d] = uint64_t(st.st_dev);
            state.disc_inode[d] = uint64_t(st.st_ino);
        }
    }
}

void patch_entry(Run& run, ModDiscState& state, const ModJudgement& r)
{
    const ArchiveInfo& a = *r.archive;
    size_t at = 0;
    if (r.entry >= a.entry_count ||
        !game_program_offset(run.images.program, a.table_address, 8 * uint64_t(r.entry) + 8, &at))
        return;
    const uint32_t first = base_read_le32(&run.images.program.file[at + 8 * size_t(r.entry)]);
    const uint8_t on[2] = {a.on_disc1, a.on_disc2};
    for (int d = 0; d < 2; ++d) {
        uint32_t lba = 0, size = 0;
        std::string unfound; // an archive a disc lacks is one it needs no patch for
        if (!on[d] || !run.images.disc[d] || !iso_find_file(run.images.disc[d], a.name, &lba, &size, unfound))
            continue;
        for (size_t i = 0; i * kSectorDataSize < r.bytes.size(); ++i) {
            std::array<uint8_t, kSectorDataSize> piece {};
            const size_t from = i * kSectorDataSize;
            const size_t length = std::min<size_t>(kSectorDataSize, r.bytes.size() - from);
            std::memcpy(piece.data(), r.bytes.data() + from, length);
            state.patched_sectors[d][int32_t(lba + first + uint32_t(i))] = piece;
        }
    }
    const uint32_t size_word = a.table_address + 8 * r.entry + 4;
    if (arena_holds(size_word, 4))
        base_write_le32(arena_at(size_word), uint32_t(r.bytes.size()));
}

} // namespace

const std::vector<AppliedMod>& mods_applied() { return g_applied; }

const std::vector<std::string>& mods_applied_folder_notes() { return g_folder_notes; }

bool mods_program_bytes_fit(uint32_t address, size_t size) { return arena_holds(address, size); }

bool mods_write_program_bytes(uint32_t address, const std::vector<uint8_t>& bytes)
{
    if (!mods_program_bytes_fit(address, bytes.size()))
        return false;
    std::memcpy(arena_at(address), bytes.data(), bytes.size());
    return true;
}

void mods_set_media_register(ModsMediaRegister fn) { g_media_register = fn; }

void mods_apply_reset()
{
    mods_disc_state_forget();
    g_applied.clear();
    g_folder_notes.clear();
}

int mods_apply(const char* mods, const char* disc1_path, const char* disc2_path_or_null)
{
    Run run;
    run.mods = mods_list(mods);
    g_applied.clear();
    mod_log_early_clear();
    // A mod the user meant to switch off may carry native code: what the load order
    // doesn't do as written is said before anything runs.
    g_folder_notes = mods_folder_notes(mods);
    for (const std::string& note : g_folder_notes)
        vorl_say(stderr, "[mods] %s\n", note.c_str());
    run.accepted.assign(run.mods.size(), 0);
    run.skipped.assign(run.mods.size(), 0);
    for (const Mod& mod : run.mods) {
        if (!mod.enabled)
            continue;
        if (mod.folder_link)
            vorl_say(stdout, "[mods] %s: its folder is a link to %s; its files are read there\n",
                     text_shown(mod.name).c_str(), text_shown(mod.folder_target).c_str());
        for (const std::string& path : mod.links_out) {
            const std::string line = text_shown(path) + " passed over: " + kModFileOutsideMessage;
            vorl_say(stdout, "[mods] %s: %s\n", text_shown(mod.name).c_str(), line.c_str());
            mod_log_early(mod.folder, line);
        }
    }
    // Scripts, plugins and data files run whatever happens to replacements, so every mod
    // that is on is listed even when nothing of it is laid over the discs.
    if (!any_files(run.mods)) {
        count_per_mod(run);
        return 0;
    }
    std::string why;
    if (!disc_images_open(run.images, disc1_path, disc2_path_or_null, why)) {
        vorl_say(stdout, "[mods] not applied: %s\n", why.c_str());
        count_per_mod(run);
        return 0;
    }
    collect(run);

    auto* state = new ModDiscState();
    for (const auto& [key, file] : run.media)
        place_media(run, *state, key, file);
    count_per_mod(run);
    remember_discs(*state, disc1_path, disc2_path_or_null);
    for (const auto& [key, r] : run.replacements) {
        if (r.judged.archive)
            patch_entry(run, *state, r.judged);
        else
            mods_write_program_bytes(r.judged.address, r.judged.bytes);
    }
    mods_disc_state_publish(state);

    const size_t total = run.replacements.size() + run.media_applied.size();
    if (total != 0)
        vorl_say(stdout, "[mods] %zu %s replaced\n", total, total == 1 ? "entry" : "entries");
    disc_images_close(run.images);
    return int(total);
}
