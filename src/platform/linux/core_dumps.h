// Keeping the program's memory out of core dumps (Linux layer only).
#pragma once

namespace kesto::platform {

// No core dump of this process or of any process it starts: the hard and soft core size limits
// become 0, which every child inherits across fork and exec (the web view's processes among
// them), and this process is marked not dumpable, which also keeps a core handler that ignores
// the limit away. Call it first thing, before any thread exists. False when a step failed.
bool forbid_core_dumps();

}  // namespace kesto::platform
