// Helpers for tests: a fresh virtual host per test, running the real programs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testsupport {

struct RunResult {
    int status = -1;      // exit status (0..255), or 128+signal
    std::string out;      // standard output
    std::string err;      // standard error
};

// Value that removes a variable from the child's environment.
inline const std::string UNSET = "\x01unset";

// Runs argv[0] with extra environment; input is fed to standard input.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env = {},
              const std::string& input = "");

// "[ERROR]: func(),123: " -> "[ERROR]: func(),N: " (likewise DEBUG), so expected
// output does not depend on source line numbers.
std::string mask_lines(const std::string& text);

// The lines of a text, without their line ends; text after the last line end is dropped.
std::vector<std::string> split_lines(const std::string& text);

// What a zeltune run printed after its access-mode banner, line numbers masked.
std::string command_output(const RunResult& r);

// A number from a report: the first integer after "<label>: ", or -1 when none.
int report_value(const std::string& report, const std::string& label);

// A virtual-host configuration of one card with that device ID and extra card keys
// (JSON members, without braces).
std::string one_card(const std::string& device_id, const std::string& extra = "");

// A temporary directory removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// A virtual host built by `zelsim create` from a JSON configuration. At the end of
// the test the misuse logs of its cards and QRB switches must be empty (any entry
// fails the test), unless the test provokes misuse on purpose and says so with
// allow_misuse().
class VirtualHost {
public:
    explicit VirtualHost(const std::string& config_json = "{}");
    ~VirtualHost();
    VirtualHost(const VirtualHost&) = delete;
    VirtualHost& operator=(const VirtualHost&) = delete;
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

    uint32_t peek(const std::string& card, uint32_t addr) const;
    void poke(const std::string& card, uint32_t addr, uint32_t value) const;

    // Runs a program on this virtual host (LIBTUNE_SIM set; debug and JTAG
    // variables removed unless given).
    RunResult run(const std::vector<std::string>& argv,
                  std::map<std::string, std::string> env = {}, const std::string& input = "") const;
    // The same with `cwd` as the working directory.
    RunResult run_in(const std::string& cwd, const std::vector<std::string>& argv,
                     std::map<std::string, std::string> env = {}, const std::string& input = "") const;
    RunResult zeltune(const std::vector<std::string>& args,
                      std::map<std::string, std::string> env = {}) const;

    // For tests that call the library in this process: points LIBTUNE_SIM here
    // and makes the next platform use choose again.
    void use_in_process() const;

    // What `zelsim log` prints for every card, each card's lines after a
    // "card N:" line, then for every switch after a "switch N:" line; empty when
    // nothing logged anything.
    std::string misuse_log() const;
    void allow_misuse() { misuse_allowed_ = true; }

private:
    TempDir tmp_;
    std::string dir_;
    bool misuse_allowed_ = false;
};

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& data);

}  // namespace testsupport
