// Which files of a mod's plugins folder are native code to load: one judgement for the
// start and the check. A plugin runs with the user's rights, so only what the mod's author
// shipped loads, never what a mod's script wrote. The folders are opened from the mod
// folder without following a link, each file is judged on the descriptor the loader is
// then handed, and what scripts made is told by the kernel's identity, noted when they
// made it: a name proves nothing, since links, renames and hard links give a file others.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/beneath.h"
#include "port/mods/folder/mods_folder.h"
#include "port/mods/plugins/plugins.h"

namespace {

bool ends_with_so(const std::string& name)
{
    return name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0;
}

// The names of the folder open as `folder`, in byte order.
std::vector<std::string> names_in(int folder)
{
    std::vector<std::string> names;
    vorl_walk_beneath(folder, 1, [&](const VorlBeneathEntry& entry) {
        names.push_back(entry.path);
        return false;
    });
    std::sort(names.begin(), names.end());
    return names;
}

bool made_by_script(const std::vector<VorlFileId>& made, const VorlFileId& id)
{
    return std::any_of(made.begin(), made.end(), [&](const VorlFileId& m) { return vorl_same_file(m, id); });
}

// One file, opened from the plugins folder without following a link; `pick.fd` stays
// unset when it is refused, and a non-regular entry (a folder named *.so) gives false.
bool judge_file(int plugins, const std::vector<VorlFileId>& made, PluginPick& pick)
{
    pick.fd.reset(vorl_open_beneath(plugins, pick.file, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (pick.fd.get() < 0) {
        const int error = errno;
        pick.refused = error == ELOOP || error == EXDEV ? "it is a link; a plugin is a file of the plugins folder itself"
                                                        : std::string("it can't be opened: ") + std::strerror(error);
        return true;
    }
    struct stat st {};
    VorlFileId id;
    if (::fstat(pick.fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (!vorl_file_id(pick.fd.get(), &id))
        pick.refused = "its identity can't be told";
    else if (made_by_script(made, id))
        pick.refused = "a mod's script wrote it; mods load native code only as their authors ship it";
    if (!pick.refused.empty())
        pick.fd.reset();
    return true;
}

} // namespace

ModPlugins mod_plugins_pick(const std::string& dir, const VorlFileId& folder_id)
{
    ModPlugins result;
    const VorlFd mod(vorl_open_folder(dir));
    VorlFileId mod_id;
    if (!vorl_file_id(mod.get(), &mod_id))
        return result;
    const VorlFd plugins(vorl_open_beneath(mod.get(), "plugins", O_RDONLY | O_DIRECTORY | O_NOFOLLOW));
    struct stat st {};
    if (plugins.get() < 0) {
        if (::fstatat(mod.get(), "plugins", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            result.folder_refused = "the plugins folder is a link; plugins load only from a folder of the mod's own";
        return result;
    }
    std::vector<VorlFileId> made;
    std::string why;
    VorlFileId plugins_id;
    if ((folder_id.device || folder_id.inode) && !vorl_same_file(folder_id, mod_id))
        result.folder_refused = "the mod folder is no longer the one the start found";
    else if (!mod_made_ids_all(&made, why))
        result.folder_refused = why + "; no plugin loads while what mods' scripts made can't be told";
    else if (!vorl_file_id(plugins.get(), &plugins_id) || made_by_script(made, plugins_id))
        result.folder_refused = "a mod's script made the plugins folder; mods load native code only as their "
                                "authors ship it";
    if (!result.folder_refused.empty())
        return result;
    for (const std::string& name : names_in(plugins.get())) {
        if (!ends_with_so(name))
            continue;
        PluginPick pick;
        pick.file = name;
        if (judge_file(plugins.get(), made, pick))
            result.files.push_back(std::move(pick));
    }
    return result;
}
