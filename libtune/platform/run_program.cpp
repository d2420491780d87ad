/*
 * Runs a program through posix_spawn with no shell between. find_program resolves argv[0] against
 * the given search path. spawn_program then builds an environment whose PATH is that search path,
 * optionally points the child's standard output at a pipe that it drains, waits for the child and
 * turns its status into a number. Platform::run_program is the default that passes this process's
 * PATH, or a standard list when PATH is unset or empty.
 */
#include "run_program.h"
#include "platform.h"

#include <fcntl.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace plat {
namespace {

std::string find_program(const std::string& name, const std::string& search_path)
{
    // A name containing a slash is used as given, without an executable check; posix_spawn then
    // reports whether it can start.
    if (name.find('/') != std::string::npos)
        return name;
    size_t start = 0;
    // The test is <= so that a trailing colon yields a final empty entry. For "/bin:", /bin/name
    // is tried first, then ./name.
    while (start <= search_path.size()) {
        size_t end = search_path.find(':', start);
        if (end == std::string::npos)
            end = search_path.size();
        // An empty entry is the working directory, as for PATH.
        const std::string candidate =
            (end > start ? search_path.substr(start, end - start) : std::string(".")) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

}  // namespace

int spawn_program(const std::vector<std::string>& argv, const std::string& search_path, std::string* output)
{
    if (argv.empty())
        return -1;
    const std::string program = find_program(argv[0], search_path);
    if (program.empty())
        return -1;

    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_text;
    // Every inherited PATH entry is dropped, so the child sees exactly one PATH, the search path.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PATH=", 5) != 0)
            env_text.push_back(*e);
    env_text.push_back("PATH=" + search_path);
    std::vector<char*> env;
    for (const std::string& e : env_text)
        env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    int pipe_fd[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output) {
        // O_CLOEXEC keeps both pipe ends out of the child. The only exception is the copy dup2
        // places on its standard output, because dup2 clears close-on-exec on that copy.
        if (pipe2(pipe_fd, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return -1;
        }
        posix_spawn_file_actions_adddup2(&actions, pipe_fd[1], STDOUT_FILENO);
    }
    // Output of this process still in stdio buffers comes before the program's.
    std::fflush(stdout);
    pid_t pid = -1;
    const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (output) {
        // The parent must close its write end before reading. Otherwise read never sees end of
        // file while this process still holds that end open.
        close(pipe_fd[1]);
        if (err == 0) {
            char buf[4096];
            ssize_t n;
            // Reads until end of file and retries after a signal. Any other read error just ends
            // the collection.
            while ((n = read(pipe_fd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
                if (n > 0)
                    output->append(buf, size_t(n));
        }
        close(pipe_fd[0]);
    }
    if (err != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    // A child killed by signal 9 reports 137, as shells do.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

}  // namespace plat

int plat::Platform::run_program(const std::vector<std::string>& argv, std::string& output)
{
    const char* path = std::getenv("PATH");
    return plat::spawn_program(argv, path && *path ? path : "/usr/sbin:/usr/bin:/sbin:/bin", &output);
}
