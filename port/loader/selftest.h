#pragma once

// The --selftest mode: loads the game program from the imported disc 1 image and checks
// that it sits where the game expects it. Returns the process exit code.
int selftest_run();
