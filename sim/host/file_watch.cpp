/*
 * Keeps one process-wide list of watchers, filled by static FileWatchRegistrar objects, and passes
 * each reported first read of a host file to every watcher in the order they registered.
 */
#include "host/file_watch.h"

#include <vector>

namespace sim {
namespace {
std::vector<const FileWatch*>& watches()
{
    // A function-local static, so registrars in other translation units can add to it during
    // static initialisation, whatever order those units are initialised in.
    static std::vector<const FileWatch*> v;
    return v;
}
}  // namespace

FileWatchRegistrar::FileWatchRegistrar(const FileWatch& watch) { watches().push_back(&watch); }

void notify_file_read(Host& host, std::string_view host_path)
{
    for (const FileWatch* w : watches())
        w->read(host, host_path);
}

}  // namespace sim
