#pragma once

// The program's entry: the first argument selects a command-line mode, otherwise the
// normal start runs. Returns the process exit code.
int vorl_main(int argc, char** argv);

// The --import progress rule: the percentage to print for a job's progress when its tens
// differ from those of the last printed one (-1 before the first line, whose tens count
// as 0), else -1.
int import_progress_to_print(float progress, int last_printed);
