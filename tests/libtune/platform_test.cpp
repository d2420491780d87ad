// The platform seam: the privilege check, the exit hook, directory listings and links.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "smnbus_lock.h"
#include "testsupport.h"

namespace {

using testsupport::TempDir;
using testsupport::VirtualHost;

// The real check refuses an ordinary user: a child drops to "nobody" (when it can)
// and asks it.
TEST(Privilege, RealCheckRefusesAnOrdinaryUser)
{
    // The privilege change happens in a forked child so that the test process keeps its own user
    // id for the check at the end.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Only root can switch users; 65534 is then taken for both group and user. A failed switch
        // exits with 2, which fails the expectation of 0 below. A non-root runner is already an
        // ordinary user.
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            _exit(2);
        // The exit status carries the answer: 1 if the real check says privileged, 0 if it
        // refuses.
        _exit(plat::make_real_platform()->privileged() ? 1 : 0);
    }
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 0);
    // In the parent, the real check agrees with whether the test process runs as root.
    EXPECT_EQ(plat::make_real_platform()->privileged(), getuid() == 0);
}

// On a virtual host the answer is the host's, whoever runs the tests.
TEST(Privilege, VirtualHostAnswersFromItsConfiguration)
{
    struct Case {
        const char* config;
        bool privileged;
    };
    // An empty configuration counts as privileged, so only an explicit false refuses.
    const Case cases[] = {
        {"{}", true},
        {R"({"privileged":true})", true},
        {R"({"privileged":false})", false},
    };
    for (const Case& c : cases) {
        VirtualHost h(c.config);
        h.use_in_process();
        EXPECT_EQ(plat::get().privileged(), c.privileged) << c.config;
        // The platform is reset after each case, so the next VirtualHost configuration is the one
        // asked.
        plat::reset_for_tests();
    }
}

// ---- the exit hook ------------------------------------------------------------

void report_hook(int status) { std::fprintf(stderr, "hook ran with %d\n", status); }

// A hook whose own clean-up fails fatally: the process ends without running it again.
void failing_hook(int)
{
    std::fprintf(stderr, "hook\n");
    // A lock take with -1 fails fatally, as the "lock" case below shows. Here it runs inside the
    // hook during a fatal exit.
    smnbus_lock_take(-1);
}

// Every way the library ends the process runs the hook first, with the status the
// process then ends with.
TEST(ExitHookDeathTest, EveryFatalExitRunsTheHook)
{
    struct Case {
        const char* name;
        void (*fail)();
        int status;
        const char* err;   // regular expression over standard error
    };
    // The hook sees -1 but the process ends with 255: an exit status keeps only its low 8 bits,
    // and -1 & 0xFF is 255.
    const Case cases[] = {
        {"lock", [] { smnbus_lock_take(-1); }, 255, "smnlock failed [^\n]*\nhook ran with -1\n"},
        {"unlock", [] { smnbus_lock_release(-1); }, 255, "smnlock failed [^\n]*\nhook ran with -1\n"},
        {"virtual host missing",
         [] {
             setenv("LIBTUNE_SIM", "/nonexistent/virtual/host", 1);
             plat::reset_for_tests();
             plat::get();
         },
         255, "virtual host /nonexistent/virtual/host: [^\n]*\nhook ran with 255\n"},
        {"no virtual host built in",
         [] {
             // Clearing the factory leaves the program without virtual host support, so a set
             // LIBTUNE_SIM becomes fatal.
             plat::register_sim_factory(nullptr);
             setenv("LIBTUNE_SIM", "/tmp", 1);
             plat::reset_for_tests();
             plat::get();
         },
         255, "LIBTUNE_SIM is set, but this program has no virtual host support\nhook ran with 255\n"},
        {"direct", [] { plat::fatal_exit(3); }, 3, "^hook ran with 3\n$"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each statement runs in a child process, so the hook set there does not leak into later
        // cases or tests.
        EXPECT_EXIT(
            {
                plat::set_exit_hook(report_hook);
                c.fail();
            },
            ::testing::ExitedWithCode(c.status), c.err);
    }
    // The hook's own fatal failure prints its message, but the process still ends with 7, the
    // first status. The hook does not print a second time.
    EXPECT_EXIT(
        {
            plat::set_exit_hook(failing_hook);
            plat::fatal_exit(7);
        },
        ::testing::ExitedWithCode(7), "^hook\nsmnlock failed [^\n]*\n$");
}

TEST(ExitHook, SetReturnsTheHookItReplaces)
{
    const plat::ExitHook before = plat::set_exit_hook(report_hook);
    // Setting the old hook back both restores it and checks that set_exit_hook hands back
    // report_hook.
    EXPECT_EQ(plat::set_exit_hook(before), report_hook);
}

// ---- directory listings and links ---------------------------------------------

TEST(HostDirs, ListingIsSortedWithoutDotEntries)
{
    TempDir t;
    for (const char* n : {"0000:13:00.0", "0000:03:00.0", ".hidden"})
        testsupport::write_file(t.path() + "/" + n, "");
    ASSERT_EQ(mkdir((t.path() + "/sub").c_str(), 0700), 0);
    auto host = plat::make_real_platform();
    std::vector<std::string> names;
    // Only "." and ".." are dropped. Names sort by byte: '.' (0x2E) before '0' (0x30) before 's'.
    ASSERT_EQ(host->list_dir(t.path(), names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "0000:03:00.0", "0000:13:00.0", "sub"}));
    EXPECT_EQ(host->list_dir(t.path() + "/missing", names), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST(HostDirs, LinkTargetsOfAnyLength)
{
    TempDir t;
    struct Case {
        std::string target;
    };
    // Targets of 255, 256 and 1000 bytes check that the result is not cut short at any of these
    // lengths.
    const Case cases[] = {{"../../devices/pci0000:00/0000:03:00.0"}, {std::string(255, 'a')},
                          {std::string(256, 'b')}, {std::string(1000, 'c')}};
    auto host = plat::make_real_platform();
    int i = 0;
    for (const Case& c : cases) {
        const std::string link = t.path() + "/l" + std::to_string(i++);
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
        std::string got;
        ASSERT_EQ(host->read_link(link, got), 0);
        EXPECT_EQ(got, c.target);
    }
    std::string got;
    // A directory is not a link, so the call fails and sets errno to EINVAL.
    EXPECT_EQ(host->read_link(t.path(), got), -1);
    EXPECT_EQ(errno, EINVAL);
}

}  // namespace
