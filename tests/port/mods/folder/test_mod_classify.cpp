// Sorting a mod's files by their relative paths, one path at a time, then the pairs of
// files that replace the same thing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/mods/folder/mods_folder.h"

namespace {

// Checks how mod_classify sorts relative paths into the lists of a Mod, and the two name helpers
// beside it. The table test classifies one path at a time into a fresh Mod; kind_of then reduces
// the filled lists to a single Kind to compare with the expected one. Further tests pass several
// paths at once, since order, duplicate replacements and a main.lua lying too deep show only
// between files. Only path strings go in, so no test here needs files on disk.
enum class Kind { File, Lua, MainLua, Plugin, Texture, Data, Ignored, Quiet, Note };

struct Case {
    const char* path;
    Kind kind;
    const char* area = ""; // for File and Data
    // Stays -1 for files that aren't numbered archive entries, such as those of DISC, PROGRAM and
    // DATA.
    int entry = -1;
    // 0 is a usable file; 2 is one with an error, which message then explains.
    int status = 0;
    const char* message = "";
};

// Where a single path ended up in a mod scanned from it alone.
Kind kind_of(const Mod& m)
{
    // One path may land in at most one of these lists, or in none. data_files is left out of the
    // sum because a data file stands in files as well, and has_main_lua because main.lua is
    // already counted in lua_files.
    const size_t places = m.files.size() + m.lua_files.size() + m.plugin_files.size() + m.ignored.size() +
        m.notes.size() + size_t(m.texture_count);
    EXPECT_LE(places, 1u + m.data_files.size());
    if (!m.notes.empty())
        return Kind::Note;
    // Must come before the test of files: a data file is in both lists and would otherwise be
    // taken for a plain File.
    if (!m.data_files.empty())
        return Kind::Data;
    if (!m.files.empty())
        return Kind::File;
    // Must come before lua_files, which holds main.lua too.
    if (m.has_main_lua)
        return Kind::MainLua;
    if (!m.lua_files.empty())
        return Kind::Lua;
    if (!m.plugin_files.empty())
        return Kind::Plugin;
    if (m.texture_count)
        return Kind::Texture;
    if (!m.ignored.empty())
        return Kind::Ignored;
    // In no list at all: the path was passed over without telling the user, unlike Ignored.
    return Kind::Quiet;
}

TEST(ModClassify, EachPathByTheFirstRuleThatMatches)
{
    // Case matters in some rules and not in others: textures/ui/0123456789abcdef.PNG is a texture,
    // but plugins/fast.SO and Main.lua only get a note. In an archive folder the number is the
    // digits before the first '_' or '.', so 0012_title.png is entry 12 and 0.a.b.bin entry 0; six
    // digits are accepted (000638), seven are not.
    const Case cases[] = {
        // Lua files, anywhere; only main.lua itself at the top runs.
        {"main.lua", Kind::MainLua},
        {"src/tool.lua", Kind::Lua},
        {"lib/util.LUA", Kind::Lua},
        {"data/x.lua", Kind::Lua},
        {"sub/sub/main.lua", Kind::Lua},
        {"Main.lua", Kind::Note},
        {"MAIN.LUA", Kind::Note},
        {".lua", Kind::Ignored},
        // src is the mod author's own.
        {"src/notes.txt", Kind::Quiet},
        {"SRC/a/b.png", Kind::Quiet},
        // Movies and XA audio.
        {"movie/F001.STR", Kind::File, "DISC"},
        {"MOVIE2/f002.str", Kind::File, "DISC"},
        {"xa/VORL13.XA", Kind::File, "DISC"},
        {"movie/a.xa", Kind::Ignored},
        {"movie/sub/a.str", Kind::Ignored},
        {"movie/a.mp4", Kind::Ignored},
        // Program files: anything directly in program/.
        {"program/g_logo.png", Kind::File, "PROGRAM"},
        {"Program/g_title_tmd.tmd", Kind::File, "PROGRAM"},
        {"program/sub/g_logo.png", Kind::Ignored},
        // Textures, sub-folders included.
        {"textures/0123456789abcdef.png", Kind::Texture},
        {"textures/ui/0123456789abcdef.PNG", Kind::Texture},
        {"textures/a.jpg", Kind::Ignored},
        {"textures/readme.txt", Kind::Quiet},
        // Plugins: only *.so directly in plugins/ is loaded.
        {"plugins/fast.so", Kind::Plugin},
        {"plugins/fast.SO", Kind::Note},
        {"plugins/fast.dll", Kind::Note},
        {"plugins/fast.dylib", Kind::Note},
        {"plugins/old/fast.so", Kind::Note},
        {"plugins/fast.so.1", Kind::Ignored},
        {"plugins/notes.txt", Kind::Ignored},
        // Data files, any depth.
        {"data/nodes.json", Kind::Data, "DATA"},
        {"DATA/more/strings.json", Kind::Data, "DATA"},
        // Archive entries.
        {"BIN.BIN/0044.png", Kind::File, "BIN.BIN", 44, 2, "BIN.BIN has entries 0 to 43"},
        {"BIN.BIN/0043.png", Kind::File, "BIN.BIN", 43},
        {"bin.bin/7.PNG", Kind::File, "BIN.BIN", 7},
        {"SiteA.bin/0012_title.png", Kind::File, "SITEA.BIN", 12},
        {"sitea.bin/0790.tim", Kind::File, "SITEA.BIN", 790, 2, "SITEA.BIN has entries 0 to 789"},
        {"SITEB.BIN/557.TXT", Kind::File, "SITEB.BIN", 557},
        {"voice.bin/000638.wav", Kind::File, "VOICE.BIN", 638},
        {"VOPKS.BIN/58.bin", Kind::File, "VOPKS.BIN", 58},
        {"SND.BIN/4.bin", Kind::File, "SND.BIN", 4, 2, "SND.BIN has entries 0 to 3"},
        {"SND.BIN/0.a.b.bin", Kind::File, "SND.BIN", 0},
        {"VOICE.BIN/9999999.wav", Kind::Ignored},
        {"bin.bin/0007", Kind::Ignored},
        {"bin.bin/0007.jpg", Kind::Ignored},
        {"bin.bin/title.png", Kind::Ignored},
        {"bin.bin/sub/0007.png", Kind::Ignored},
        {"bin.bin/readme.md", Kind::Quiet},
        {"OTHER.BIN/0001.png", Kind::Ignored},
        // The top of the mod.
        {"0012_title.png", Kind::Ignored},
        {"notes.txt", Kind::Ignored},
        {"README.txt", Kind::Quiet},
        {"Preview.png", Kind::Quiet},
        {"LICENSE", Kind::Quiet},
        {"notes.md", Kind::Quiet},
        {".md", Kind::Ignored},
        {"mod.ini", Kind::Quiet},
        {"Thumbs.db", Kind::Quiet},
        {"sub/.DS_Store", Kind::Quiet},
        {"sub/desktop.ini", Kind::Quiet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Mod m;
        mod_classify({c.path}, m);
        EXPECT_EQ(kind_of(m), c.kind);
        if (c.kind == Kind::File || c.kind == Kind::Data) {
            // An assertion, as the next lines index the list. An entry out of range is still
            // listed: BIN.BIN/0044.png is kept with entry 44 and status 2 instead of going to
            // ignored.
            ASSERT_EQ(m.files.size(), 1u);
            // The path keeps the spelling it came with, while the area is in capitals:
            // SiteA.bin/0012_title.png has the area SITEA.BIN.
            EXPECT_EQ(m.files[0].path, c.path);
            EXPECT_EQ(m.files[0].area, c.area);
            EXPECT_EQ(m.files[0].entry, c.entry);
            EXPECT_EQ(m.files[0].status, c.status);
            EXPECT_EQ(m.files[0].message, c.message);
        }
        if (c.kind == Kind::Data) {
            ASSERT_EQ(m.data_files.size(), 1u);
            EXPECT_EQ(m.data_files[0], c.path);
        }
        if (c.kind == Kind::Note) {
            EXPECT_EQ(m.notes[0].path, c.path);
            // The wording differs with the cause, so only the part that the notes share is
            // compared.
            EXPECT_NE(m.notes[0].message.find("will not be loaded"), std::string::npos);
        }
    }
}

TEST(ModClassify, ListsStandInByteOrderWithEveryFileCounted)
{
    Mod m;
    // Given out of order on purpose. In byte order capitals come before small letters, so B.lua
    // precedes main.lua, and the bytes count as unsigned, so the name starting with \xC3 comes
    // after the ASCII ones.
    mod_classify({"textures/b.png", "z.lua", "B.lua", "main.lua", "textures/a.png", "plugins/b.so", "plugins/a.so",
                  "notes.txt", "a.txt", "\xC3\xA9.txt"},
                 m);
    EXPECT_EQ(m.lua_files, (std::vector<std::string> {"B.lua", "main.lua", "z.lua"}));
    EXPECT_EQ(m.plugin_files, (std::vector<std::string> {"plugins/a.so", "plugins/b.so"}));
    EXPECT_EQ(m.ignored, (std::vector<std::string> {"a.txt", "notes.txt", "\xC3\xA9.txt"}));
    // Textures are only counted; the other kinds here are listed by path.
    EXPECT_EQ(m.texture_count, 2);
    EXPECT_EQ(m.has_main_lua, 1);
}

TEST(ModClassify, FilesReplacingOneThingAreMarkedInPairs)
{
    const char* kDup = "two files replace this entry; keep one";
    struct PairCase {
        std::vector<std::string> paths;
        bool pair;
    };
    // Archive files clash when area and number agree, whatever the extension or zeros:
    // BIN.BIN/5.png and bin.bin/0005_new.tim are both entry 5. Movies clash by folder and name
    // regardless of case, so movie and movie2 stay apart. Program files clash by the name without
    // its extension, and there case counts. Data files of the same name in different folders don't
    // clash.
    const PairCase cases[] = {
        {{"BIN.BIN/0005.png", "BIN.BIN/0005.bin"}, true},      {{"BIN.BIN/5.png", "bin.bin/0005_new.tim"}, true},
        {{"BIN.BIN/0003.png", "SND.BIN/0003.png"}, false},     {{"movie/F001.STR", "MOVIE/f001.str"}, true},
        {{"movie/F001.STR", "movie2/F001.STR"}, false},        {{"program/g_logo.png", "program/g_logo.tim"}, true},
        {{"program/g_logo.png", "program/G_LOGO.tim"}, false}, {{"data/nodes.json", "data/sub/nodes.json"}, false},
    };
    for (const PairCase& c : cases) {
        SCOPED_TRACE(c.paths[0] + " / " + c.paths[1]);
        Mod m;
        mod_classify(c.paths, m);
        ASSERT_EQ(m.files.size(), 2u);
        for (const ModFile& f : m.files) {
            // Both files of a pair are marked, not just the second, since the mod's author has to
            // choose which one to keep.
            EXPECT_EQ(f.status, c.pair ? 2 : 0);
            EXPECT_EQ(f.message, c.pair ? kDup : "");
        }
    }

    // The pair's message replaces a range error; a third, unrelated file keeps its own.
    Mod m;
    // 44 is past the last entry, 43, so each of the first two files would have a range error on
    // its own.
    mod_classify({"BIN.BIN/0044.png", "BIN.BIN/44.bin", "BIN.BIN/0001.png"}, m);
    ASSERT_EQ(m.files.size(), 3u);
    // The files are listed in path order, not in the order given, so the unrelated file passed
    // last comes first.
    EXPECT_EQ(m.files[0].path, "BIN.BIN/0001.png");
    EXPECT_EQ(m.files[0].status, 0);
    EXPECT_EQ(m.files[1].message, kDup);
    EXPECT_EQ(m.files[2].message, kDup);
}

// A mod unpacked into a folder of its own inside its folder: its main.lua, one folder
// down, gets a note saying to move that folder's contents up; beside a main.lua it doesn't.
TEST(ModClassify, MainLuaOneFolderTooDeep)
{
    Mod nested;
    mod_classify({"x/mod.ini", "x/main.lua", "x/lib/util.lua"}, nested);
    // One note for the whole folder, although three files lie too deep.
    ASSERT_EQ(nested.notes.size(), 1u);
    EXPECT_EQ(nested.notes[0].path, "x/main.lua");
    EXPECT_EQ(nested.notes[0].message,
              "the mod lies one folder too deep: move what is in x/ up into the mod's own folder, so that main.lua "
              "runs");
    // The note doesn't take x/main.lua off the list of Lua files.
    EXPECT_EQ(nested.lua_files, (std::vector<std::string> {"x/lib/util.lua", "x/main.lua"}));
    Mod whole;
    // With a main.lua at the top the mod is in the right place, and one in tools/ is just another
    // Lua file.
    mod_classify({"main.lua", "tools/main.lua"}, whole);
    EXPECT_TRUE(whole.notes.empty());
}

// Ignored files are offered the name they were likely meant to have.
TEST(ModClassify, NearNamesOfIgnoredFiles)
{
    const struct {
        const char* path;
        // Empty when there is nothing to suggest. Otherwise only the wrong part is replaced and
        // the rest of the path kept: sitea/0631.png becomes SITEA.BIN/0631.png, with the folder in
        // its proper spelling. For files at the top, a surplus .txt is dropped in any case, but
        // main.luax gets no suggestion.
        const char* meant;
    } cases[] = {
        {"texture/0123456789abcdef.png", "textures/0123456789abcdef.png"},
        {"Texturs/a.png", "textures/a.png"},
        {"SITEA/0631.png", "SITEA.BIN/0631.png"},
        {"sitea/0631.png", "SITEA.BIN/0631.png"},
        {"SITEA.BN/0631.png", "SITEA.BIN/0631.png"},
        {"plugin/fast.so", "plugins/fast.so"},
        {"programs/x.bin", "program/x.bin"},
        {"main.lua.txt", "main.lua"},
        {"Main.Lua.TXT", "main.lua"},
        {"mod.ini.txt", "mod.ini"},
        // Nothing near, or the name already right.
        {"notes.txt", ""},
        {"main.luax", ""},
        {"docs/a.txt", ""},
        {"textures/a.jpg", ""},
        {"SITEA.BIN/title.png", ""},
        {"xa/a.wav", ""},
        {"movie2/a.avi", ""},
        {"ab/c.png", ""},
        // Three letters from "data", two from "xa": too far for a short name.
        {"dots/x.png", ""},
        {"xtra/a.wav", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(mod_near_name(c.path), c.meant) << c.path;
}

TEST(ModClassify, QuietList)
{
    // Case is ignored throughout. LICENSE-art shows that more may follow the word license, and
    // a.md that any name with this extension is quiet.
    for (const char* quiet : {"mod.ini", "MOD.INI", ".DS_Store", "thumbs.db", "Desktop.ini", "readme", "ReadMe.txt",
                              "license.txt", "LICENSE-art", "preview.jpg", "a.md", "CHANGES.MD"})
        EXPECT_TRUE(mod_file_ignored(quiet)) << quiet;
    // The near misses: .md has no name before its extension, my_readme.txt doesn't start with the
    // word, mod.ini.bak isn't the whole name mod.ini, and .mdx is a different extension. An empty
    // name isn't quiet either.
    for (const char* kept : {".md", "notes.txt", "my_readme.txt", "mod.ini.bak", "x.mdx", ""})
        EXPECT_FALSE(mod_file_ignored(kept)) << kept;
}

} // namespace
