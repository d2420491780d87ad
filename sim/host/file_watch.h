// Host files whose reading has an effect on the machine (a driver's debugfs entry
// that resets a card when read). The platform seam tells the virtual host when the
// tools first read a file they opened through it; models that care register a watcher.
#pragma once

#include <string_view>

namespace sim {

class Host;

struct FileWatch {
    // Called when the tools first read from host_path ("/sys/...", as they name it).
    void (*read)(Host& host, std::string_view host_path);
};

struct FileWatchRegistrar {
    explicit FileWatchRegistrar(const FileWatch& watch);
};

void notify_file_read(Host& host, std::string_view host_path);

}  // namespace sim
