// The zkd driver of the virtual host: ioctl requests on its /dev/zkd, answered by
// the switch models.
#pragma once

namespace sim {
class Host;
// Returns what ioctl would: 0, or -1 with errno set.
int switch_ioctl(Host& host, int fd, unsigned long request, void* arg);
}  // namespace sim
