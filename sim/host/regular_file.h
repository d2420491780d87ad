// Opening a virtual host's own files (its sim.json, register stores, flash files and
// a configured flash image) only when they are regular files: a FIFO, a device or a
// directory put in their place would block the opening process or feed it endless
// data, so it is refused without waiting on it.
#pragma once

#include <string>

namespace sim {

// open(2) of path with flags (O_CLOEXEC added); throws ConfigError
// ("cannot open PATH: ..." or "PATH is not a regular file") instead of returning -1.
int open_regular_file(const std::string& path, int flags, unsigned mode = 0644);

// The whole of a regular file; throws ConfigError as above or when it cannot be read.
std::string read_regular_file(const std::string& path);

}  // namespace sim
