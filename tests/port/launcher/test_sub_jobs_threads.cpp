// The pack jobs: downloads through the system's curl and tar (from file:// archives made
// here), hostile archives, missing tools, folder imports, and a job cut off by the end of
// the program.
#include "base/fd_io.h"
#include "port/launcher/sub_jobs.h"

#include "port/host/data_dir.h"
#include "port/packs/packs.h"
#include "tests/port/packs/packs_test_util.h"
#include "tests/support/wait_for.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <thread>

using namespace launcher_test;

namespace {

// Runs a job body to its end (the worker thread itself, or a direct call).
void wait_for(SubJob& job)
{
    ASSERT_TRUE(vorl_test::wait_for([&] { return job.state.load() != kJobRunning; }, std::chrono::seconds(60)))
        << "the job never ended";
}

// Entries below a folder that are not plain files or folders (links included).
std::vector<std::string> odd_entries(const std::string& folder)
{
    std::vector<std::string> odd;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status();
        if (!fs::is_regular_file(st) && !fs::is_directory(st))
            odd.push_back(it->path().string());
    }
    return odd;
}

std::vector<std::string> tree_of(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

class SubJobs : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        root = data_folder();
        ASSERT_EQ(std::string(data_dir()), root + "/");
        lang = root + "/lang";
        fs::remove_all(lang);
    }
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    // A gzip tar archive of the files (path -> text) made by Python's tarfile with the
    // extra members the script adds; its file:// address.
    std::string archive(const std::string& name, const std::map<std::string, std::string>& files,
                        const std::string& extra = "")
    {
        const std::string path = work / name;
        std::string script = "import io, sys, tarfile\nt = tarfile.open(sys.argv[1], 'w:gz')\n"
                             "def add(name, data=b'', kind=tarfile.REGTYPE, link=''):\n"
                             "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link; i.size = len(data)\n"
                             "    i.mode = 0o755 if kind == tarfile.DIRTYPE else 0o644\n"
                             "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n";
        for (const auto& [member, text] : files)
            script += "add(" + py(member) + ", " + py(text) + ".encode())\n";
        script += extra + "t.close()\n";
        write_file(work / "make.py", script);
        const auto r = run({"python3", work / "make.py", path});
        EXPECT_EQ(r.code, 0) << r.err;
        return "file://" + path;
    }
    static std::string py(const std::string& s) { return "'''" + s + "'''"; }

    struct Outcome {
        int state;
        std::string message;
        std::string id;
    };
    Outcome download(const std::string& url)
    {
        const SubSource source {"Download", "en-test", "Test Label", url.c_str(), "credit"};
        SubJob job;
        job.id = source.id;
        job.state = kJobRunning;
        sub_download_run(&job, source, lang_dir());
        return {job.state.load(), job.message, job.id};
    }

    // PATH holding only links to the named real tools.
    void path_with(std::vector<const char*> tools)
    {
        const std::string bin = work / ("bin" + std::to_string(++bins));
        fs::create_directories(bin);
        for (const char* t : tools)
            fs::create_symlink(real_tool(t), bin + "/" + t);
        setenv("PATH", bin.c_str(), 1);
    }

    TempDir work;
    std::string root, lang, saved_path;
    int bins = 0;
};

TEST_F(SubJobs, DownloadInstallsThroughRealCurlAndTar)
{
    const std::string url = archive("subs.tar.gz",
                                    {{"quorvane-subtitles-main/subtitles/VORL13.XA.ch28.srt", "1\n"},
                                     {"quorvane-subtitles-main/pack.txt", "name = Theirs\n"},
                                     {"quorvane-subtitles-main/readme.txt", "hi"}});
    const std::string src = url.substr(7);
    SubJob job;
    const SubSource source {"Download", "en-test", "Test Label", url.c_str(), "credit"};
    sub_download_start(&job, source);
    wait_for(job);
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
    // Read as the launcher reads it: once the job has ended.
    EXPECT_EQ(job.id, "en-test");
    EXPECT_EQ(job.message, "1 subtitle files installed: Test Label.");
    EXPECT_EQ(read_file(lang + "/en-test/pack.txt"), "name = Test Label\n; Downloaded from " + url + "\n");
    EXPECT_EQ(read_file(lang + "/en-test/subtitles/VORL13.XA.ch28.srt"), "1\n");
    EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kDownloadWork)));
    EXPECT_EQ(packs_scan("lang", "x").back().label, "Test Label");
}

// The archive comes through a pipe, the first part of it alone for as long as the test
// likes: the launcher's line tells what has arrived while the rest is awaited.
TEST_F(SubJobs, DownloadShowsTheBytesReceived)
{
    const std::string whole = read_file(
        archive("slow.tar.gz", {{"p/a.srt", "1\n"}}, "import os\nadd('p/noise.bin', os.urandom(300000))\n").substr(7));
    ASSERT_GT(whole.size(), 250000u);
    const std::string pipe = work / "pipe.tar.gz";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const std::string url = "file://" + pipe;
    const SubSource source {"Download", "en-test", "Test Label", url.c_str(), "credit"};
    SubJob job;
    EXPECT_EQ(sub_job_progress_text(job), "Working...");
    sub_download_start(&job, source);
    {
        std::ofstream out(pipe, std::ios::binary); // opens once curl reads
        out.write(whole.data(), 200000);
        out.flush();
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // curl may hold the last few KiB it read until more comes.
        while (job.received.load() < 150000 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = sub_job_progress_text(job);
        EXPECT_TRUE(text.rfind("Downloading: ", 0) == 0 && text.find(" KiB received") != std::string::npos) << text;
        const int kib = std::atoi(text.c_str() + std::strlen("Downloading: "));
        EXPECT_GE(kib, 146) << text;
        EXPECT_LE(kib, 195) << text;
        out.write(whole.data() + 200000, std::streamsize(whole.size() - 200000));
    }
    wait_for(job);
    EXPECT_EQ(job.state.load(), 2) << job.message;
    EXPECT_EQ(job.received.load(), -1);
    EXPECT_EQ(sub_job_progress_text(job), "Working...");
    job.received.store(3 << 20);
    EXPECT_EQ(sub_job_progress_text(job), "Downloading: 3.0 MiB received");
}

// Everything below a folder, links not followed: each name with a file's text, "folder"
// or where a link leads.
std::map<std::string, std::string> snapshot(const std::string& folder)
{
    std::map<std::string, std::string> seen;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status();
        const std::string name = fs::relative(it->path(), folder).string();
        seen[name] = fs::is_symlink(st) ? "-> " + fs::read_symlink(it->path()).string()
            : fs::is_directory(st)       ? "folder"
                                         : read_file(it->path());
    }
    return seen;
}

std::map<std::string, std::string> without(std::map<std::string, std::string> tree, const std::string& top)
{
    std::erase_if(tree, [&](const auto& entry) { return entry.first == top || entry.first.rfind(top + "/", 0) == 0; });
    return tree;
}

// A download replaces only what an earlier download of its own source installed and left
// as it was. Whatever else holds its name (a pack the player made, changed, or got
// elsewhere; a file; a link) is the player's: it stays, and the download goes beside it.
TEST_F(SubJobs, DownloadReplacesOnlyItsOwnEarlierPack)
{
    const std::string url = "file://" + (work / "subs.tar.gz");
    const std::string own = pack_txt_text("Test Label", "Downloaded from " + url);
    const auto earlier = [&] {
        archive("subs.tar.gz", {{"p/a.srt", "old\n"}, {"p/old.srt", "old\n"}});
        ASSERT_EQ(download(url).state, kJobDone);
    };
    const auto hand_made = [&] {
        fs::create_directories(lang + "/en-test/subtitles");
        write_file(lang + "/en-test/subtitles/index.txt", "OPEN.STR.srt\n");
        write_file(lang + "/en-test/subtitles/OPEN.STR.srt", "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n");
    };
    const std::string beside = "1 subtitle files installed: Test Label, as \"en-test-2\". A pack \"en-test\" was "
                               "there already and is kept as it was.";
    const std::string plain = "1 subtitle files installed: Test Label.";
    struct Case {
        const char* name;
        std::function<void()> before;
        const char* installed;
        std::string message;
    } cases[] = {
        {"nothing there", [] {}, "en-test", plain},
        {"an earlier download of this source", earlier, "en-test", plain},
        {"an earlier download the player changed since",
         [&] {
             earlier();
             const std::string pack = lang + "/en-test";
             write_file(pack + "/a.srt", "mine\n");
             fs::last_write_time(pack + "/a.srt", fs::last_write_time(pack + "/pack.txt") + std::chrono::seconds(1));
         },
         "en-test-2", beside},
        {"an earlier download whose pack.txt the player made a link",
         [&] {
             earlier();
             fs::rename(lang + "/en-test/pack.txt", lang + "/en-test/mine.txt");
             fs::create_symlink("mine.txt", lang + "/en-test/pack.txt");
         },
         "en-test-2", beside},
        {"another source's download",
         [&] {
             fs::create_directories(lang + "/en-test");
             write_file(lang + "/en-test/a.srt", "theirs\n");
             write_file(lang + "/en-test/pack.txt", pack_txt_text("Test Label", "Downloaded from file:///other.tar.gz"));
         },
         "en-test-2", beside},
        {"a pack made by hand", hand_made, "en-test-2", beside},
        {"a file", [&] { write_file(lang + "/en-test", "a note"); }, "en-test-2", beside},
        {"a link to an earlier download",
         [&] {
             earlier();
             fs::remove_all(work / "moved");
             fs::rename(lang + "/en-test", work / "moved");
             fs::create_directory_symlink(work / "moved", lang + "/en-test");
         },
         "en-test-2", beside},
        {"an earlier download beside a pack made by hand",
         [&] {
             hand_made();
             earlier();
         },
         "en-test-2", beside},
    };
    for (const Case& c : cases) {
        fs::remove_all(lang);
        fs::create_directories(lang);
        c.before();
        const std::map<std::string, std::string> before = snapshot(lang), outside = snapshot(work / "moved");
        archive("subs.tar.gz", {{"p/a.srt", "new\n"}});
        const Outcome job = download(url);
        EXPECT_EQ(job.state, kJobDone) << c.name << ": " << job.message;
        EXPECT_EQ(job.message, c.message) << c.name;
        EXPECT_EQ(job.id, c.installed) << c.name;
        EXPECT_EQ(snapshot(lang + "/" + c.installed),
                  (std::map<std::string, std::string> {{"a.srt", "new\n"}, {"pack.txt", own}}))
            << c.name;
        EXPECT_EQ(without(snapshot(lang), c.installed), without(before, c.installed)) << c.name;
        EXPECT_EQ(snapshot(work / "moved"), outside) << c.name;
    }
}

// Whatever an archive puts at pack.txt (a folder, a folder at its temporary's name), the
// download writes its own record there: the next download of the source knows the pack
// and replaces it, instead of piling one copy after another beside it.
TEST_F(SubJobs, ADownloadAlwaysRecordsItsSource)
{
    const std::string url = "file://" + (work / "subs.tar.gz");
    for (const char* planted : {"p/pack.txt/x.srt", "p/pack.txt.tmp/y.srt"}) {
        fs::remove_all(lang);
        for (int i = 0; i < 2; i++) {
            archive("subs.tar.gz", {{"p/a.srt", "1\n"}, {planted, "2\n"}});
            const Outcome job = download(url);
            EXPECT_EQ(job.state, kJobDone) << planted << ": " << job.message;
            EXPECT_EQ(job.message, "1 subtitle files installed: Test Label.") << planted;
            EXPECT_EQ(job.id, "en-test") << planted;
        }
        EXPECT_EQ(snapshot(lang), (std::map<std::string, std::string> {
                                      {"en-test", "folder"},
                                      {"en-test/a.srt", "1\n"},
                                      {"en-test/pack.txt", pack_txt_text("Test Label", "Downloaded from " + url)}}))
            << planted;
    }
}

TEST_F(SubJobs, DownloadFailuresSayWhatWentWrong)
{
    const std::string good = archive("good.tar.gz", {{"p/a.srt", "1\n"}});
    const std::string empty = archive("empty.tar.gz", {{"p/readme.txt", "no subtitles"}});
    const std::string flat = archive("flat.tar.gz", {{"a.srt", "1\n"}});
    write_file(work / "broken.tar.gz", "this is not gzip data");
    const std::string curl_needed = "This needs the system's curl (built into macOS and Windows 10+; on Linux install "
                                    "it with the package manager).";
    const std::string tar_needed = "This needs the system's tar (built into macOS and Windows 10+; on Linux install "
                                   "it with the package manager).";
    struct Case {
        std::vector<const char*> tools;
        std::string url;
        std::string message;
    } cases[] = {
        {{}, good, curl_needed},
        {{"tar"}, good, curl_needed},
        {{"curl"}, good, tar_needed},
        {{"curl", "tar"}, "file://" + (work / "missing.tar.gz"),
         "Download failed (curl's code 37). Check the internet connection."},
        // Only https (and local files) are fetched.
        {{"curl", "tar"}, "ftp://127.0.0.1/subs.tar.gz", "Download failed (curl's code 1). Check the internet connection."},
        {{"curl", "tar"}, "-K/etc/passwd", "Download failed (curl's code 1). Check the internet connection."},
        {{"curl", "tar", "gzip"}, "file://" + (work / "broken.tar.gz"), "Couldn't unpack the download."},
        {{"curl", "tar", "gzip"}, empty, "The download has no subtitle files."},
        {{"curl", "tar", "gzip"}, flat, "The download has no subtitle files."},
    };
    fs::create_directories(lang + "/en-test");
    write_file(lang + "/en-test/old.srt", "kept");
    for (const Case& c : cases) {
        path_with(c.tools);
        // curl's own lines stay off the terminal: the job's message says it all.
        testing::internal::CaptureStderr();
        const Outcome job = download(c.url);
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.message.rfind("Download failed", 0) == 0) {
            EXPECT_EQ(said, "") << c.url;
        }
        EXPECT_EQ(job.state, kJobFailed) << c.url;
        EXPECT_EQ(job.message, c.message) << c.url;
        EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kDownloadWork))) << c.url;
        EXPECT_EQ(read_file(lang + "/en-test/old.srt"), "kept") << "a failed download replaced the pack";
    }
}

// A few hundred bytes of archive, written by GNU tar from a sparse file of 100 GiB: no
// sparse file is unpacked, the rest installs.
TEST_F(SubJobs, AHugeSparseMemberIsDropped)
{
    const std::string src = work / "sparse";
    fs::create_directories(src + "/p");
    write_file(src + "/p/a.srt", "1\n");
    write_file(src + "/p/huge.srt", "");
    fs::resize_file(src + "/p/huge.srt", uintmax_t(100) << 30);
    const std::string tarball = work / "sparse.tar.gz";
    const auto made = run({real_tool("tar"), "--sparse", "-czf", tarball, "-C", src, "p"});
    ASSERT_EQ(made.code, 0) << made.err;
    ASSERT_LT(fs::file_size(tarball), 4096u);
    const Outcome job = download("file://" + tarball);
    EXPECT_EQ(job.state, kJobDone) << job.message;
    EXPECT_EQ(job.message, "1 subtitle files installed: Test Label. Passed over: p/huge.srt (a sparse file).");
    EXPECT_EQ(read_file(lang + "/en-test/a.srt"), "1\n");
    EXPECT_FALSE(fs::exists(lang + "/en-test/huge.srt"));
}

// An archive of more files and folders than a pack may hold fails with its own message
// and leaves nothing behind, whatever it held before them.
TEST_F(SubJobs, ADownloadOfTooManyEntriesIsRefused)
{
    const std::string url = archive("many.tar.gz", {{"p/a.srt", "1\n"}},
                                    "for i in range(300): add('p/%d/x.srt' % i)\n");
    const PackBounds saved = pack_bounds;
    pack_bounds.entries = 200;
    const Outcome job = download(url);
    pack_bounds = saved;
    EXPECT_EQ(job.state, kJobFailed);
    EXPECT_EQ(job.message, "The download unpacks to more than a subtitle pack may hold (200 files and folders, 256 "
                           "MiB on disk).");
    EXPECT_FALSE(fs::exists(lang + "/en-test"));
    EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kDownloadWork)));
    EXPECT_EQ(kPackMaxEntries, 20000u);
}

TEST_F(SubJobs, HostileArchivesLeaveNothingOutsideThePack)
{
    const std::string outside = work / "outside";
    fs::create_directories(outside);
    write_file(outside + "/b.srt", "the user's own file");
    const std::string o = py(outside);
    struct Case {
        const char* name;
        std::map<std::string, std::string> files;
        std::string extra;
        int state;
    } cases[] = {
        // A folder link sorted last: the pack must not become the user's folder, and
        // pack.txt must not be written into it.
        {"last_link", {{"p/a.srt", "1\n"}}, "add('zz', kind=tarfile.SYMTYPE, link=" + o + ")\n", 2},
        // Links inside the pack (to a folder, to a file, dangling) are removed.
        {"inner_links",
         {{"p/a.srt", "1\n"}},
         "add('p/dir', kind=tarfile.SYMTYPE, link=" + o + ")\nadd('p/x.srt', kind=tarfile.SYMTYPE, link=" + o +
             "+'/b.srt')\nadd('p/gone.srt', kind=tarfile.SYMTYPE, link='/nowhere')\n",
         2},
        // Writing through a link member into the user's folder: the link is never made,
        // so the file lands in a folder of the pack.
        {"through_link",
         {{"p/a.srt", "1\n"}},
         "add('p/dir', kind=tarfile.SYMTYPE, link=" + o + ")\nadd('p/dir/evil.txt', b'x')\n",
         -1},
        // Climbing out of the working folder, and absolute names.
        {"dot_dot", {{"p/a.srt", "1\n"}}, "add('../../evil.srt', b'x')\nadd('p/../../../evil2.srt', b'x')\n", -1},
        {"absolute", {{"p/a.srt", "1\n"}}, "add(" + py(outside + "/evil.srt") + ", b'x')\n", -1},
        // A hard link to a file outside, and a named pipe.
        {"hard_link", {{"p/a.srt", "1\n"}}, "add('p/h.srt', kind=tarfile.LNKTYPE, link=" + o + "+'/b.srt')\n", -1},
        {"fifo", {{"p/a.srt", "1\n"}}, "add('p/pipe.srt', kind=tarfile.FIFOTYPE)\n", -1},
        // A device (made when the unpack runs as root), a folder closed to everyone with a
        // file in it, folders nested past what a pack holds, and a link whose name would
        // clear the terminal and start a line of its own.
        {"device", {{"p/a.srt", "1\n"}}, "add('p/dev.srt', kind=tarfile.CHRTYPE)\n", -1},
        {"closed_folder",
         {{"p/a.srt", "1\n"}},
         "i = tarfile.TarInfo('p/closed'); i.type = tarfile.DIRTYPE; i.mode = 0; t.addfile(i)\n"
         "add('p/closed/readme.txt', b'r')\n",
         2},
        {"deep", {{"p/a.srt", "1\n"}}, "add('p/' + 'd/' * 20 + 'z.srt', b'z')\n", 2},
        {"control_names", {{"p/a.srt", "1\n"}}, "add('p/evil\\x1b[2J\\n.srt', kind=tarfile.SYMTYPE, link='a.srt')\n", 2},
    };
    for (const Case& c : cases) {
        fs::remove_all(lang);
        const Outcome job = download(archive(std::string(c.name) + ".tar.gz", c.files, c.extra));
        const int state = job.state;
        if (c.state != -1) {
            EXPECT_EQ(state, c.state) << c.name << ": " << job.message;
        }
        // Either the archive is refused whole, or the pack holds only its plain files.
        if (state == kJobDone) {
            EXPECT_EQ(job.message.substr(0, job.message.find(" Passed over: ")),
                      "1 subtitle files installed: Test Label.")
                << c.name;
            EXPECT_EQ(odd_entries(lang), std::vector<std::string> {}) << c.name;
            EXPECT_FALSE(fs::is_symlink(lang + "/en-test")) << c.name;
            if (c.state == kJobDone) {
                EXPECT_EQ(read_file(lang + "/en-test/a.srt"), "1\n") << c.name;
            }
            if (std::string(c.name) == "closed_folder") {
                EXPECT_EQ(read_file(lang + "/en-test/closed/readme.txt"), "r");
            }
        } else {
            EXPECT_EQ(job.message, "Couldn't unpack the download.") << c.name;
        }
        EXPECT_EQ(tree_of(outside), std::vector<std::string> {"b.srt"}) << c.name;
        EXPECT_EQ(read_file(outside + "/b.srt"), "the user's own file") << c.name;
        EXPECT_FALSE(fs::exists(root + "/evil.srt")) << c.name;
        EXPECT_FALSE(fs::exists(lang + "/evil.srt")) << c.name;
        EXPECT_FALSE(fs::exists(lang + "/evil2.srt")) << c.name;
        EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kDownloadWork))) << c.name;
        EXPECT_EQ(std::count_if(job.message.begin(), job.message.end(), [](char ch) { return ch >= 0 && ch < 0x20; }), 0)
            << c.name;
    }
}

TEST_F(SubJobs, ImportedPackIdsFollowTheFolderName)
{
    const std::pair<std::string, std::string> cases[] = {
        {"/x/My Subs.final", "My-Subs-final"},
        {"/x/ja", "ja-subs"},
        {"/x/JA", "JA-subs"},
        {"/x/Ja", "Ja"},
        {"/x/...!!!", "subtitles"},
        {"/x/" + std::string(60, 'a'), std::string(40, 'a')},
        {"/x/subs  ", "subs"},
        {"/x/subs/", "subtitles"},
        {"/x/Über_fans-2", "ber_fans-2"},
    };
    for (const auto& [folder, id] : cases)
        EXPECT_EQ(sub_import_pack_id(folder), id) << folder;
}

TEST_F(SubJobs, PathInsideComparesWholeComponents)
{
    const std::string base = work.str();
    fs::create_directories(base + "/lang/en");
    fs::create_directories(base + "/langx");
    fs::create_directory_symlink(base + "/lang", base + "/via");
    struct Case {
        std::string a, b;
        bool inside;
    } cases[] = {
        {base + "/lang", base + "/lang", true},    {base + "/lang/", base + "/lang", true},
        {base + "/lang/en", base + "/lang", true}, {base + "/lang/en/../..", base + "/lang", false},
        {base + "/langx", base + "/lang", false},  {base + "/lang", base + "/lang/en", false},
        {base + "/via/en", base + "/lang", true},  {base + "/lang/new/deeper", base + "/via", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(path_is_inside(c.a, c.b), c.inside) << c.a << " in " << c.b;
}

TEST_F(SubJobs, FolderImportCopiesTheTreeAndInstalls)
{
    const std::string src = work / "My Subs";
    fs::create_directories(src + "/sub");
    write_file(src + "/a.srt", "a");
    write_file(src + "/sub/b.ASS", "b");
    write_file(src + "/notes.txt", "left behind");
    SubJob job;
    sub_import_folder_start(&job, src);
    wait_for(job);
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
    EXPECT_EQ(job.message, "2 subtitle files added as \"My-Subs\".");
    EXPECT_EQ(job.id, "My-Subs");
    EXPECT_EQ(tree_of(lang + "/My-Subs"), (std::vector<std::string> {"a.srt", "pack.txt", "sub", "sub/b.ASS"}));
    EXPECT_EQ(read_file(lang + "/My-Subs/pack.txt"), "name = My Subs\n; Added from " + src + "\n");
    EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kImportWork)));

    // A folder's own pack.txt is kept; the pack imported before is too.
    write_file(src + "/pack.txt", "name = Mine\n");
    job.state = kJobRunning;
    sub_import_folder_run(&job, src, lang_dir());
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
    EXPECT_EQ(read_file(lang + "/My-Subs-2/pack.txt"), "name = Mine\n");
    EXPECT_EQ(read_file(lang + "/My-Subs/pack.txt"), "name = My Subs\n; Added from " + src + "\n");
}

// A folder named like a pack the player made by hand: the import never replaces it, and
// says where the new one went.
TEST_F(SubJobs, FolderImportKeepsThePlayersOwnPack)
{
    fs::create_directories(lang + "/fr/subtitles");
    write_file(lang + "/fr/subtitles/index.txt", "OPEN.STR.srt\n");
    write_file(lang + "/fr/subtitles/OPEN.STR.srt", "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n");
    fs::create_directories(lang + "/fr-2");
    const std::vector<std::string> before = tree_of(lang + "/fr");
    const std::string src = work / "fr";
    fs::create_directories(src);
    write_file(src + "/a.srt", "theirs");
    SubJob job;
    job.state = kJobRunning;
    sub_import_folder_run(&job, src, lang_dir());
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
    EXPECT_EQ(job.message, "1 subtitle files added as \"fr-3\". A pack \"fr\" was there already and is kept as it was.");
    EXPECT_EQ(job.id, "fr-3");
    EXPECT_EQ(tree_of(lang + "/fr"), before);
    EXPECT_EQ(read_file(lang + "/fr/subtitles/OPEN.STR.srt"), "1\n00:00:01,000 --> 00:00:02,000\nBonjour\n");
    EXPECT_EQ(read_file(lang + "/fr-3/a.srt"), "theirs");
    EXPECT_EQ(tree_of(lang + "/fr-2"), std::vector<std::string> {});
}

// A folder a stranger shared: a font that is a link to a file outside, a link named as a
// subtitle to a private file, and a sparse file of 2 GiB named as one. The links are
// passed over and named, the large file refused by the bound; nothing outside is copied.
TEST_F(SubJobs, FolderImportKeepsOnlyRegularFilesWithinTheBounds)
{
    const std::string outside = work / "outside";
    fs::create_directories(outside);
    write_file(outside + "/passwd", "root:x:0:0\n");
    write_file(outside + "/private.txt", "the user's own secret");
    const std::string src = work / "shared";
    fs::create_directories(src + "/sub");
    write_file(src + "/a.srt", "1\n");
    fs::create_symlink(outside + "/passwd", src + "/font.ttf");
    fs::create_symlink(outside + "/private.txt", src + "/sub/secret.srt");
    fs::create_symlink(outside, src + "/more");
    write_file(src + "/big.srt", "");
    fs::resize_file(src + "/big.srt", uintmax_t(2) << 30);
    SubJob job;
    job.state = kJobRunning;
    sub_import_folder_run(&job, src, lang_dir());
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
    EXPECT_EQ(job.message.substr(0, job.message.find(" Passed over: ")), "1 subtitle files added as \"shared\".");
    for (const char* named : {"font.ttf (a link)", "sub/secret.srt (a link)", "big.srt (larger than 64 MiB)"})
        EXPECT_NE(job.message.find(named), std::string::npos) << named << " in " << job.message;
    EXPECT_EQ(tree_of(lang + "/shared"), (std::vector<std::string> {"a.srt", "pack.txt"}));
    EXPECT_EQ(odd_entries(lang), std::vector<std::string> {});
    EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kImportWork)));
}

// A folder costs what it holds: past the bound on entries the import stops and leaves
// nothing of its own behind.
TEST_F(SubJobs, FolderImportPastTheBoundsIsRefused)
{
    const std::string src = work / "many";
    for (int i = 0; i < 60; i++) {
        const std::string folder = src + "/" + std::to_string(i % 5);
        if (i < 5)
            fs::create_directories(folder);
        write_file(folder + "/" + std::to_string(i) + ".srt", "1\n");
    }
    write_file(src + "/large.srt", std::string(40 * kPackBlock, '\n'));
    const PackBounds saved = pack_bounds;
    struct Case {
        PackBounds bounds;
        const char* message;
    } cases[] = {
        {{50, 1 << 20, 1 << 20}, "That folder holds more than a subtitle pack may (50 files and folders, 1 MiB on disk)."},
        {{1000, 100 * kPackBlock, 1 << 20},
         "That folder holds more than a subtitle pack may (1000 files and folders, 400 KiB on disk)."},
        {{1000, 1 << 20, 1 << 20}, nullptr},
    };
    for (const Case& c : cases) {
        pack_bounds = c.bounds;
        SubJob job;
        job.state = kJobRunning;
        sub_import_folder_run(&job, src, lang_dir());
        pack_bounds = saved;
        EXPECT_EQ(job.state.load(), c.message ? kJobFailed : kJobDone) << job.message;
        EXPECT_EQ(job.message, c.message ? c.message : "61 subtitle files added as \"many\".");
        EXPECT_EQ(fs::exists(lang + "/many"), c.message == nullptr);
        EXPECT_FALSE(fs::exists(lang + "/" + vorl_own_work_name(kImportWork)));
    }
}

TEST_F(SubJobs, FolderImportRefusals)
{
    fs::create_directories(lang + "/en");
    write_file(lang + "/en/a.srt", "a");
    fs::create_directories(root + "/../langx");
    write_file(root + "/../langx/a.srt", "a");
    const std::string nothing = work / "nothing";
    fs::create_directories(nothing);
    write_file(nothing + "/a.txt", "a");
    const std::string outside = "Pick a folder outside the program's data folder.";
    const std::pair<std::string, std::string> cases[] = {
        {lang, outside},
        {lang + "/en", outside},
        {root, outside},
        {nothing, "No .ass, .ssa or .srt subtitle files in that folder."},
    };
    for (const auto& [folder, message] : cases) {
        SubJob job;
        job.id = "before";
        job.state = kJobRunning;
        sub_import_folder_run(&job, folder, lang_dir());
        EXPECT_EQ(job.state.load(), kJobFailed) << folder;
        EXPECT_EQ(job.message, message) << folder;
        EXPECT_EQ(job.id, "before") << folder;
    }
    // A sibling whose name only starts like the lang folder is fine.
    SubJob job;
    job.state = kJobRunning;
    sub_import_folder_run(&job, root + "/../langx", lang_dir());
    EXPECT_EQ(job.state.load(), kJobDone) << job.message;
}

// The program can end while a job runs: the job must finish (or be cut off) without
// touching anything the end of the program destroyed. The exit handler registered before
// anything else runs last, after every static object is gone, and lets the job finish.
// The ending program is this test program run again, alone, with the folder of the run
// in VORL_TEST_LATE_JOB: it starts the job, then exits.
void start_late_job_and_exit(const std::string& work)
{
    static const std::string report = work + "/report";
    static const std::string url = "file://" + work + "/data%20dir/late.tar.gz";
    std::atexit([] {
        SubJob* job = sub_job();
        for (int i = 0; i < 3000 && job->state.load() == kJobRunning; ++i)
            usleep(10000);
        std::FILE* f = std::fopen(report.c_str(), "w");
        std::fprintf(f, "%d %s", job->state.load(), job->message.c_str());
        std::fclose(f);
    });
    setenv("PATH", (work + "/slow").c_str(), 1);
    static const SubSource source {"Download", "late", "Late", url.c_str(), "credit"};
    sub_download_start(sub_job(), source);
    std::exit(0);
}

TEST(SubJobEnd, JobOutlivesTheEndOfTheProgram)
{
    if (const char* work = std::getenv("VORL_TEST_LATE_JOB"))
        start_late_job_and_exit(work);
    TempDir work;
    const std::string data = work / "data dir";
    fs::create_directories(data + "/src/p");
    write_file(data + "/src/p/a.srt", "1\n");
    ASSERT_EQ(run({"tar", "-czf", data + "/late.tar.gz", "-C", data + "/src", "p"}).code, 0);
    const std::string bin = work / "slow";
    fs::create_directories(bin);
    write_file(bin + "/curl", "#!/bin/sh\n/bin/sleep 1\nexec " + real_tool("curl") + " \"$@\"\n");
    fs::permissions(bin + "/curl", fs::perms::owner_all);
    fs::create_symlink(real_tool("tar"), bin + "/tar");
    fs::create_symlink(real_tool("gzip"), bin + "/gzip");
    const host_test::RunResult r =
        run({fs::read_symlink("/proc/self/exe").string(), "--gtest_filter=SubJobEnd.*"},
            {{"VORL_TEST_LATE_JOB", work.str()}, {"VORL_DATA_DIR", data + "/"}});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(work / "report"), "2 1 subtitle files installed: Late.");
    EXPECT_EQ(read_file(data + "/lang/late/a.srt"), "1\n");
}

} // namespace
