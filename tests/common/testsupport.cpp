/*
 * Carries out the helpers declared in testsupport.h. run() forks and execs a program with a pipe
 * on each of its three standard streams, applies environment changes in the child only, drains
 * both output pipes until they close and then reaps the child. VirtualHost builds its host
 * directory inside a TempDir with `zelsim create`, and every later peek, poke or program run goes
 * through run() with LIBTUNE_SIM pointing there. When a host is destroyed it runs `zelsim log` for
 * each card and switch directory and fails the current test if anything was logged, unless misuse
 * was allowed.
 */
#include "testsupport.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "platform/platform.h"

namespace testsupport {

// Both output pipes are read together with poll, so a child that fills stderr while stdout is
// being waited on cannot stall the two processes.
RunResult run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& input)
{
    int out_pipe[2], err_pipe[2], in_pipe[2];
    if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe))
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // After the pipe ends are copied onto descriptors 0, 1 and 2, all six originals are
        // closed, so the only write ends of the output pipes left open are the child's own stdout
        // and stderr.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]})
            close(fd);
        // These changes happen only in the child, so the test process's own environment stays as
        // it was; the UNSET value removes a variable instead of setting it.
        for (const auto& [k, v] : env) {
            if (v == UNSET)
                unsetenv(k.c_str());
            else
                setenv(k.c_str(), v.c_str(), 1);
        }
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a path; if exec fails, the child exits
        // with 127 and that becomes the reported status.
        execv(args[0], args.data());
        _exit(127);
    }
    // Unless the parent closes its copies of the write ends, the reads below never see end of
    // file.
    close(out_pipe[1]);
    close(err_pipe[1]);
    close(in_pipe[0]);
    if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) {
        // The program may not read its input; that is its business.
    }
    // Closing the write end gives the child end of input after the given text, or at once when
    // input is empty.
    close(in_pipe[1]);
    RunResult r;
    pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buf[65536];
    // Each stream is read until read returns 0 or an error, then closed and set to -1, which poll
    // ignores; the loop ends when both are closed.
    while (open_count > 0) {
        if (poll(fds, 2, -1) < 0)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            } else {
                (i == 0 ? r.out : r.err).append(buf, size_t(n));
            }
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A normal exit gives its code, 0..255; a death by signal gives 128 plus the signal, e.g. 137
    // for SIGKILL (9).
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

std::vector<std::string> split_lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Only text ended by a newline becomes a line, so "a\nb" gives {"a"} and "" gives an empty
    // vector.
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

std::string mask_lines(const std::string& text)
{
    // Group 1 keeps the tag, function name and comma, and only the digits become N: "DEBUG:
    // f(),42:" turns into "DEBUG: f(),N:".
    static const std::regex re(R"(((\[ERROR\]|DEBUG): [A-Za-z_0-9~:<>]+\(\),)[0-9]+:)");
    return std::regex_replace(text, re, "$1N:");
}

std::string command_output(const RunResult& r)
{
    // The banner ends with a colour-reset sequence after its newline; if it is absent, all of
    // standard output is kept.
    static const std::string mark = "SMN access Mode**\n\x1b[0m";
    size_t pos = r.out.find(mark);
    return mask_lines(pos == std::string::npos ? r.out : r.out.substr(pos + mark.size()));
}

int report_value(const std::string& report, const std::string& label)
{
    std::smatch m;
    // Only the first match counts, and a leading minus sign is accepted.
    return std::regex_search(report, m, std::regex(label + ": (-?[0-9]+)")) ? std::stoi(m[1]) : -1;
}

std::string one_card(const std::string& device_id, const std::string& extra)
{
    // one_card("1234", R"("board":"x")") gives {"cards":[{"device_id":"1234","board":"x"}]}; both
    // arguments are pasted in as they are.
    return R"({"cards":[{"device_id":")" + device_id + "\"" + (extra.empty() ? "" : "," + extra) +
           "}]}";
}

TempDir::TempDir()
{
    // mkdtemp fills in the trailing XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/zeltest.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir()
{
    // Setting KEEP_TEST_DIRS to any value keeps the directory for inspection.
    if (!std::getenv("KEEP_TEST_DIRS") && std::system(("rm -rf '" + path_ + "'").c_str()) != 0) {
        // A leftover temporary directory is harmless.
    }
}

VirtualHost::VirtualHost(const std::string& config_json) : dir_(tmp_.path() + "/host")
{
    const std::string cfg = tmp_.path() + "/config.json";
    write_file(cfg, config_json);
    RunResult r = testsupport::run({ZELSIM_BIN, "create", dir_, cfg});
    if (r.status != 0)
        throw std::runtime_error("zelsim create failed: " + r.err);
}

VirtualHost::~VirtualHost()
{
    // ADD_FAILURE is not fatal, so it can report from a destructor without throwing.
    if (misuse_allowed_)
        return;
    const std::string log = misuse_log();
    if (!log.empty())
        ADD_FAILURE() << "the virtual host logged misuse:\n" << log;
}

std::string VirtualHost::misuse_log() const
{
    // Cards, then QRB switches, each by its directory's number.
    struct Kind {
        const char* dir;
        const char* label;
        std::vector<std::string> option;   // before the number on zelsim log's command line
    };
    // Switch numbers need --switch before them on zelsim log's command line; card numbers do not.
    const Kind kinds[] = {{"cards", "card", {}}, {"switches", "switch", {"--switch"}}};
    std::string all;
    for (const Kind& k : kinds) {
        std::vector<int> numbers;
        // A missing directory just gives no numbers; only entries whose name starts with a digit
        // are taken, and atoi reads them.
        if (DIR* d = opendir((dir_ + "/" + k.dir).c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] >= '0' && e->d_name[0] <= '9')
                    numbers.push_back(std::atoi(e->d_name));
            closedir(d);
        }
        // Sorting makes the report order independent of readdir order.
        std::sort(numbers.begin(), numbers.end());
        for (int n : numbers) {
            std::vector<std::string> argv{ZELSIM_BIN, "log", dir_};
            argv.insert(argv.end(), k.option.begin(), k.option.end());
            argv.push_back(std::to_string(n));
            RunResult r = testsupport::run(argv);
            const std::string label = std::string(k.label) + " " + std::to_string(n);
            // A failing zelsim log is reported as well, so it too fails the test.
            if (r.status != 0)
                all += label + ": zelsim log failed: " + r.err;
            else if (!r.out.empty())
                all += label + ":\n" + r.out;
        }
    }
    return all;
}

uint32_t VirtualHost::peek(const std::string& card, uint32_t addr) const
{
    // The address goes to zelsim in decimal.
    RunResult r = testsupport::run({ZELSIM_BIN, "peek", dir_, card, std::to_string(addr)});
    if (r.status != 0)
        throw std::runtime_error("zelsim peek failed: " + r.err);
    // The reply is parsed as hexadecimal; stoul throws when it holds no hex digits.
    return uint32_t(std::stoul(r.out, nullptr, 16));
}

void VirtualHost::poke(const std::string& card, uint32_t addr, uint32_t value) const
{
    RunResult r = testsupport::run(
        {ZELSIM_BIN, "poke", dir_, card, std::to_string(addr), std::to_string(value)});
    if (r.status != 0)
        throw std::runtime_error("zelsim poke failed: " + r.err);
}

RunResult VirtualHost::run(const std::vector<std::string>& argv, std::map<std::string, std::string> env,
                           const std::string& input) const
{
    // LIBTUNE_SIM always names this host, whatever the caller passed; emplace leaves a caller's
    // own value for the other three variables.
    env["LIBTUNE_SIM"] = dir_;
    for (const char* k : {"LIBTUNE_LOG_LEVEL", "LIBTUNE_JTAG_ENABLE", "LIBTUNE_JTAG_IP"})
        env.emplace(k, UNSET);
    return testsupport::run(argv, env, input);
}

RunResult VirtualHost::run_in(const std::string& cwd, const std::vector<std::string>& argv,
                              std::map<std::string, std::string> env, const std::string& input) const
{
    // /usr/bin/env changes to cwd inside the child and then runs the rest of argv, so this
    // process's working directory is untouched.
    std::vector<std::string> in_dir{"/usr/bin/env", "-C", cwd};
    in_dir.insert(in_dir.end(), argv.begin(), argv.end());
    return run(in_dir, std::move(env), input);
}

RunResult VirtualHost::zeltune(const std::vector<std::string>& args,
                               std::map<std::string, std::string> env) const
{
    // No input is fed to zeltune.
    std::vector<std::string> argv{ZELTUNE_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, std::move(env));
}

void VirtualHost::use_in_process() const
{
    // Unlike run(), this changes the test process's own environment; reset_for_tests makes the
    // library choose its platform again under the new setting.
    setenv("LIBTUNE_SIM", dir_.c_str(), 1);
    unsetenv("LIBTUNE_JTAG_ENABLE");
    plat::reset_for_tests();
}

std::string read_file(const std::string& path)
{
    // A file that cannot be opened gives an empty string.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_file(const std::string& path, const std::string& data)
{
    // Binary mode writes the bytes unchanged, and trunc drops any earlier contents.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

}  // namespace testsupport
