// The virtual host as seen by programs that run as root: a host directory that
// others could change is refused, and nothing from it reaches a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "jtag_console.h"
#include "testsupport.h"

using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::VirtualHost;

namespace {

std::string real(const std::string& path)
{
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The host directory decides what the programs run (its bin/ first on PATH): it is
// honoured only when it and its programs belong to the real user or root and
// nobody else may change them.
TEST(VirtualHostTrust, HostOthersCouldChangeIsRefused)
{
    struct Case {
        const char* name;
        void (*spoil)(const VirtualHost&);
        const char* path;      // relative to the host directory
        const char* why;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"host writable by others", [](const VirtualHost& h) { chmod(h.dir().c_str(), 0777); }, "",
         " is writable by group or others"},
        {"bin writable by the group", [](const VirtualHost& h) { chmod(h.path("bin").c_str(), 0775); }, "/bin",
         " is writable by group or others"},
        {"a program writable by others", [](const VirtualHost& h) { chmod(h.path("bin/sudo").c_str(), 0757); },
         "/bin/sudo", " is writable by group or others"},
        {"a program that is a link",
         [](const VirtualHost& h) {
             unlink(h.path("bin/setpci").c_str());
             EXPECT_EQ(symlink("/bin/true", h.path("bin/setpci").c_str()), 0);
         },
         "/bin/setpci", " is a symbolic link"},
        {"bin is a link",
         [](const VirtualHost& h) {
             EXPECT_EQ(rename(h.path("bin").c_str(), h.path("bin.real").c_str()), 0);
             EXPECT_EQ(symlink("bin.real", h.path("bin").c_str()), 0);
         },
         "/bin", " is a symbolic link"},
        {"a program of another user",
         [](const VirtualHost& h) {
             testsupport::write_file(h.path("bin/cat"), "#!/bin/sh\n");
             chmod(h.path("bin/cat").c_str(), 0755);
             EXPECT_EQ(chown(h.path("bin/cat").c_str(), 65534, 65534), 0);
         },
         "/bin/cat", " belongs to user 65534, not to root or the real user", true},
        {"host of another user",
         [](const VirtualHost& h) { EXPECT_EQ(chown(h.dir().c_str(), 65534, 65534), 0); }, "",
         " belongs to user 65534, not to root or the real user", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needs_root && geteuid() != 0)
            continue;
        VirtualHost h;
        c.spoil(h);
        for (const char* program : {ZELTUNE_BIN, KAFLASH_BIN}) {
            auto r = h.run({program, "-i"});
            EXPECT_EQ(r.status, 255);
            const std::string want = "virtual host " + h.dir() + ": " + real(h.dir()) + c.path + c.why + "\n";
            EXPECT_NE(r.err.find(want), std::string::npos) << "want: " << want << "got: " << r.err;
            EXPECT_EQ(r.out.find("SMN"), std::string::npos) << r.out;
        }
    }
}

// A host directory whose name holds shell syntax: the generated stand-ins quote it.
TEST(VirtualHostTrust, HostNameIsNoCommand)
{
    TempDir t;
    const std::string marker = t.path() + "/INJECTED";
    const std::string dir = t.path() + "/q'$(touch " + marker + ")'\"x";
    auto c = testsupport::run({ZELSIM_BIN, "create", dir});
    ASSERT_EQ(c.status, 0) << c.err;
    for (const char* stand_in : {"sudo", "setpci", "reboot"}) {
        SCOPED_TRACE(stand_in);
        testsupport::run({dir + "/bin/" + stand_in, "true"});
        EXPECT_NE(access(marker.c_str(), F_OK), 0);
    }
    auto r = testsupport::run({dir + "/bin/sudo", "/bin/sh", "-c", "echo ran"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "ran\n");
    // The tools run on it as on any other.
    auto z = testsupport::run({ZELTUNE_BIN, "-i"}, {{"LIBTUNE_SIM", dir}});
    EXPECT_EQ(z.status, 0) << z.err;
}

// A card's security preset is what every path shows: the fuse register the flash
// program reads, and the firmware's answer to -security, through the window and
// over JTAG alike (MP0 finds the buffers of the tool, not of the console).
TEST(VirtualHostFidelity, SecurityPresetReachesEveryPath)
{
    struct Case {
        const char* state;
        uint32_t bit;
        const char* line;
    };
    const Case cases[] = {
        {"PROTO", 18, "\tSecurity state is PROTO\n"},
        {"SECURE", 19, "\tSecurity state is Secure\n"},
    };
    const char* ip = loopback_ip("18.1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        VirtualHost vh(testsupport::one_card("0x6320", std::string(R"("security":")") + c.state + "\""));
        EXPECT_EQ(vh.peek("0", 0x038101C0), 1u << c.bit);
        EXPECT_EQ(testsupport::command_output(vh.zeltune({"-security"})), c.line);
        JtagConsole console(vh.dir(), "0", ip);
        ASSERT_FALSE(console.ready_line().empty());
        const RunResult r = vh.zeltune({"-security"}, {{"LIBTUNE_JTAG_ENABLE", "1"}, {"LIBTUNE_JTAG_IP", ip}});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(testsupport::command_output(r), c.line);
    }
}

}  // namespace
