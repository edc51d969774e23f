// Where the mod folders really lie. A mod's scripts write anywhere in its folder, and its
// plugins folder is where native code is loaded from: a mod folder that is a link leading
// into another's (or holding another's, or the mods folder, or the saves in mods_data)
// would load what the other mod's scripts wrote, or let its own scripts write into the
// other mod. Judged by the kernel's identity of each folder and of the folders above it,
// whatever names or links led there; such a folder is passed over, and named.
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "base/file_id.h"
#include "base/text_shown.h"
#include "port/host/data_dir.h"
#include "port/mods/folder/mods_folder.h"

namespace {

struct Place {
    std::string name;
    bool link = false; // its entry in the mods folder is a link
    std::vector<VorlFileId> chain; // the folder itself, then every folder above it
};

// Whether the folder `outer` is `inner` or lies above it.
bool holds(const VorlFileId& outer, const Place& inner)
{
    for (const VorlFileId& id : inner.chain)
        if (vorl_same_file(id, outer))
            return true;
    return false;
}

Place place_at(int dir, const std::string& name)
{
    Place place;
    place.name = name;
    struct stat st {};
    place.link = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
    const VorlFd folder(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        place.chain = vorl_folder_chain(folder.get());
    return place;
}

std::string quoted(const std::string& name) { return "\"" + text_shown(name) + "\""; }

// Why `p` may not be a mod beside `q`, or nothing. A real folder keeps its place beside a
// link that leads to it or into it: the link is the one passed over.
std::string overlap(const Place& p, const Place& q)
{
    if (!p.link && q.link)
        return {};
    if (vorl_same_file(p.chain[0], q.chain[0]))
        return "it is the mod folder " + quoted(q.name) + " again";
    if (holds(q.chain[0], p))
        return "it leads into the mod folder " + quoted(q.name);
    if (holds(p.chain[0], q))
        return "it holds the mod folder " + quoted(q.name);
    return {};
}

} // namespace

std::map<std::string, std::string> mod_folders_overlapping(const std::string& dir,
                                                           const std::vector<std::string>& names)
{
    std::map<std::string, std::string> refused;
    const VorlFd mods(vorl_open_folder(dir));
    if (mods.get() < 0)
        return refused;
    Place mods_folder;
    mods_folder.chain = vorl_folder_chain(mods.get());
    const VorlFd data(vorl_open_folder(data_dir()));
    const Place saves = data.get() >= 0 ? place_at(data.get(), "mods_data") : Place {};
    std::vector<Place> places;
    for (const std::string& name : names) {
        Place place = place_at(mods.get(), name);
        if (!place.chain.empty())
            places.push_back(std::move(place));
    }
    // First what holds the mods or lies among the saves: never a mod, so it holds no other
    // mod's place.
    std::vector<Place> kept;
    for (Place& p : places) {
        if (holds(p.chain[0], mods_folder))
            refused[p.name] = "it holds the mods folder";
        else if (!saves.chain.empty() && holds(saves.chain[0], p))
            refused[p.name] = "it leads into mods_data, where the mods' saves and records lie";
        else if (!saves.chain.empty() && holds(p.chain[0], saves))
            refused[p.name] = "it holds mods_data, where the mods' saves and records lie";
        else
            kept.push_back(std::move(p));
    }
    for (const Place& p : kept) {
        std::string why;
        for (const Place& q : kept)
            if (why.empty() && &q != &p)
                why = overlap(p, q);
        if (!why.empty())
            refused[p.name] = why;
    }
    for (auto& [name, why] : refused)
        why += ": one mod's folder never lies in another's, so that no mod loads what another's scripts wrote "
               "as its own";
    return refused;
}
