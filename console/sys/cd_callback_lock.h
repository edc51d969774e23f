// The CD callback mutex: the game's CD callbacks, its vertical-blank callback and its
// CD requests on the main thread all run under it, so none of them overlap.
#pragma once

// Recursive: game code may take it again from inside a callback on the same thread.
// Created exactly once, on first use, whichever thread gets there first.
void vorl_cd_lock_callbacks(void);
void vorl_cd_unlock_callbacks(void);
// Nonzero when the calling thread holds the mutex. A thread that holds it must not wait
// for the CD thread, which needs the mutex to run the callbacks that end the wait.
int vorl_cd_callbacks_held(void);
