// The ordering-table dump of the screenshots (VORL_OT_DUMP).
#pragma once

#include <string>

// "[ot] buffer %d: ..." for the list that starts at first (null: empty): at most 200000
// tags walked, the command bytes counted, the first 400 packets described.
std::string ot_dump_table(int buffer, const void* first);
// The environments, then both 3D ordering tables of the game, on standard output.
void ot_dump(void);
