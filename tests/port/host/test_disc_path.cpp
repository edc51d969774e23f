/*
 * Checks how disc_path_resolve turns a chosen file into the path of a disc image. An image name
 * passes through as given, a cue sheet is opened for the image it lists, and the rest gives -1
 * with a message. The two table tests go through resolve(), which supplies roomy buffers; the last
 * two call the function directly to vary the buffers. The images themselves are never created, so
 * success says nothing about their existence.
 */
#include "port/host/disc_import.h"

#include "host_test_util.h"

using namespace host_test;

namespace {

struct Resolved {
    int result;
    std::string path;
    std::string message;
};

Resolved resolve(const std::string& chosen)
{
    // Filled beforehand so that a success that writes no path shows up as a mismatch in the
    // tables.
    char out[1024] = "unchanged";
    char msg[256] = "";
    const int r = disc_path_resolve(chosen.c_str(), out, sizeof out, msg, sizeof msg);
    return {r, r == 0 ? out : "", msg};
}

TEST(DiscPathResolve, ExtensionTable)
{
    const std::string choose = "Choose the disc's .cue (or .bin) file";
    // Extensions match in either case and need their dot: ".bin" passes, "bin" doesn't. The
    // missing .cue fails on opening, a step the .bin rows never reach.
    struct Case {
        std::string path;
        int result;
        std::string image_or_message;
    } cases[] = {
        {"/d/disc.bin", 0, "/d/disc.bin"},
        {"/d/disc.BIN", 0, "/d/disc.BIN"},
        {"disc.img", 0, "disc.img"},
        {"/d/disc.Img", 0, "/d/disc.Img"},
        {"/d/disc.iso", -1, choose},
        {"/d/disc.bin2", -1, choose},
        {".bin", 0, ".bin"},
        {"bin", -1, choose},
        {"", -1, choose},
        {"/d/disc.chd", -1, "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {"/d/DISC.CHD", -1, "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {"/nonexistent/disc.cue", -1, "Can't open the .cue file"},
    };
    for (const Case& c : cases) {
        const Resolved r = resolve(c.path);
        EXPECT_EQ(r.result, c.result) << c.path;
        EXPECT_EQ(c.result == 0 ? r.path : r.message, c.image_or_message) << c.path;
    }
}

TEST(DiscPathResolve, CueSheets)
{
    TempDir tmp;
    // The first usable FILE line wins. In quote.cue the unclosed name is passed over for y.bin; in
    // lower.cue neither line counts.
    struct Case {
        std::string sheet_name;
        std::string text;
        int result;
        std::string image_or_message;
    } cases[] = {
        {"a.cue", "FILE \"Quorvane (Disc 1) [v1.0].bin\" BINARY\n  TRACK 01 MODE2/2352\n", 0,
         tmp.dir() + "Quorvane (Disc 1) [v1.0].bin"},
        {"B.CUE", "REM x\r\nFILE \"b.bin\" BINARY\r\n", 0, tmp.dir() + "b.bin"},
        {"first.cue", "FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n", 0, tmp.dir() + "one.bin"},
        {"quote.cue", "FILE \"x.bin BINARY\nFILE \"y.bin\" BINARY\n", 0, tmp.dir() + "y.bin"},
        {"lower.cue", "file \"x.bin\" BINARY\n  FILE \"z.bin\"\n", -1, "The .cue file lists no track"},
        {"empty.cue", "", -1, "The .cue file lists no track"},
    };
    for (const Case& c : cases) {
        write_file(tmp / c.sheet_name, c.text);
        const Resolved r = resolve(tmp / c.sheet_name);
        EXPECT_EQ(r.result, c.result) << c.sheet_name;
        EXPECT_EQ(c.result == 0 ? r.path : r.message, c.image_or_message) << c.sheet_name;
    }
}

TEST(DiscPathResolve, SheetWithoutFolderAndMessageBufferRules)
{
    TempDir tmp;
    write_file(tmp / "here.cue", "FILE \"here.bin\" BINARY\n");
    const std::string cwd = fs::current_path();
    fs::current_path(tmp.path());
    char out[64];
    EXPECT_EQ(disc_path_resolve("here.cue", out, sizeof out, nullptr, 0), 0);
    EXPECT_STREQ(out, "here.bin");
    EXPECT_EQ(disc_path_resolve("x.iso", out, sizeof out, nullptr, 0), -1);
    // With size 0 even a real buffer must stay untouched.
    char msg[8] = "keep";
    EXPECT_EQ(disc_path_resolve("x.iso", out, sizeof out, msg, 0), -1);
    EXPECT_STREQ(msg, "keep");
    // The EXPECTs above carry on after a failure, so the working directory is put back for later
    // tests.
    fs::current_path(cwd);
}

TEST(DiscPathResolve, ImagePathThatDoesNotFitIsRefused)
{
    TempDir tmp;
    // The name alone is 204 characters, too long for out[128]; the result must be empty, not cut.
    write_file(tmp / "long.cue", "FILE \"" + std::string(200, 'n') + ".bin\" BINARY\n");
    char out[128];
    char msg[256];
    EXPECT_EQ(disc_path_resolve((tmp / "long.cue").c_str(), out, sizeof out, msg, sizeof msg), -1);
    EXPECT_STREQ(out, "");
    const std::string long_bin = "/" + std::string(200, 'b') + ".bin";
    EXPECT_EQ(disc_path_resolve(long_bin.c_str(), out, sizeof out, msg, sizeof msg), -1);
}

} // namespace
