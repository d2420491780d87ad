// The virtual host's JTAG probe server, `zelsim jtag`: serves the text protocol
// of the JTAG register back-end on port 5555 for one card.
#pragma once

namespace sim {

// argv[0] is "jtag"; returns the exit status. Exposed so that a benchmark can run
// the server in a child process of its own.
int jtag_server_main(int argc, char** argv);

}  // namespace sim
