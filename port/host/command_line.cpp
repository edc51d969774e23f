/*
 * Checks the program's arguments before anything is started and supplies the texts for usage, help
 * and version. A table gives each mode's name and argument limits; command_check compares the
 * first argument with it and returns a verdict, with a finished sentence when something is wrong.
 * Nothing is printed or run here, so acting on the verdict is up to the caller. Misspelt options
 * are compared with the same table to suggest a near one.
 */
#include "port/host/command_line.h"

#include "port/host/env_check.h"

#include "base/near_word.h"

#include <cstring>
#include <vector>

namespace {

struct ModeArgs {
    const char* name;
    int min_args; // after the mode itself
    int max_args; // -1: any number
    // Completes the error sentences after "needs" or "takes". It stays empty for modes without
    // arguments, whose message is worded by takes_none instead.
    const char* needs;
};

// A new mode needs a row here to be accepted, and its own line in kUsage, which isn't derived from
// this table.
const ModeArgs kModes[] = {
    {"--play", 0, 0, ""},
    {"--import", 1, -1, "FILE..."},
    {"--selftest", 0, 0, ""},
    {"--check-mods", 0, 0, ""},
    {"--export-originals", 0, 1, "[FOLDER]"},
    {"--make-subtitle-pack", 1, 2, "NAME [LABEL]"},
};

const char kUsage[] = "usage:\n"
                      "    vorl                     the setup launcher, then the game\n"
                      "    vorl --play              start the game without the launcher\n"
                      "    vorl --import FILE...    import disc images (.cue, .bin, .img)\n"
                      "    vorl --selftest          load the game program from disc 1 and check it\n"
                      "    vorl --check-mods        report the mods and their files\n"
                      "    vorl --export-originals [FOLDER]          the discs' files as moddable files\n"
                      "    vorl --make-subtitle-pack NAME [LABEL]    a subtitle template kit in lang/NAME\n"
                      "    vorl --help              this text\n"
                      "    vorl --version           the program's version\n";

CommandCheck wrong(std::string error) { return {CommandKind::Wrong, std::move(error)}; }

// The option a slip of the hand away from `given`, as ": did you mean OPTION?", or nothing.
std::string meant_option(const char* given)
{
    // --help and --version are added by hand because command_check handles them before it consults
    // the table.
    std::vector<std::string> options = {"--help", "--version"};
    for (const ModeArgs& m : kModes)
        options.push_back(m.name);
    const std::string near = near_word(given, options);
    return near.empty() ? std::string() : ": did you mean " + near + "?";
}

} // namespace

// A default CommandCheck means the arguments are acceptable, both for no arguments and for a valid
// mode. Only the number of arguments is checked, not whether a file or folder exists.
CommandCheck command_check(int argc, char** argv)
{
    if (argc < 2)
        return {};
    const char* mode = argv[1];
    const int extra = argc - 2;
    // Reads argv[2], so it may be called only when at least one extra argument was given.
    const auto takes_none = [&] { return wrong(std::string(mode) + " takes no arguments ('" + argv[2] + "' given)"); };
    if (std::strcmp(mode, "--help") == 0 || std::strcmp(mode, "-h") == 0)
        return extra == 0 ? CommandCheck {CommandKind::Help, {}} : takes_none();
    if (std::strcmp(mode, "--version") == 0)
        return extra == 0 ? CommandCheck {CommandKind::Version, {}} : takes_none();
    for (const ModeArgs& m : kModes) {
        if (std::strcmp(mode, m.name) != 0)
            continue;
        if (extra < m.min_args)
            return wrong(std::string(m.name) + " needs " + m.needs);
        if (m.max_args >= 0 && extra > m.max_args) {
            // The first argument over the limit. For --make-subtitle-pack with three arguments
            // this is argv[4], the third one.
            const std::string first = argv[2 + m.max_args];
            if (m.max_args == 0)
                return takes_none();
            return wrong(std::string(m.name) + " takes " + m.needs + " ('" + first + "' is one too many)");
        }
        return {};
    }
    // A leading dash shows that an option was meant. Other words get a hint about the dashes as
    // well, because a mode typed without them ends up here.
    if (mode[0] == '-')
        return wrong(std::string("unknown option '") + mode + "'" + meant_option(mode));
    return wrong(std::string("unknown command '") + mode + "' (options start with --" + meant_option(mode) + ")");
}

const char* command_usage() { return kUsage; }

// Put together on each call, because the list of variables comes from env_variables_help and so
// needn't be repeated here.
std::string command_help()
{
    return std::string(kUsage) +
        "\n"
        "The data folder holds settings.ini, the imported discs, memory cards, mods and packs:\n"
        "    ~/.local/share/VorlNative/vorl-native/ (VORL_DATA_DIR names another for one run)\n"
        "\n"
        "Variables that steer one run:\n" +
        env_variables_help();
}

// Joined by the compiler, so VORL_VERSION must be a string literal.
const char* command_version() { return "vorl " VORL_VERSION; }
