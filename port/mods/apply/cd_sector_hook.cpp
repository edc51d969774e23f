// The CD sector-read hook: every sector the CD layer reads passes through here once mods
// are applied. Replaced sectors (movie and XA replacements) are read from the mods' files
// when the drive asks, their address rebuilt; patched sectors (inside a replaced archive
// entry) get the mod's user data over the image's sector; every other sector is the
// image's as it is.
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/sector.h"
#include "console/cd/vorl_cd.h"
#include "port/mods/mods.h"
#include "port/mods/apply/mods_apply.h"
#include "port/mods/apply/mods_apply_state.h"

namespace {

std::atomic<const ModDiscState*> g_published {nullptr};
// Every state built, kept to the end: a reader on the CD thread may still hold an older one.
std::vector<ModDiscState*> g_owned;
bool g_exit_handler = false;

// The last image path seen on this thread that was not spelled as an applied path, and
// which disc it turned out to be: a stat per disc swap, not per sector.
struct SeenPath {
    const ModDiscState* state = nullptr;
    char path[2048] = {};
    int disc = -1;
};
thread_local SeenPath t_seen;

uint8_t bcd(int value) { return uint8_t((value / 10) << 4 | (value % 10)); }

void free_states()
{
    g_published.store(nullptr, std::memory_order_release);
    for (ModDiscState* s : g_owned)
        delete s;
    g_owned.clear();
}

} // namespace

int mods_disc_of_image(const ModDiscState& state, const char* path)
{
    if (!path)
        return 0;
    for (int d = 1; d >= 0; --d) {
        if (!state.disc_path[d].empty() && state.disc_path[d] == path)
            return d;
    }
    if (t_seen.state == &state && std::strcmp(t_seen.path, path) == 0)
        return t_seen.disc;
    int disc = -1;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        for (int d = 1; d >= 0; --d) {
            if (state.disc_known[d] && state.disc_device[d] == uint64_t(st.st_dev) &&
                state.disc_inode[d] == uint64_t(st.st_ino))
                disc = d;
        }
    }
    if (std::strlen(path) < sizeof t_seen.path) {
        t_seen.state = &state;
        std::strcpy(t_seen.path, path);
        t_seen.disc = disc;
    }
    return disc;
}

const ModDiscState* mods_disc_state() { return g_published.load(std::memory_order_acquire); }

void mods_disc_state_publish(ModDiscState* state)
{
    if (!g_exit_handler) {
        // Registered before the start registers the CD thread's stop, so it runs after it.
        std::atexit(free_states);
        g_exit_handler = true;
    }
    g_owned.push_back(state);
    g_published.store(state, std::memory_order_release);
    vorl_cd_set_read_hook(mods_cd_read_hook, 0);
}

void mods_disc_state_forget()
{
    vorl_cd_set_read_hook(nullptr, 0);
    free_states();
}

int mods_cd_read_hook(int32_t lba, uint8_t* sector, uint64_t)
{
    const ModDiscState* state = g_published.load(std::memory_order_acquire);
    if (!state)
        return vorl_cd_read_raw_sector(lba, sector);
    const char* path = nullptr;
    const int disc = ZazE_CD_GetImageInfo(&path, nullptr, nullptr, nullptr) ? mods_disc_of_image(*state, path) : 0;
    // An image that is neither applied disc gets no mod sectors at all.
    if (disc < 0)
        return vorl_cd_read_raw_sector(lba, sector);

    for (const ModDiscState::Placed& placed : state->placed[disc]) {
        if (lba < placed.first || uint32_t(lba - placed.first) >= placed.count)
            continue;
        if (!mod_media_read_sector(*placed.media, uint32_t(lba - placed.first), sector))
            return 0;
        const int a = lba + 150;
        sector[12] = bcd(a / 4500);
        sector[13] = bcd((a / 75) % 60);
        sector[14] = bcd(a % 75);
        return 1;
    }
    if (!vorl_cd_read_raw_sector(lba, sector))
        return 0;
    const auto patched = state->patched_sectors[disc].find(lba);
    if (patched != state->patched_sectors[disc].end())
        std::memcpy(sector + kMode2DataStart, patched->second.data(), kSectorDataSize);
    return 1;
}
