/*
 * Tests disc_path_resolve, which turns a chosen path into the path of a disc image or a message
 * that says why it can't. The extension decides the route: .bin and .img paths come back as given,
 * a .cue is read and the image it names is looked up in the sheet's own folder, and the rest are
 * refused. The tables go through resolve(); the last two tests call the function directly, to
 * control the working folder and the buffer size.
 */
#include "port/discs/disc_import.h"

#include "tests/port/host/host_test_util.h"

using namespace host_test;

namespace {

struct Resolved {
    int result;
    std::string path;
    std::string message;
};

Resolved resolve(const std::string& chosen)
{
    // Filled beforehand, so that a success which wrote no path would show up as "unchanged" in the
    // comparison.
    char out[1024] = "unchanged";
    std::string why;
    const int r = disc_path_resolve(chosen.c_str(), out, sizeof out, why) ? 0 : -1;
    return {r, r == 0 ? out : "", why};
}

TEST(DiscPathResolve, ExtensionTable)
{
    const std::string choose = "Choose the disc's .cue (or .bin) file";
    // The accepted images need not exist: a path is judged by its ending, in either case. So
    // ".bin" passes with nothing before the dot, while "bin" has no dot and gets the general
    // message. A .cue has to be opened, hence the other message for a missing one.
    struct Case {
        std::string path;
        int result;
        std::string image_or_message;
    } cases[] = {
        {"/d/disc.bin", 0, "/d/disc.bin"},
        {"/d/disc.BIN", 0, "/d/disc.BIN"},
        {"disc.img", 0, "disc.img"},
        {"/d/disc.Img", 0, "/d/disc.Img"},
        {"/d/disc.iso", -1,
         "An ISO image holds only 2048 bytes of each sector, without the movies' and voices' raw sectors. Dump "
         "the disc again in Redump format (BIN/CUE)."},
        {"/d/disc.txt", -1, choose},
        {"/d/disc.bin2", -1, choose},
        {".bin", 0, ".bin"},
        {"bin", -1, choose},
        {"", -1, choose},
        {"/d/disc.chd", -1, "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {"/d/DISC.CHD", -1, "CHD images aren't supported yet; convert with: chdman extractcd -i disc.chd -o disc.cue"},
        {"/nonexistent/disc.cue", -1, "Can't open the .cue file: no such file"},
        {"/dev/null.cue", -1, "Can't open the .cue file: no such file"},
    };
    for (const Case& c : cases) {
        const Resolved r = resolve(c.path);
        EXPECT_EQ(r.result, c.result) << c.path;
        EXPECT_EQ(c.result == 0 ? r.path : r.message, c.image_or_message) << c.path;
    }
}

// Cue sheets as rips made elsewhere write them: keywords in any case, indented lines, a
// byte-order mark, names with and without quotes, names in another case than the file.
TEST(DiscPathResolve, CueSheets)
{
    TempDir tmp;
    // Twin.bin and TWIN.bin differ only in case, so a sheet naming twin.BIN fits both and equals
    // neither; the lookup refuses it rather than pick one. The file system must tell case apart
    // for this.
    for (const char* image : {"Quorvane (Disc 1) [v1.0].bin", "b.bin", "one.bin", "y.bin", "disc1.bin", "x.bin",
                              "Twin.bin", "TWIN.bin"})
        write_file(tmp / image, "");
    // Names are appended below without a separator, so this has to end in a slash.
    const std::string folder = tmp.dir();
    // In quote.cue the first FILE line never closes its quote, so it is passed over and the next
    // one counts. In keyword.cue neither FILENAME nor a FILE without a name is taken for a track.
    struct Case {
        std::string sheet_name;
        std::string text;
        int result;
        std::string image_or_message;
    } cases[] = {
        {"a.cue", "FILE \"Quorvane (Disc 1) [v1.0].bin\" BINARY\n  TRACK 01 MODE2/2352\n", 0,
         folder + "Quorvane (Disc 1) [v1.0].bin"},
        {"B.CUE", "REM x\r\nFILE \"b.bin\" BINARY\r\n", 0, folder + "b.bin"},
        {"first.cue", "FILE \"one.bin\" BINARY\nFILE \"two.bin\" BINARY\n", 0, folder + "one.bin"},
        {"quote.cue", "FILE \"x.bin BINARY\nFILE \"y.bin\" BINARY\n", 0, folder + "y.bin"},
        {"unquoted.cue", "FILE disc1.bin BINARY\n  TRACK 01 MODE2/2352\n", 0, folder + "disc1.bin"},
        {"unquoted-crlf.cue", "FILE disc1.bin\r\n", 0, folder + "disc1.bin"},
        {"bom.cue", "\xEF\xBB\xBF" "FILE \"disc1.bin\" BINARY\n", 0, folder + "disc1.bin"},
        {"lower.cue", "file \"x.bin\" binary\n  track 01 mode2/2352\n", 0, folder + "x.bin"},
        {"indented.cue", "REM GENRE \"Game\"\n  FILE \"x.bin\" BINARY\n", 0, folder + "x.bin"},
        {"tabs.cue", "\tFile\tx.bin\tBINARY\n", 0, folder + "x.bin"},
        {"case.cue", "FILE \"DISC1.BIN\" BINARY\n", 0, folder + "disc1.bin"},
        // A NUL ends its line: what follows it on the line is no part of the name.
        {"nul.cue", std::string("FILE \"x.bin\"\0\"y.bin\"\n", 21), 0, folder + "x.bin"},
        {"gone.cue", "FILE \"gone.bin\" BINARY\n", -1,
         "The .cue file names gone.bin, which isn't in its folder " + folder},
        {"twins.cue", "FILE \"twin.BIN\" BINARY\n", -1,
         "The .cue file names twin.BIN, which isn't in its folder " + folder},
        // Sheets made elsewhere name where the image lay there; the one beside the sheet is meant.
        {"windows.cue", "FILE \"C:\\Rips\\disc1.bin\" BINARY\n", 0, folder + "disc1.bin"},
        {"windows-case.cue", "FILE \"D:\\RIPS\\B.BIN\" BINARY\n", 0, folder + "b.bin"},
        {"foreign.cue", "FILE \"/home/me/rips/one.bin\" BINARY\n", 0, folder + "one.bin"},
        {"windows-gone.cue", "FILE \"C:\\Rips\\gone.bin\" BINARY\n", -1,
         "The .cue file names C:\\Rips\\gone.bin, which isn't in its folder " + folder},
        {"trailing.cue", "FILE \"C:\\Rips\\\" BINARY\n", -1,
         "The .cue file names C:\\Rips\\, which isn't in its folder " + folder},
        {"keyword.cue", "FILENAME \"x.bin\"\nFILE\n", -1, "The .cue file lists no track"},
        {"empty.cue", "", -1, "The .cue file lists no track"},
    };
    for (const Case& c : cases) {
        write_file(tmp / c.sheet_name, c.text);
        const Resolved r = resolve(tmp / c.sheet_name);
        EXPECT_EQ(r.result, c.result) << c.sheet_name;
        EXPECT_EQ(c.result == 0 ? r.path : r.message, c.image_or_message) << c.sheet_name;
    }
}

TEST(DiscPathResolve, SheetWithoutFolder)
{
    TempDir tmp;
    write_file(tmp / "here.cue", "FILE \"here.bin\" BINARY\n");
    write_file(tmp / "here.bin", "");
    // The working folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECTs, which carry on after a failure and so still reach that line.
    const std::string cwd = fs::current_path();
    fs::current_path(tmp.path());
    char out[64];
    std::string why;
    EXPECT_TRUE(disc_path_resolve("here.cue", out, sizeof out, why));
    // The sheet was given without a folder, so the image comes back without one too, relative to
    // the same working folder.
    EXPECT_STREQ(out, "here.bin");
    EXPECT_EQ(why, "");
    fs::current_path(cwd);
}

TEST(DiscPathResolve, ImagePathThatDoesNotFitIsRefused)
{
    TempDir tmp;
    // The name alone has 204 characters, more than the 128 of the buffer. No such image exists,
    // yet the length is what gets reported.
    write_file(tmp / "long.cue", "FILE \"" + std::string(200, 'n') + ".bin\" BINARY\n");
    char out[128];
    std::string why;
    EXPECT_FALSE(disc_path_resolve((tmp / "long.cue").c_str(), out, sizeof out, why));
    EXPECT_STREQ(out, "");
    EXPECT_EQ(why, "The image path in the .cue file is too long");
    const std::string long_bin = "/" + std::string(200, 'b') + ".bin";
    EXPECT_FALSE(disc_path_resolve(long_bin.c_str(), out, sizeof out, why));
    EXPECT_EQ(why, "The disc image's path is too long");
}

} // namespace
