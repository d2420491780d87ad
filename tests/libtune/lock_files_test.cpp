// Lock files and access logs: private directory and files, and nothing another
// user could plant under a shared /var/lock or /var/log is followed or used.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "flash_job_lock.h"
#include "path_host.h"
#include "platform/platform.h"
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

// A wait for a lock that lasts names the process holding it, then goes on waiting:
// the bus lock of one access and the flash lock of one job alike.
TEST(LockFiles, LongWaitNamesTheHolder)
{
    struct Case {
        const char* title;
        void (*hold_and_wait)(int lock_fd, int ready_fd);   // in the holder, then it ends
        void (*take_and_release)(int lock_fd);
    };
    const Case cases[] = {
        {"the SMN bus lock",
         [](int fd, int ready) {
             smnbus_lock_take(fd);
             if (write(ready, "x", 1) != 1)
                 _exit(1);
             usleep(3500 * 1000);
         },
         [](int fd) {
             smnbus_lock_take(fd);
             smnbus_lock_release(fd);
         }},
        {"the flash lock of ZEL 0",
         [](int, int ready) {
             const flash_job_lock job(0);
             if (!job.held() || write(ready, "x", 1) != 1)
                 _exit(1);
             usleep(3500 * 1000);
         },
         [](int) { EXPECT_TRUE(flash_job_lock(0).held()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        Site s;
        Opened o;
        ASSERT_GE(o.lock_fd, 0);
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            c.hold_and_wait(o.lock_fd, ready[1]);
            _exit(0);
        }
        char ch;
        ASSERT_EQ(read(ready[0], &ch, 1), 1);
        ::testing::internal::CaptureStderr();
        c.take_and_release(o.lock_fd);
        const std::string err = ::testing::internal::GetCapturedStderr();
        int st = 0;
        waitpid(holder, &st, 0);
        close(ready[0]);
        close(ready[1]);
        std::string name = testsupport::read_file("/proc/self/comm");
        name.erase(name.find_last_not_of('\n') + 1);
        EXPECT_EQ(err, "Waiting for " + std::string(c.title) + ", held by process " + std::to_string(holder) +
                           " (" + name + ")\n");
    }
}

// Whether another process holds a lock on the file (a process never sees its own).
bool locked_elsewhere(const std::string& path)
{
    const pid_t probe = fork();
    if (probe == 0) {
        const int fd = open(path.c_str(), O_RDWR);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        _exit(fd < 0 || fcntl(fd, F_GETLK, &fl) != 0 ? 2 : fl.l_type != F_UNLCK);
    }
    int st = 0;
    waitpid(probe, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) < 2);
    return WIFEXITED(st) && WEXITSTATUS(st) == 1;
}

// The flash lock: a private file beside the bus lock, held until the outermost
// job of the process ends (a nested job's end must not drop it).
TEST(FlashJobLock, HeldByTheOutermostJob)
{
    Site s;
    const std::string file = s.lock_dir + "/Zel0-flashjob_lock-1";
    {
        const flash_job_lock outer(0);
        ASSERT_TRUE(outer.held());
        EXPECT_EQ(mode_of(s.lock_dir), 0700u);
        EXPECT_EQ(mode_of(file), 0600u);
        {
            const flash_job_lock inner(0);
            EXPECT_TRUE(inner.held());
            // Another card's flash is another lock.
            const flash_job_lock other(1);
            EXPECT_TRUE(other.held());
            EXPECT_TRUE(locked_elsewhere(s.lock_dir + "/Zel1-flashjob_lock-1"));
        }
        EXPECT_FALSE(locked_elsewhere(s.lock_dir + "/Zel1-flashjob_lock-1"));
        EXPECT_TRUE(locked_elsewhere(file));
    }
    EXPECT_FALSE(locked_elsewhere(file));
}

// A planted name is refused as for the bus lock, and the job is told not to go on.
TEST(FlashJobLock, PlantedFileIsRefused)
{
    Site s;
    mkdir(s.lock_dir.c_str(), 0700);
    symlink(s.victim.c_str(), (s.lock_dir + "/Zel0-flashjob_lock-1").c_str());
    ::testing::internal::CaptureStderr();
    const bool held = flash_job_lock(0).held();
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(held);
    EXPECT_EQ(err, "open " + s.lock_dir + "/Zel0-flashjob_lock-1 failed Too many levels of symbolic links\n");
    EXPECT_EQ(testsupport::read_file(s.victim), "precious\n");
}

// However the holder ends, killed or through a fatal exit (whose hook still runs
// under the lock), the system frees the lock: the next job takes it at once.
TEST(FlashJobLock, FreedWhenTheHolderEnds)
{
    struct Case {
        const char* name;
        bool killed;
    };
    for (const Case c : {Case{"killed", true}, Case{"fatal exit", false}}) {
        SCOPED_TRACE(c.name);
        Site s;
        const std::string file = s.lock_dir + "/Zel0-flashjob_lock-1";
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            const flash_job_lock job(0);
            if (!job.held() || write(ready[1], "x", 1) != 1)
                _exit(1);
            if (c.killed)
                pause();
            static int hook_fd;
            hook_fd = ready[1];
            plat::set_exit_hook([](int) {
                // Still ours while the hook puts the card in order.
                if (write(hook_fd, "h", 1) != 1)
                    _exit(1);
                usleep(200 * 1000);
            });
            plat::fatal_exit(-1);
        }
        char ch;
        ASSERT_EQ(read(ready[0], &ch, 1), 1);
        if (c.killed) {
            kill(holder, SIGKILL);
        } else {
            ASSERT_EQ(read(ready[0], &ch, 1), 1);
            EXPECT_TRUE(locked_elsewhere(file));
        }
        int st = 0;
        waitpid(holder, &st, 0);
        EXPECT_EQ(c.killed ? WIFSIGNALED(st) : WIFEXITED(st) && WEXITSTATUS(st) == 255, true);
        close(ready[0]);
        close(ready[1]);
        EXPECT_FALSE(locked_elsewhere(file));
        ::testing::internal::CaptureStderr();
        EXPECT_TRUE(flash_job_lock(0).held());
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    }
}

}  // namespace
