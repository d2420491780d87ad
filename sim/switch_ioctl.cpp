#include "switch_ioctl.h"

#include <cerrno>

#include "host.h"

namespace sim {

int switch_ioctl(Host&, int, unsigned long, void*)
{
    // No switch model answers requests yet.
    errno = ENOTTY;
    return -1;
}

}  // namespace sim
