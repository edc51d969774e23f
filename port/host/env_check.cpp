/*
 * Turns the text of environment variables into checked integers and words the messages for a bad
 * value or an unknown name. env_int_within looks a variable up, parses it with env_int_parse and
 * gives its caller a bare sentence; the env_*_line functions wrap the same sentences as whole
 * lines, with prefix and newline. The help text does double duty: it is handed out as it stands
 * and also parsed once into the list of known names, against which env_unknown_lines holds the
 * environment.
 */
#include "port/host/env_check.h"

#include "base/env.h"
#include "base/near_word.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// Writes *out only on success, so a default the caller put there survives a text that is refused.
bool env_int_parse(const char* text, int* out)
{
    if (text == nullptr)
        return false;
    // strtol sets errno on overflow but never clears it; an ERANGE left from earlier would refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    // Base 10 always: a leading zero is a number of days or frames, not octal.
    const long v = std::strtol(text, &end, 10);
    // end == text means that no digit was read, as for "" or "abc". The int bounds matter where
    // long is wider: 3000000000 then parses without ERANGE.
    if (end == text || errno == ERANGE || v < INT_MIN || v > INT_MAX)
        return false;
    // strtol skips blanks in front by itself, but not those behind. Whatever is left after them
    // spoils the value: "12abc" stops at 'a' and "0x2" at 'x'.
    while (*end == ' ' || *end == '\t')
        ++end;
    if (*end != '\0')
        return false;
    *out = int(v);
    return true;
}

namespace {

// Without prefix or newline, so that the text fits both a caller's why and a whole line. No
// argument may be null.
std::string unreadable_sentence(const char* name, const char* value, const char* accepted, const char* used)
{
    return std::string(name) + "=" + value + " isn't a number: it takes " + accepted + "; " + used;
}

std::string outside_sentence(const char* name, const char* value, const char* range, const char* used)
{
    return std::string(name) + "=" + value + " is outside " + range + "; " + used;
}

} // namespace

std::string env_unreadable_line(const char* name, const char* value, const char* accepted, const char* used)
{
    return "vorl: " + unreadable_sentence(name, value, accepted, used) + "\n";
}

std::string env_outside_line(const char* name, const char* value, const char* range, const char* used)
{
    return "vorl: " + outside_sentence(name, value, range, used) + "\n";
}

bool env_int_within(const char* name, int low, int high, const char* used, int* value, std::string& why)
{
    const char* text = env_text(name);
    if (text == nullptr)
        return true;
    // Parsed into a local first: a number can read well and still be out of range, and *value must
    // then stay as it was.
    int v = 0;
    // INT_MAX as the upper bound means no limit: 1 and INT_MAX give "1 or more", 0 and 8 give "0
    // to 8".
    const std::string range =
        std::to_string(low) + (high == INT_MAX ? std::string(" or more") : " to " + std::to_string(high));
    if (!env_int_parse(text, &v)) {
        why = unreadable_sentence(name, text, range.c_str(), used);
        return false;
    }
    if (v < low || v > high) {
        why = outside_sentence(name, text, range.c_str(), used);
        return false;
    }
    *value = v;
    return true;
}

namespace {

// As the README's list under "Log, screenshots and diagnostics" has them, line for line.
const char kVariablesHelp[] =
    "    VORL_DATA_DIR=folder         the data folder for this run (it must exist)\n"
    "    VORL_RENDER_SCALE=n          render scale for this run (0 Auto, 1 to 8)\n"
    "    VORL_SMOOTH=0|1              smooth motion off or on\n"
    "    VORL_DUMP_TEXTURES=1         save every texture the game draws (see Mods)\n"
    "    VORL_DISC=2                  start with disc 2 in the drive\n"
    "    VORL_DISC_SWAP_DELAY=n       frames before the other disc goes in when the game asks\n"
    "    VORL_MEMCARD=file            the memory card file of slot 1 (empty: no card)\n"
    "    VORL_SUBTITLE_PACK=folder    the text pack, in place of the settings' one\n"
    "    VORL_DUB_PACK=folder         the voice pack, in place of the settings' one\n"
    "    VORL_SPU_NOAUDIO=1           open no audio device\n"
    "    VORL_KEYS=list               key presses: FRAME:KEY[:HOLD],... (KEY an SDL key name,\n"
    "                                 HOLD in frames, 6 when left out)\n"
    "    VORL_SCREENSHOT=prefix       screenshots as PREFIX-FRAME.bmp; nothing without it\n"
    "    VORL_SCREENSHOT_FRAMES=list  frames to save, FRAME,FRAME,... (default 300)\n"
    "    VORL_SCREENSHOT_ON_LOG=text  also a screenshot at the end of each frame in which a mod's\n"
    "                                 script logged a line ending with text (vorl.log), so a\n"
    "                                 test's script takes it when what it checks is on screen\n"
    "    VORL_SCREENSHOT_INTERP=1     also the smooth-motion images between frames\n"
    "    VORL_VRAM_DUMP=1             with each screenshot, the video memory as PREFIX-FRAME-vram.tga\n"
    "    VORL_OT_DUMP=1               with each screenshot, the drawing lists in the log\n"
    "    VORL_EXIT_FRAME=n            end the run with exit code 0 at frame n\n"
    "    VORL_FRAME_LOG=1             every 60 frames: frame rate, vertical blanks, the XA\n"
    "                                 audio frames played so far in the run, the CD position,\n"
    "                                 the media playing and its subtitle\n"
    "    VORL_ANIM_LOG=1              the heroine's animation loads and picks\n"
    "    VORL_LOG_READS=1             every CD read\n"
    "    VORL_SITE_VBLANKS=n          vertical blanks per site-screen frame\n"
    "    VORL_HEAP_MAP=1              the game heap's blocks when it runs out\n"
    "    VORL_UNLOCK_ALL=1            every node open (the \"Open any node\" cheat)\n"
    "    VORL_SETUP_TAB=mods|unused   the launcher opens on that tab\n"
    "    VORL_SETUP_SCREENSHOT=file   the launcher saves its 90th frame there (BMP) and ends\n"
    "    VORL_MENU_TAB=name           the F1 menu opens on that tab the first time: settings,\n"
    "                                 controls, cheats or mods (another name is said on\n"
    "                                 standard error)\n"
    "    VORL_MENU_DEBUG=1            the F1 menu logs each move of the focus, tabs included\n";

// The names of the list, each at the start of a line after the indent.
const std::vector<std::string>& known_names()
{
    // Built on the first call and kept. Taking the names from the help text makes a variable
    // listed there known without a second table.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> found;
        const std::string help = kVariablesHelp;
        for (size_t at = 0; at < help.size();) {
            // Each line of the help text, the last included, must end in '\n': otherwise end is
            // npos, at wraps to 0 and the loop starts over forever.
            const size_t end = help.find('\n', at);
            const std::string line = help.substr(at, end - at);
            const size_t name = line.find_first_not_of(' ');
            // A continuation line must not begin with VORL_, or it would count as an entry. In "
            // VORL_DISC=2" name is 4 and '=' stands at 13, so 9 characters are taken: VORL_DISC.
            if (name != std::string::npos && line.compare(name, 5, "VORL_") == 0)
                found.push_back(line.substr(name, line.find('=') - name));
            at = end + 1;
        }
        return found;
    }();
    return names;
}

} // namespace

const char* env_variables_help() { return kVariablesHelp; }

bool env_variable_known(const std::string& name)
{
    const std::vector<std::string>& names = known_names();
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string env_unknown_lines(char* const* environment)
{
    std::string lines;
    // The array ends at a null pointer; a null array gives no lines.
    for (char* const* e = environment; e && *e; ++e) {
        const std::string entry = *e;
        if (entry.compare(0, 5, "VORL_") != 0)
            continue;
        // An entry without '=' is taken whole as the name, since find then gives npos.
        const std::string name = entry.substr(0, entry.find('='));
        if (env_variable_known(name))
            continue;
        // For VORL_DISK=2, a near word of VORL_DISC ends the line with "(did you mean
        // VORL_DISC?)"; with no near word it points to --help.
        const std::string near = near_word(name, known_names());
        lines += "vorl: " + entry + " is passed over: vorl reads no variable " + name +
            (near.empty() ? std::string(" (vorl --help lists those it reads)") : " (did you mean " + near + "?)") +
            "\n";
    }
    return lines;
}
