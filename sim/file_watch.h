// Host files whose opening has an effect on the machine (a driver's debugfs entry
// that resets a card when read). The platform seam tells the virtual host about
// every file the tools open through it; models that care register a watcher.
#pragma once

#include <string_view>

namespace sim {

class Host;

struct FileWatch {
    // Called after host_path ("/sys/...", as the tools name it) was opened with mode.
    void (*opened)(Host& host, std::string_view host_path, const char* mode);
};

struct FileWatchRegistrar {
    explicit FileWatchRegistrar(const FileWatch& watch);
};

void notify_file_opened(Host& host, std::string_view host_path, const char* mode);

}  // namespace sim
