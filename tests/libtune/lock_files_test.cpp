// Lock files and access logs: private directory and files, and nothing another
// user could plant under a shared /var/lock or /var/log is followed or used.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "path_host.h"
#include "smnbus_lock.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;

mode_t mode_of(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// A host whose /var/lock and /var/log directories of the tools lie in a fresh
// temporary directory, beside a file that must never be touched.
struct Site {
    TempDir base;
    std::string lock_dir = base.path() + "/lock", log_dir = base.path() + "/log";
    std::string lock_file = lock_dir + "/Zel0-smnbus_lock-1", log_file = log_dir + "/Zel0-smnbus_info.log";
    std::string victim = base.path() + "/victim";

    Site()
    {
        testsupport::write_file(victim, "precious\n");
        testsupport::PathHost::install({{"/var/lock/Orvane_libtune", lock_dir}, {"/var/log/Orvane_libtune", log_dir}});
    }
    ~Site() { plat::reset_for_tests(); }
};

// The lock file and log of adapter 0, and what opening them said on standard error.
struct Opened {
    int lock_fd = -1;
    FILE* log = nullptr;
    std::string err;

    Opened()
    {
        ::testing::internal::CaptureStderr();
        lock_fd = smnbus_lock(0);
        log = smnbus_info(0);
        err = ::testing::internal::GetCapturedStderr();
    }
    ~Opened()
    {
        smnbus_lock_close(lock_fd);
        if (log)
            std::fclose(log);
    }
};

TEST(LockFiles, CreatedPrivate)
{
    Site s;
    {
        Opened o;
        ASSERT_GE(o.lock_fd, 0) << o.err;
        ASSERT_NE(o.log, nullptr) << o.err;
        EXPECT_EQ(o.err, "");
        EXPECT_EQ(mode_of(s.lock_dir), 0700u);
        EXPECT_EQ(mode_of(s.log_dir), 0700u);
        EXPECT_EQ(mode_of(s.lock_file), 0600u);
        EXPECT_EQ(mode_of(s.log_file), 0600u);
        EXPECT_EQ(fcntl(o.lock_fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(fcntl(fileno(o.log), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        // The lock is a blocking one.
        EXPECT_EQ(fcntl(o.lock_fd, F_GETFL) & O_NONBLOCK, 0);
        std::fputs("line\n", o.log);
    }
    {
        Opened o;
        std::fputs("more\n", o.log);
    }
    EXPECT_EQ(testsupport::read_file(s.log_file), "line\nmore\n");
    // A directory left by an older version (0755, ours) is still used.
    chmod(s.lock_dir.c_str(), 0755);
    Opened o;
    EXPECT_GE(o.lock_fd, 0) << o.err;
}

std::string replaced(std::string text, const Site& s)
{
    for (auto [key, value] : {std::pair{"@LOCK@", s.lock_dir}, std::pair{"@LOG@", s.log_dir}})
        for (size_t p; (p = text.find(key)) != std::string::npos;)
            text.replace(p, std::string_view(key).size(), value);
    return text;
}

// Whatever is planted where the directories or files belong is refused with a
// message naming it, and what it points to stays as it was.
TEST(LockFiles, PlantedNamesAreRefused)
{
    struct Case {
        const char* name;
        void (*plant)(const Site&);
        std::vector<std::string> messages;   // in standard error (@LOCK@, @LOG@: the directories)
        bool needs_root = false;
    };
    const Case cases[] = {
        {"directories are links",
         [](const Site& s) {
             mkdir((s.base.path() + "/elsewhere").c_str(), 0700);
             symlink("elsewhere", s.lock_dir.c_str());
             symlink("elsewhere", s.log_dir.c_str());
         },
         {"Refusing the lock directory @LOCK@: it is a symbolic link\n",
          "Refusing the log directory @LOG@: it is a symbolic link\n"}},
        {"directories writable by others",
         [](const Site& s) {
             for (const std::string& d : {s.lock_dir, s.log_dir}) {
                 mkdir(d.c_str(), 0700);
                 chmod(d.c_str(), 01777);
             }
         },
         {"Refusing the lock directory @LOCK@: it is writable by group or others\n",
          "Refusing the log directory @LOG@: it is writable by group or others\n"}},
        {"directories writable by the group",
         [](const Site& s) {
             for (const std::string& d : {s.lock_dir, s.log_dir}) {
                 mkdir(d.c_str(), 0700);
                 chmod(d.c_str(), 0770);
             }
         },
         {"Refusing the lock directory @LOCK@: it is writable by group or others\n",
          "Refusing the log directory @LOG@: it is writable by group or others\n"}},
        {"directories of another user",
         [](const Site& s) {
             for (const std::string& d : {s.lock_dir, s.log_dir}) {
                 mkdir(d.c_str(), 0700);
                 EXPECT_EQ(chown(d.c_str(), 65534, 65534), 0);
             }
         },
         {"Refusing the lock directory @LOCK@: it belongs to user 65534\n",
          "Refusing the log directory @LOG@: it belongs to user 65534\n"},
         true},
        {"a file instead of the directories",
         [](const Site& s) {
             testsupport::write_file(s.lock_dir, "");
             testsupport::write_file(s.log_dir, "");
         },
         {"Refusing the lock directory @LOCK@: Not a directory\n",
          "Refusing the log directory @LOG@: Not a directory\n"}},
        {"files are links",
         [](const Site& s) {
             mkdir(s.lock_dir.c_str(), 0700);
             mkdir(s.log_dir.c_str(), 0700);
             symlink(s.victim.c_str(), s.lock_file.c_str());
             symlink(s.victim.c_str(), s.log_file.c_str());
         },
         {"open @LOCK@/Zel0-smnbus_lock-1 failed Too many levels of symbolic links\n",
          "Error opening file: Too many levels of symbolic links\n"}},
        {"files are a directory and a FIFO",
         [](const Site& s) {
             mkdir(s.lock_dir.c_str(), 0700);
             mkdir(s.log_dir.c_str(), 0700);
             mkdir(s.lock_file.c_str(), 0700);
             mkfifo(s.log_file.c_str(), 0600);
         },
         {"open @LOCK@/Zel0-smnbus_lock-1 failed ", "Error opening file: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0)
            continue;
        Site s;
        c.plant(s);
        Opened o;
        EXPECT_LT(o.lock_fd, 0);
        EXPECT_EQ(o.log, nullptr);
        for (const std::string& m : c.messages)
            EXPECT_NE(o.err.find(replaced(m, s)), std::string::npos) << "missing: " << replaced(m, s) << "\nin: " << o.err;
        EXPECT_EQ(testsupport::read_file(s.victim), "precious\n");
    }
}

// A wait for the lock that lasts names the process holding it, then goes on waiting.
TEST(LockFiles, LongWaitNamesTheHolder)
{
    Site s;
    Opened o;
    ASSERT_GE(o.lock_fd, 0);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        smnbus_lock_take(o.lock_fd);
        if (write(ready[1], "x", 1) != 1)
            _exit(1);
        usleep(3500 * 1000);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ::testing::internal::CaptureStderr();
    smnbus_lock_take(o.lock_fd);
    const std::string err = ::testing::internal::GetCapturedStderr();
    smnbus_lock_release(o.lock_fd);
    int st = 0;
    waitpid(holder, &st, 0);
    close(ready[0]);
    close(ready[1]);
    std::string name = testsupport::read_file("/proc/self/comm");
    name.erase(name.find_last_not_of('\n') + 1);
    EXPECT_EQ(err, "Waiting for the SMN bus lock, held by process " + std::to_string(holder) + " (" + name + ")\n");
}

}  // namespace
