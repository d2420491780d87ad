// Physical memory of a virtual host. On a machine a physical address means the same
// to every process and to a device doing DMA; here the platform seam hands out page
// frames from one table per host (DIR/frames), each naming the process and page it
// stands for, so a device model finds the buffer of the process that handed over the
// address, whichever process carries the register access (the tool through its
// window, or the JTAG console on its behalf).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace sim {

// Makes the empty frame table of a new host.
void create_frame_table(const std::string& host_dir);

// The physical address of a byte of this process's memory; throws ConfigError when the
// table cannot be used.
uint64_t phys_addr_of(const std::string& host_dir, const void* buffer);

// The process and its address behind a physical address; false for an address that
// is no frame the host handed out. n bytes from there must lie in the one frame.
bool phys_owner(const std::string& host_dir, uint64_t phys, size_t n, pid_t& pid, uint64_t& addr);

}  // namespace sim
