// A gate at the log's one sink (base/log.h): asked of every line, as shown, before it is
// written. It runs under the log's lock, on the thread that logs, so it must never log
// itself: a line it wants said instead (once, when it starts dropping) it puts in
// `notice`, which the sink writes to standard output and the file ungated.
#pragma once

#include <string>
#include <string_view>

// Returns false to drop the line.
using LogGate = bool (*)(std::string_view shown, std::string& notice);
// nullptr lets every line pass.
void vorl_log_set_gate(LogGate gate);
