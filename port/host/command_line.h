#pragma once

#include <string>

// What the command line asks for, checked before anything opens: a wrong command line
// never starts the launcher or a window.
enum class CommandKind {
    Run,     // a mode (or the normal start) with the arguments it takes
    Help,    // --help or -h
    Version, // --version
    Wrong,   // unknown option, missing or extra argument: error holds the reason
};

struct CommandCheck {
    CommandKind kind = CommandKind::Run;
    std::string error; // one line without the program's prefix, set for Wrong
};

CommandCheck command_check(int argc, char** argv);

// The command table, as the README prints it, under a "usage:" line.
const char* command_usage();

// What --help prints: the command table, where the data folder is, and the VORL_
// variables the program reads.
std::string command_help();

// The program's version, "vorl <major>.<minor>.<patch>".
const char* command_version();
