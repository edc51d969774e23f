/*
 * Copies the wanted files of one tree into another while counting their cost against bounds.
 * pack_keep_copy walks the source, Copier::visit judges what the walk meets, and PackBudget writes
 * costs and reasons into the caller's report. That report is shared state: once its over flag is
 * set, visit turns down the rest and the target is removed. Counts add to what the report already
 * holds, so a new copy needs a fresh one.
 */
#include "port/packs/pack_keep.h"

#include "base/beneath.h"
#include "base/data_file.h"
#include "base/fd_io.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The names a summary shows before "and N more".
constexpr size_t kNamesShown = 4;

// "a" is at depth 1, "a/b/c" at depth 3.
int depth_of(const std::string& path) { return 1 + int(std::count(path.begin(), path.end(), '/')); }

std::string parent_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    // The empty string for a top-level name is what ends the loop in charge_folders.
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string why_not_kept(const VorlBeneathEntry& entry)
{
    if (entry.link)
        return "a link";
    return "not a regular file";
}

// The regular file `path` beneath `root`, never through a link, when its size is within
// the bound; -1 (and the reason passed on) otherwise.
int open_within(int root, const std::string& path, const PackBounds& bounds, PackBudget& budget, uint64_t& size)
{
    const int fd = vorl_open_regular_beneath(root, path, O_RDONLY);
    if (fd < 0) {
        budget.pass(path, errno == ELOOP ? "a link" : "not a regular file");
        return -1;
    }
    // Measured on the open descriptor, so the size belongs to the very file that gets copied, even
    // if the path is replaced meanwhile.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || uint64_t(st.st_size) > bounds.file) {
        ::close(fd);
        budget.pass(path, pack_too_large_text(bounds));
        return -1;
    }
    size = uint64_t(st.st_size);
    return fd;
}

// Copies `size` bytes of `from` (a file that grows meanwhile gives no more).
bool copy_bytes(int from, int to, uint64_t size)
{
    char buf[65536];
    while (size > 0) {
        // Reading stops at the size that was charged. 150000 bytes go as 65536, 65536 and 18928.
        const ssize_t n = read_full(from, reinterpret_cast<uint8_t*>(buf), size_t(std::min<uint64_t>(size, sizeof buf)));
        // An early end of file counts as success, so a file that shrank is copied as far as it
        // goes; a read error fails.
        if (n <= 0)
            return n == 0;
        if (!write_full(to, buf, size_t(n)))
            return false;
        size -= uint64_t(n);
    }
    return true;
}

// Borrows both descriptors, the bounds and the report, so it must not outlive the call that made
// it.
class Copier {
public:
    Copier(int from, int to, const PackBounds& bounds, PackKeepReport& report)
        : from_(from), to_(to), bounds_(bounds), report_(report), budget_(bounds, report)
    {
    }

    // Returns true just for a folder the walk is to enter.
    bool visit(const VorlBeneathEntry& entry, const std::function<bool(const std::string&)>& wanted)
    {
        if (budget_.over())
            return false;
        if (entry.kind == VorlBeneathEntry::kFolder && !entry.link) {
            // A folder at depth 15 is entered and its files lie at depth 16, the deepest kept; a
            // folder at depth 16 is passed over.
            if (depth_of(entry.path) < kPackMaxDepth)
                return true;
            budget_.pass(entry.path, "folders nested too deep");
            return false;
        }
        if (entry.kind != VorlBeneathEntry::kFile || entry.link) {
            // An unwanted link or device goes unmentioned, but a linked folder is named
            // regardless, since wanted files may lie behind it.
            if (wanted(entry.path) || entry.kind == VorlBeneathEntry::kLinkedFolder)
                budget_.pass(entry.path, why_not_kept(entry));
            return false;
        }
        if (wanted(entry.path))
            copy(entry.path);
        return false;
    }

private:
    void copy(const std::string& path)
    {
        uint64_t size = 0;
        VorlFd in(open_within(from_, path, bounds_, budget_, size));
        // All charges come before anything is made in the target, so going past the bounds creates
        // no further file. A file too large is refused by open_within first and costs nothing.
        if (in.get() < 0 || !charge_folders(parent_of(path)) || !budget_.charge(size))
            return;
        const VorlFd folder(vorl_open_folder_beneath(to_, parent_of(path), true));
        // Without a slash rfind gives npos, and npos + 1 wraps to 0, which takes the whole name.
        const std::string name = path.substr(path.rfind('/') + 1);
        const VorlFd out(folder.get() < 0 ? -1
                                          : vorl_open_regular_beneath(folder.get(), name,
                                                                      O_WRONLY | O_CREAT | O_TRUNC, 0644));
        if (out.get() < 0 || !copy_bytes(in.get(), out.get(), size)) {
            budget_.pass(path, "not copied");
            return;
        }
        report_.kept += 1;
    }

    // Each folder the copy makes costs one entry, once.
    bool charge_folders(const std::string& folder)
    {
        // The first file in "a/b" charges "a/b" and "a"; a second one there finds both in made_
        // and charges neither. Folders without a wanted file are neither made nor charged.
        for (std::string f = folder; !f.empty(); f = parent_of(f))
            if (made_.insert(f).second && !budget_.charge(0))
                return false;
        return true;
    }

    int from_, to_;
    const PackBounds& bounds_;
    PackKeepReport& report_;
    PackBudget budget_;
    std::set<std::string> made_;
};

} // namespace

PackBounds pack_bounds;

bool PackBudget::charge(uint64_t size)
{
    report_.entries += 1;
    report_.bytes += pack_entry_cost(size);
    // Reaching a bound exactly is still allowed. Nothing here clears the flag, so later charges
    // fail too.
    if (report_.entries > bounds_.entries || report_.bytes > bounds_.bytes)
        report_.over = true;
    return !report_.over;
}

void PackBudget::pass(const std::string& path, const std::string& why)
{
    report_.passed.push_back(pack_printable_name(path) + " (" + why + ")");
}

std::string pack_too_large_text(const PackBounds& bounds)
{
    return "larger than " + std::to_string(bounds.file >> 20) + " MiB";
}

// One block for the entry itself plus the size rounded up to blocks: 0 bytes cost 4096, 1 byte
// 8192, 4097 bytes 12288.
uint64_t pack_entry_cost(uint64_t size) { return kPackBlock + (size + kPackBlock - 1) / kPackBlock * kPackBlock; }

std::string pack_printable_name(const std::string& name)
{
    constexpr size_t kEnds = 40;
    // The shortened form is 83 bytes long, so names up to 83 bytes are shown whole. Bytes are
    // replaced after the cut, so a multi-byte character split by it leaves '?' and no broken half.
    std::string shown = name.size() <= 2 * kEnds + 3 ? name : name.substr(0, kEnds) + "..." + name.substr(name.size() - kEnds);
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
    return shown;
}

std::string PackKeepReport::summary() const
{
    if (passed.empty())
        return {};
    // The leading space lets the summary follow another sentence.
    std::string text = " Passed over: ";
    for (size_t i = 0; i < passed.size() && i < kNamesShown; i++)
        text += (i ? ", " : "") + passed[i];
    // Six names passed over show four, then " and 2 more".
    if (passed.size() > kNamesShown)
        text += " and " + std::to_string(passed.size() - kNamesShown) + " more";
    return text + ".";
}

bool pack_keep_copy(const std::string& from, const std::string& to,
                    const std::function<bool(const std::string&)>& wanted, const PackBounds& bounds,
                    PackKeepReport& report)
{
    const VorlFd source(vorl_open_folder(from));
    std::error_code ec;
    // The error is dropped because opening the target right after shows whether the folder is
    // there.
    fs::create_directories(to, ec);
    const VorlFd target(vorl_open_folder(to));
    // False with over still unset tells the caller that a folder couldn't be opened, not that the
    // bounds were passed.
    if (source.get() < 0 || target.get() < 0)
        return false;
    Copier copier(source.get(), target.get(), bounds, report);
    vorl_walk_beneath(source.get(), kPackMaxDepth,
                      [&](const VorlBeneathEntry& entry) { return copier.visit(entry, wanted); });
    // Removes the folder `to` itself, along with anything it held before the copy.
    if (report.over)
        fs::remove_all(to, ec);
    return !report.over;
}

std::string pack_bounds_text(const PackBounds& bounds)
{
    // Both units round down: 1048576 bytes read "1 MiB", 1048575 read "1023 KiB".
    const bool mib = bounds.bytes >= (uint64_t(1) << 20);
    return std::to_string(bounds.entries) + " files and folders, " +
        std::to_string(mib ? bounds.bytes >> 20 : bounds.bytes >> 10) + (mib ? " MiB" : " KiB") + " on disk";
}
