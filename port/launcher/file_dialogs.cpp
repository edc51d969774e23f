// File dialogs through zenity or kdialog: one path a line on standard output, exit status
// 0 for a choice and 1 for a cancel.
#include "port/launcher/file_dialogs.h"
#include "base/log.h"

#include "port/launcher/tool_run.h"
#include "base/env.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct DialogTool {
    std::string path; // empty: none installed
    bool kde = false;
};

// kdialog on a KDE desktop, zenity anywhere else, the other one when only that exists.
DialogTool dialog_tool()
{
    // The variable can hold several desktop names separated by colons, hence a substring search
    // and not a comparison.
    const char* desktop = env_text("XDG_CURRENT_DESKTOP");
    const bool on_kde = desktop && std::strstr(desktop, "KDE");
    const std::string zenity = tool_find("zenity");
    const std::string kdialog = tool_find("kdialog");
    // With neither program installed this falls through to the return below, whose empty zenity
    // path tells callers that there is no tool.
    if (!kdialog.empty() && (on_kde || zenity.empty()))
        return {kdialog, true};
    return {zenity, false};
}

std::string start_folder()
{
    const char* home = env_text("HOME");
    // An empty HOME counts as unset; both fall back to the current directory.
    return home && *home ? home : ".";
}

// Empty lines are dropped and a last line without a newline still counts: "/a\n\n/b" gives "/a"
// and "/b".
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Runs the dialog; its chosen lines, or the reason there are none.
DialogResult run_dialog(const std::vector<std::string>& argv, std::vector<std::string>* chosen)
{
    std::string out;
    const int status = tool_run(argv, &out, true);
    if (status == 1)
        return DialogResult::Cancelled;
    // Any other status is logged, since the user didn't cause it, but callers still see a plain
    // cancel.
    if (status != 0) {
        vorl_say(stderr, "[vorl] file dialog %s ended with status %d\n", argv[0].c_str(), status);
        return DialogResult::Cancelled;
    }
    *chosen = lines_of(out);
    // A success that printed no path is a cancel too, so Ok guarantees at least one entry in
    // *chosen.
    return chosen->empty() ? DialogResult::Cancelled : DialogResult::Ok;
}

// Puts blanks only between patterns: "*.bin" and "*.cue" become "*.bin *.cue".
std::string joined(const std::vector<std::string>& patterns)
{
    std::string text;
    for (const std::string& p : patterns)
        text += (text.empty() ? "" : " ") + p;
    return text;
}

} // namespace

bool dialogs_available() { return !dialog_tool().path.empty(); }

DialogResult dialog_open_files(const std::string& title, const std::vector<std::string>& patterns,
                               const std::string& description, std::vector<std::string>* paths)
{
    const DialogTool tool = dialog_tool();
    if (tool.path.empty())
        return DialogResult::Unavailable;
    std::vector<std::string> argv;
    // The two programs order the filter differently: kdialog takes "*.bin *.cue|Discs", zenity
    // "Discs | *.bin *.cue". Left to themselves, kdialog separates several paths with blanks and
    // zenity with '|', so both are told to use newlines, which lines_of() splits on. Arguments are
    // passed as a list, so the newline in the separator needs no quoting.
    if (tool.kde)
        argv = {tool.path,           "--title",          title,
                "--getopenfilename", start_folder(),     joined(patterns) + "|" + description,
                "--multiple",        "--separate-output"};
    else
        argv = {tool.path,        "--file-selection", "--multiple",
                "--separator=\n", "--title=" + title, "--file-filter=" + description + " | " + joined(patterns)};
    std::vector<std::string> chosen;
    const DialogResult result = run_dialog(argv, &chosen);
    // Paths already in the caller's list stay, and a cancel leaves it untouched.
    if (result == DialogResult::Ok)
        paths->insert(paths->end(), chosen.begin(), chosen.end());
    return result;
}

DialogResult dialog_select_folder(const std::string& title, std::string* folder)
{
    const DialogTool tool = dialog_tool();
    if (tool.path.empty())
        return DialogResult::Unavailable;
    std::vector<std::string> argv;
    if (tool.kde)
        argv = {tool.path, "--title", title, "--getexistingdirectory", start_folder()};
    else
        argv = {tool.path, "--file-selection", "--directory", "--title=" + title};
    std::vector<std::string> chosen;
    const DialogResult result = run_dialog(argv, &chosen);
    // front() is valid here because run_dialog() returns Ok only with a line present; otherwise
    // *folder keeps its old value.
    if (result == DialogResult::Ok)
        *folder = chosen.front();
    return result;
}
