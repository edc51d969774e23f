/*
 * Runs whole disc imports on small images made in temporary folders, then checks disc
 * identification on directories built byte by byte. An import test starts a job, waits until its
 * state leaves kJobRunning, and only then reads the message, disc number and digest and compares
 * the data folder with the source image. Success ends in state 2 and failure in state 3, with a
 * sentence that the tests compare in full where they can. The expected digests are shared by the
 * whole process, so a test that sets them must clear them again.
 */
#include "port/discs/disc_import.h"

#include "tests/port/host/host_test_util.h"
#include "tests/support/hang_guard.h"
#include "tests/support/wait_for.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace host_test;

namespace {

// Waits for the worker to publish its end; the job's other fields are read only after.
int wait_end(ImportJob& job)
{
    VORL_HANG_CASE("the import's worker");
    // The acquire load pairs with the worker's publication of its end state, which is what makes
    // the plain fields of the job readable here afterwards.
    vorl_test::wait_for([&] { return job.state.load(std::memory_order_acquire) != kJobRunning; },
                        std::chrono::seconds(60));
    // The state is loaded afresh. If the worker were still running after the wait, the caller
    // would get kJobRunning, which no test accepts.
    return job.state.load(std::memory_order_acquire);
}

// Runs one import to its end and returns the end state. Since it waits, path and folder outlive
// the worker, and the same job record can serve the next import.
int import_now(ImportJob& job, const std::string& path, const std::string& folder)
{
    disc_import_start(&job, path.c_str(), folder.c_str());
    return wait_end(job);
}

// Clears both expected digests when the test's scope ends, also when a failed ASSERT returns
// early; otherwise a later test could find its image verified.
struct DigestReset {
    ~DigestReset() { disc_import_set_expected_digests("", ""); }
};

// A big file pushes the image past one copy block, so several blocks and progress steps
// are exercised.
std::string big_file(const TempDir& tmp)
{
    std::string data(1500000, '\0');
    // The multiplication scatters the index over the byte, so a block that was lost, repeated or
    // misplaced would change the digest. Byte 1, for example, is 2654435761 >> 13 = 324027, whose
    // low eight bits are 187.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char((i * 2654435761u) >> 13);
    write_file(tmp / "big.dat", data);
    // The result is written to follow make_disc's --file option as it stands.
    return "MOVIE/BIG.STR=" + (tmp / "big.dat");
}

// The name with spaces, parentheses and brackets also takes the path from the cue sheet to its
// image through characters that are easily mishandled. No digest is configured, so the marker
// alone decides the disc and the result stays unverified.
TEST(DiscImport, Disc2FoundByItsMarkerIsImportedUnverified)
{
    TempDir src, data;
    const std::string cue =
        make_disc(src.str(), {"--disc", "2", "--name", "Quorvane (Disc 2) [a]", "--file", big_file(src)});
    const std::string bin = bin_of(cue);
    // Without more than two blocks of image the copy loop would hardly be exercised, and the
    // checks below would pass for a weaker reason.
    ASSERT_GT(fs::file_size(bin), kImportBlockSize * 2);

    ImportJob job;
    ASSERT_EQ(import_now(job, cue, data.dir()), 2) << job.message;
    EXPECT_EQ(job.message, "Disc 2 imported (unverified dump: it may be modified or a different release)");
    EXPECT_EQ(job.disc, 2);
    EXPECT_EQ(job.verified, 0);
    EXPECT_EQ(job.progress.load(), 1.f);
    // The job's digest is compared with one taken separately from the source file, so it must
    // cover every block copied.
    EXPECT_EQ(std::string(job.sha1), sha1sum_of(bin));
    // The comparison sits inside EXPECT_TRUE because EXPECT_EQ would print both images, megabytes
    // of binary, on a mismatch.
    EXPECT_TRUE(read_file(data / "disc2.bin") == read_file(bin));
    EXPECT_TRUE(import_temp_files(data.path()).empty());
    EXPECT_FALSE(fs::exists(data / "disc1.bin"));
}

TEST(DiscImport, ConfiguredDigestMarksTheImageVerified)
{
    // Declared first, so it runs last, after the temporary folders are gone and whichever check
    // ends the test.
    DigestReset reset;
    TempDir src, data;
    // No marker at all: only the digest can say which disc this is.
    const std::string bin = bin_of(make_disc(src.str(), {"--disc", "0", "--name", "plain"}));
    // The digest is configured in upper case to show that letter case doesn't matter in the match.
    std::string upper = sha1sum_of(bin);
    // toupper is undefined for negative values other than EOF, hence the cast through unsigned
    // char.
    for (char& c : upper)
        c = char(std::toupper(static_cast<unsigned char>(c)));

    ImportJob job;
    // The place of the digest decides the disc: the first argument stands for disc 1, the second
    // for disc 2. Here the image matches the second, and so it becomes disc 2 without any marker.
    disc_import_set_expected_digests(nullptr, upper.c_str());
    ASSERT_EQ(import_now(job, bin, data.dir()), 2) << job.message;
    EXPECT_EQ(job.message, "Disc 2 imported (verified retail dump)");
    EXPECT_EQ(job.disc, 2);
    EXPECT_EQ(job.verified, 1);

    // The same bytes now match the first digest and are imported as disc 1, which shows that the
    // answer comes from the configuration and not from the image.
    disc_import_set_expected_digests(sha1sum_of(bin).c_str(), "");
    ASSERT_EQ(import_now(job, bin, data.dir()), 2) << job.message;
    EXPECT_EQ(job.message, "Disc 1 imported (verified retail dump)");
    EXPECT_EQ(job.verified, 1);
    EXPECT_TRUE(read_file(data / "disc1.bin") == read_file(bin));

    // A malformed configured value never verifies anything.
    disc_import_set_expected_digests((sha1sum_of(bin) + "0").c_str(), "not a digest");
    // With 41 characters in one value and no digest in the other, nothing can match. The image has
    // no marker either, so the file accepted twice above is now refused.
    EXPECT_EQ(import_now(job, bin, data.dir()), 3);
    EXPECT_EQ(job.message, "This isn't a Quorvane disc");
}

TEST(DiscImport, SuccessfulImportReplacesTheEarlierImage)
{
    TempDir src, data;
    // The earlier image is much shorter than the new one and differs from its first byte, so
    // leftovers of it would show in the comparison below.
    write_file(data / "disc1.bin", "earlier image");
    const std::string cue = make_disc(src.str(), {"--disc", "1", "--mode", "1"});
    ImportJob job;
    ASSERT_EQ(import_now(job, cue, data.dir()), 2) << job.message;
    EXPECT_EQ(job.disc, 1);
    EXPECT_TRUE(read_file(data / "disc1.bin") == read_file(bin_of(cue)));

    // Importing the imported image itself is harmless: the copy is complete before it
    // takes the image's place.
    ASSERT_EQ(import_now(job, data / "disc1.bin", data.dir()), 2) << job.message;
    // The comparison is with the original dump, since source and destination were one file and
    // comparing them would prove nothing.
    EXPECT_TRUE(read_file(data / "disc1.bin") == read_file(bin_of(cue)));
}

// Every failure ends in state 3 with its sentence, removes the temporary file and leaves
// the earlier disc1.bin as it was. One job record serves all imports in turn.
TEST(DiscImport, FailuresLeaveTheEarlierImageUntouched)
{
    TempDir src, data;
    const std::string earlier = "earlier disc 1 image";
    write_file(data / "disc1.bin", earlier);
    const std::string game = make_disc(src.str(), {"--disc", "1", "--name", "game"});
    const std::string other = make_disc(src.str(), {"--disc", "0", "--name", "other"});
    const std::string cooked = make_disc(src.str(), {"--disc", "1", "--name", "cooked", "--sector-size", "2048"});
    // Were this length a multiple of 2352, the cooked image would pass for a raw one by its size,
    // and its case below would test something else.
    ASSERT_NE(fs::file_size(bin_of(cooked)) % 2352, 0u);
    // A dump cut short after the directory: it names disc 1, but its volume runs on.
    const std::string whole = read_file(bin_of(game));
    const size_t sectors = whole.size() / 2352;
    // The cuts at 20 sectors below must fall inside the volume, so the whole image has to be
    // clearly longer than that.
    ASSERT_GT(sectors, 24u);
    // Only the last sector is dropped, the smallest cut that the sector count can reveal.
    write_file(src / "short.bin", whole.substr(0, 2352 * (sectors - 1)));
    write_file(src / "short.cue", "FILE \"short.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    write_file(src / "half.bin", whole.substr(0, 2352 * 20));
    // Interrupted copies: one inside a sector, one before the volume descriptor.
    write_file(src / "torn.bin", whole.substr(0, 2352 * 20 + 1000));
    write_file(src / "ten.bin", whole.substr(0, 2352 * 10));
    // The descriptor is the seventeenth sector: sixteen end just before it, seventeen hold it.
    write_file(src / "sixteen.bin", whole.substr(0, 2352 * 16));
    write_file(src / "seventeen.bin", whole.substr(0, 2352 * 17));
    // A data folder nobody may write to; root ignores permissions, but not /proc's.
    TempDir locked_dir;
    std::string locked = locked_dir.dir();
    if (geteuid() == 0)
        locked = "/proc/";
    else
        ASSERT_EQ(chmod(locked_dir.str().c_str(), 0555), 0);
    const int probe = ::open((locked + "probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    // errno is read at once, before another call can change it. The reason differs between a
    // read-only folder and /proc, so the expected sentence is built from what this system really
    // answers.
    const std::string locked_reason = std::strerror(errno);
    ASSERT_LT(probe, 0);
    const std::string cut = "The image is cut short: it holds " + std::to_string(sectors - 1) +
        " sectors, its volume takes " + std::to_string(sectors) + ". Dump the whole disc again.";
    // Both copies hold the same bytes as a dump that would import, so only the file name's
    // extension can cause their refusal.
    fs::copy_file(bin_of(game), src / "game.iso");
    fs::copy_file(bin_of(game), src / "game.chd");
    write_file(src / "empty.bin", "");
    // One byte over a sector and filled with x: the length is as uneven as that of torn.bin, but
    // the content is no raw sector, so the answer is "not a raw image" and not "cut short at".
    write_file(src / "odd.img", std::string(2353, 'x'));
    write_file(src / "notrack.cue", "REM nothing\n");
    // Larger than any CD, yet sparse: refused before a byte is copied.
    write_file(src / "huge.bin", "");
    // One sector over the limit of 450000, so the case fails if the bound moves by even one.
    fs::resize_file(src / "huge.bin", 450001ull * 2352);
    write_file(src / "missing.cue", "FILE \"gone.bin\" BINARY\n");
    // Files of other kinds, which must be refused without waiting for a writer.
    ASSERT_EQ(mkfifo((src / "fifo.cue").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((src / "fifo.bin").c_str(), 0600), 0);
    write_file(src / "to-fifo.cue", "FILE \"fifo.bin\" BINARY\n");
    // /dev/zero never reaches an end, so an import that began to copy it would not finish.
    fs::create_symlink("/dev/zero", src / "zero.bin");
    fs::create_directory(src / "folder.bin");
    const std::string raw = "Not a raw (2352-byte sector) image. Dump in Redump format (BIN/CUE).";
    // Each part of the path stays below the usual limit of 255 bytes for one name, so opening it
    // fails with "no such file" and not with "name too long".
    const std::string long_missing = src / (std::string(200, 'd') + "/" + std::string(200, 'i') + ".bin");

    struct Case {
        std::string path;
        std::string folder;
        std::string message;
    } cases[] = {
        {other, data.dir(), "This isn't a Quorvane disc"},
        {bin_of(other), data.dir(), "This isn't a Quorvane disc"},
        {src / "game.iso", data.dir(),
         "An ISO image holds only 2048 bytes of each sector, without the movies' and voices' raw sectors. Dump "
         "the disc again in Redump format (BIN/CUE)."},
        {src / "game.chd", data.dir(),
         "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {src / "short.bin", data.dir(), cut},
        {src / "short.cue", data.dir(), cut},
        {src / "half.bin", data.dir(),
         "The image is cut short: it holds 20 sectors, its volume takes " + std::to_string(sectors) +
             ". Dump the whole disc again."},
        {src / "torn.bin", data.dir(),
         "The image is cut short at 48040 bytes: a raw image whose length isn't a whole number of 2352-byte "
         "sectors. Dump the whole disc again."},
        {src / "ten.bin", data.dir(),
         "The image is cut short: it holds 10 sectors, too few to reach its volume descriptor. Dump the whole "
         "disc again."},
        {src / "sixteen.bin", data.dir(),
         "The image is cut short: it holds 16 sectors, too few to reach its volume descriptor. Dump the whole "
         "disc again."},
        {src / "seventeen.bin", data.dir(),
         "The image is cut short: it holds 17 sectors, its volume takes " + std::to_string(sectors) +
             ". Dump the whole disc again."},
        {cooked, data.dir(), raw},
        {src / "empty.bin", data.dir(), raw},
        {src / "odd.img", data.dir(), raw},
        {src / "notrack.cue", data.dir(), "The .cue file lists no track"},
        {src / "missing.cue", data.dir(), "The .cue file names gone.bin, which isn't in its folder " + src.dir()},
        {src / "gone.bin", data.dir(), "Can't open " + (src / "gone.bin") + ": no such file"},
        // Longer than the sentence the job once held: the user still reads the whole path.
        {long_missing, data.dir(), "Can't open " + long_missing + ": no such file"},
        {src / "nowhere.cue", data.dir(), "Can't open the .cue file: no such file"},
        {src / "fifo.cue", data.dir(), "Can't open the .cue file: it is not a regular file"},
        {src / "huge.bin", data.dir(),
         "The image holds 450001 sectors; no CD holds more than 450000. Choose the disc's own image."},
        {src / "fifo.bin", data.dir(), raw},
        {src / "to-fifo.cue", data.dir(), raw},
        {src / "zero.bin", data.dir(), raw},
        {src / "folder.bin", data.dir(), raw},
        {game, data / "no-such-folder/",
         "Can't write to " + (data / "no-such-folder/") + ": " + std::strerror(ENOENT)},
        {game, locked, "Can't write to " + locked + ": " + locked_reason},
    };
    // The record is deliberately not reset between cases: a message or disc number left over from
    // one failure would show up in the next.
    ImportJob job;
    for (const Case& c : cases) {
        VORL_HANG_CASE(c.path);
        EXPECT_EQ(import_now(job, c.path, c.folder), 3) << c.path;
        EXPECT_EQ(job.message, c.message) << c.path;
        // A failed import names no disc. The field is left unchecked only for the sentence about a
        // foreign disc.
        EXPECT_EQ(job.disc == 0 || c.message == "This isn't a Quorvane disc", true);
        // Checked after each case, so a failure points at the path that damaged the image.
        EXPECT_EQ(read_file(data / "disc1.bin"), earlier) << c.path;
        EXPECT_TRUE(import_temp_files(data.path()).empty()) << c.path;
    }
    // The job still holds the last failure here, so the reset has a state and a message to clear.
    import_job_reset(&job);
    EXPECT_EQ(job.state.load(), kJobIdle);
    EXPECT_EQ(job.progress.load(), 0.f);
    EXPECT_EQ(job.message, "");
    EXPECT_STREQ(job.sha1, "");
}

// An imported image is judged as the import judges a dump: whole, or cut short with one
// sentence naming it and what to do.
TEST(DiscImport, AnImportedImageIsWholeOrCutShortInOneSentence)
{
    TempDir src;
    const std::string game = bin_of(make_disc(src.str(), {"--disc", "1", "--name", "game"}));
    const std::string whole = read_file(game);
    const size_t sectors = whole.size() / 2352;
    write_file(src / "half.bin", whole.substr(0, 2352 * 20));
    write_file(src / "torn.bin", whole.substr(0, 2352 * 20 + 1000));
    write_file(src / "cooked.bin", std::string(2353, 'x'));
    const std::string half = src / "half.bin", torn = src / "torn.bin";
    const struct {
        std::string path;
        int disc;
        std::string why; // empty: whole
    } cases[] = {
        {game, 1, ""},
        {src / "cooked.bin", 1, ""}, // not raw: the import refuses it as such
        {src / "gone.bin", 2, ""}, // the start says a missing image otherwise
        {half, 2,
         "the disc 2 image " + half + " is cut short: it holds 20 sectors, its volume takes " +
             std::to_string(sectors) +
             "; the game can't read it. Import disc 2 again (vorl --import disc2.cue, or Add disc... in the "
             "launcher)."},
        {torn, 1,
         "the disc 1 image " + torn + " is cut short at 48040 bytes: a raw image whose length isn't a whole "
         "number of 2352-byte sectors; the game can't read it. Import disc 1 again (vorl --import disc1.cue, "
         "or Add disc... in the launcher)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The text is set beforehand to show that why is written only when the image is cut short.
        std::string why = "untouched";
        // True means only "not found to be cut short": a missing file and one that isn't raw also
        // give true, so a caller can't take it as proof that the image exists or can be read.
        const bool is_whole = disc_image_whole(c.path.c_str(), c.disc, why);
        EXPECT_EQ(is_whole, c.why.empty());
        EXPECT_EQ(why, c.why.empty() ? "untouched" : c.why);
    }
}

// A folder that isn't empty stands where the image belongs. A file can't be renamed over a
// directory, even by root, so the import fails at its very last step, when the copy is already
// complete.
TEST(DiscImport, FailedRenameKeepsWhatIsThereAndRemovesTheCopy)
{
    TempDir src, data;
    fs::create_directories(data / "disc1.bin/keep");
    const std::string cue = make_disc(src.str(), {"--disc", "1"});
    ImportJob job;
    EXPECT_EQ(import_now(job, cue, data.dir()), 3);
    EXPECT_EQ(job.message, "Can't save " + (data / "disc1.bin"));
    EXPECT_TRUE(fs::exists(data / "disc1.bin/keep"));
    EXPECT_TRUE(import_temp_files(data.path()).empty());
}

// A file-size limit makes the copy run out of room part way: the import must fail with
// the disk-full sentence, never report success over a truncated image.
TEST(DiscImport, DiskFullWhileCopying)
{
    TempDir src, data;
    write_file(data / "disc1.bin", "earlier");
    const std::string cue = make_disc(src.str(), {"--disc", "1", "--file", big_file(src)});
    // The size limit applies to a whole process, so a child takes it and the other tests keep
    // writing freely. The import starts after the fork because a child inherits only the thread
    // that called it.
    const pid_t pid = fork();
    if (pid == 0) {
        // Passing the limit raises SIGXFSZ, which ends the process by default. Once it is ignored,
        // the write fails with an error that the import can report.
        std::signal(SIGXFSZ, SIG_IGN);
        // The limit leaves room for one block and 1000 bytes more, so the copy gets under way
        // before a write fails.
        rlimit lim {kImportBlockSize + 1000, kImportBlockSize + 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        ImportJob job;
        const int state = import_now(job, cue, data.dir());
        // Checks made in the child wouldn't reach the parent's test result, so the outcome goes
        // through a small file, well inside the size limit.
        write_file(data / "result", std::to_string(state) + " " + job.message);
        // _exit skips destructors and exit handlers, which belong to the parent, and keeps the
        // child from running on into the remaining tests.
        _exit(0);
    }
    int status = 0;
    // The result file is complete only once the child has ended.
    waitpid(pid, &status, 0);
    EXPECT_EQ(read_file(data / "result"), "3 Disk full while copying");
    EXPECT_EQ(read_file(data / "disc1.bin"), "earlier");
    EXPECT_TRUE(import_temp_files(data.path()).empty());
}

// Two imports into one data folder at once each copy into a file of their own: both
// succeed, each reports the SHA-1 of its own image, and disc1.bin is one of the two whole.
TEST(DiscImport, TwoImportsAtOnceNeverMixTheirCopies)
{
    TempDir src, data;
    std::string cues[2];
    for (int i = 0; i < 2; ++i) {
        std::string bytes(8000000, '\0');
        // The second file is the first shifted by 7919 bytes. The two are equally long, so a
        // mixture of them can't be told by its size, only by its digest.
        for (size_t k = 0; k < bytes.size(); ++k)
            bytes[k] = char(((k + size_t(i) * 7919) * 2654435761u) >> 11);
        write_file(src / ("big" + std::to_string(i)), bytes);
        cues[i] = make_disc(src.str(),
                            {"--disc", "1", "--name", "image" + std::to_string(i), "--file",
                             "MOVIE/BIG.STR=" + (src / ("big" + std::to_string(i)))});
    }
    const std::string digests[2] = {sha1sum_of(bin_of(cues[0])), sha1sum_of(bin_of(cues[1]))};
    // With equal digests the checks below could not tell one image from the other, nor from a
    // mixture.
    ASSERT_NE(digests[0], digests[1]);
    ImportJob jobs[2];
    // Both jobs start before either is waited for, and 8 MB of data in each gives their copies
    // time to overlap.
    disc_import_start(&jobs[0], cues[0].c_str(), data.dir().c_str());
    disc_import_start(&jobs[1], cues[1].c_str(), data.dir().c_str());
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(wait_end(jobs[i]), kJobDone) << jobs[i].message;
        EXPECT_EQ(std::string(jobs[i].sha1), digests[i]);
    }
    // Either import may finish last and put its image in place, so both digests are accepted; a
    // third one would mean mixed or partial content.
    const std::string left = sha1sum_of(data / "disc1.bin");
    EXPECT_TRUE(left == digests[0] || left == digests[1]) << left;
    EXPECT_TRUE(import_temp_files(data.path()).empty());
}

// An empty data folder means the working directory: the temporary file and the image
// land there, not at the file-system root.
TEST(DiscImport, EmptyDataFolderIsTheWorkingDirectory)
{
    TempDir src, work;
    const std::string cue = make_disc(src.str(), {"--disc", "1"});
    const fs::path cwd = fs::current_path();
    fs::current_path(work.path());
    ImportJob job;
    const int state = import_now(job, cue, "");
    // The working directory belongs to the whole process. It is restored before the ASSERT, which
    // would otherwise return with later tests still running in a folder that is about to go.
    fs::current_path(cwd);
    ASSERT_EQ(state, kJobDone) << job.message;
    EXPECT_TRUE(read_file(work / "disc1.bin") == read_file(bin_of(cue)));
    EXPECT_TRUE(import_temp_files("/").empty());
    EXPECT_TRUE(import_temp_files(work.path()).empty());
}

// A path that was silently shortened could name another file or folder, so too long a source and
// too long a folder must each end in failure with a sentence.
TEST(DiscImport, OverlongPathsAreRefusedNotCut)
{
    ImportJob job;
    const std::string long_path = "/tmp/" + std::string(1100, 'a') + ".bin";
    EXPECT_EQ(import_now(job, long_path, "/tmp/"), 3);
    EXPECT_NE(job.message, "");
    const std::string long_folder = "/tmp/" + std::string(1100, 'f') + "/";
    EXPECT_EQ(import_now(job, "/tmp/x.bin", long_folder), 3);
    // rfind with position 0 tests only for a prefix. The sentence must be about the folder,
    // whether or not /tmp/x.bin exists.
    EXPECT_EQ(job.message.rfind("Can't write to ", 0), 0u) << job.message;
}

// Raw image of mode-2 sectors whose sector 16 is a volume descriptor pointing at a root
// directory of the given sectors (from LBA 18).
std::string raw_image(const std::vector<std::string>& root_sectors, bool cd001 = true, int mode = 2)
{
    // Sectors 0 to 17 come first, with the descriptor at 16, and the root directory follows from
    // 18, so two root sectors make an image of 20.
    const size_t count = 18 + root_sectors.size();
    std::string img(count * 2352, '\0');
    // User data begins after 16 bytes of sync and header in mode 1, and after 8 more of subheader
    // in mode 2. The pointer leads into img, which must not be resized while it is in use.
    auto user = [&](size_t lba) { return &img[lba * 2352 + (mode == 1 ? 16 : 24)]; };
    for (size_t lba = 0; lba < count; ++lba)
        img[lba * 2352 + 15] = char(mode);
    char* pvd = user(16);
    pvd[0] = 1;
    // A wrong identifier leaves everything else intact, so a refusal can come only from this
    // check.
    std::memcpy(pvd + 1, cd001 ? "CD001" : "CD002", 5);
    const uint32_t root_lba = 18, root_len = uint32_t(root_sectors.size() * 2048);
    std::memcpy(pvd + 158, &root_lba, 4);
    std::memcpy(pvd + 166, &root_len, 4);
    // Text longer than a sector is cut at 2048 bytes, and shorter text leaves zeros behind it,
    // which read as a record length of 0.
    for (size_t i = 0; i < root_sectors.size(); ++i)
        std::memcpy(user(18 + i), root_sectors[i].data(), std::min<size_t>(2048, root_sectors[i].size()));
    return img;
}

// Builds a directory record of 33 fixed bytes and the name, padded to an even size: "VORL_1.INF;1"
// has 12 characters, so 45 bytes become 46. A length other than 0 replaces the true one in the
// first byte, which forges a damaged record without changing the rest.
std::string record(const std::string& name, int length = 0)
{
    std::string r(33, '\0');
    r += name;
    if (r.size() % 2)
        r += '\0';
    r[0] = char(length ? length : int(r.size()));
    r[32] = char(name.size());
    return r;
}

// Taken together, the rows say that a sector is searched to its end before the answer is given.
// Markers 2 and 1 in one sector give 1, but spread over two sectors they give 2, because the
// second sector is never considered.
TEST(DiscIdentify, DirectoryRecordTable)
{
    TempDir tmp;
    // ISO 9660 names a directory itself with a single 0 byte and its parent with a single 1 byte.
    // Their length has to be explicit, since a C string would end at the 0.
    const std::string self = record(std::string(1, '\0')), parent = record(std::string(1, '\1'));
    std::string near_end(2048 - 40, '\0');
    near_end[0] = char(250); // one long record, then a name running past the sector
    struct Case {
        const char* what;
        std::string image;
        int want;
    } cases[] = {
        {"disc 1 marker", raw_image({self + parent + record("A.BIN;1") + record("VORL_1.INF;1")}), 1},
        {"disc 2 marker, mode 1", raw_image({self + record("VORL_2.INF;1")}, true, 1), 2},
        {"marker without version", raw_image({record("VORL_2.INF")}), 2},
        {"later match in a sector wins", raw_image({record("VORL_2.INF;1") + record("VORL_1.INF;1")}), 1},
        {"first sector with a match ends the search",
         raw_image({record("X;1") + record("VORL_2.INF;1"), record("VORL_1.INF;1")}), 2},
        {"marker in the second sector", raw_image({record("X;1"), record("VORL_1.INF;1")}), 1},
        {"lower-case name", raw_image({record("vorl_1.inf;1")}), 0},
        {"name too short", raw_image({record("VORL_1.IN")}), 0},
        {"no descriptor", raw_image({record("VORL_1.INF;1")}, false), 0},
        {"record shorter than its header", raw_image({record("VORL_1.INF;1", 20)}), 0},
        {"record past the sector end",
         raw_image({std::string(2000, '\0').replace(0, 1, 1, char(0)) + record("VORL_1.INF;1")}), 0},
        {"name past the sector end", raw_image({near_end.replace(0, 1, 1, char(0)) + record(std::string(60, 'V'))}), 0},
        {"empty image", "", 0},
    };
    for (Case& c : cases) {
        write_file(tmp / "img.bin", c.image);
        EXPECT_EQ(disc_identify((tmp / "img.bin").c_str()), c.want) << c.what;
    }
    // A file that can't be opened gives 0, the same answer as an image without a marker.
    EXPECT_EQ(disc_identify((tmp / "none.bin").c_str()), 0);

    // Root extent claiming far more sectors than the image has: the read error ends it.
    std::string huge = raw_image({record("X;1")});
    // This is 2097151 sectors of 2048 bytes, the largest whole number of sectors that 32 bits can
    // express.
    const uint32_t len = 0xFFFFF800u;
    std::memcpy(&huge[16 * 2352 + 24 + 166], &len, 4);
    write_file(tmp / "img.bin", huge);
    EXPECT_EQ(disc_identify((tmp / "img.bin").c_str()), 0);
}

TEST(DiscIdentify, FixtureDiscs)
{
    TempDir tmp;
    struct Case {
        std::vector<std::string> options;
        int want;
    } cases[] = {
        {{"--disc", "1", "--name", "a"}, 1},
        {{"--disc", "2", "--name", "b"}, 2},
        {{"--disc", "1", "--mode", "1", "--name", "c"}, 1},
        {{"--disc", "0", "--name", "d"}, 0},
        {{"--disc", "2", "--fill", "/:80", "--name", "e"}, 2},
    };
    // All discs are made in one folder, so each row has its own --name to keep the images apart.
    for (const Case& c : cases)
        EXPECT_EQ(disc_identify(bin_of(make_disc(tmp.str(), c.options)).c_str()), c.want) << c.options[1];
}

} // namespace
