// The start-up's choice of the memory-card file.
#pragma once

// Gives slot 0 its card file: VORL_MEMCARD when set (empty: no card), else
// "memcard1.mcd" in the data folder.
void memcard_path_apply(void);
