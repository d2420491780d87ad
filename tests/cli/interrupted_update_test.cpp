// A card whose last flash update was cut short: every run of either program that
// finds it says so on standard error before anything else, and changes nothing
// else of its output; without a journal entry nothing is said.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "testsupport.h"

namespace {

using testsupport::RunResult;
using testsupport::VirtualHost;

const std::string ENTRY = R"({"bus":"0000:03:00.0","serial_id":null,"command":"--update","image":"new.rom",)"
                          R"("image_sha256":null,"backup":"/var/lib/kaflash/backup/0000_03_00.0_20261213T120000Z.bin",)"
                          R"("started_utc":"2026-12-13T12:00:00Z","pid":4242})";

const std::string WARNING =
    "[WARNING]: An update of ZEL_0 (0000:03:00.0) was interrupted: --update new.rom, started "
    "2026-12-13T12:00:00Z by process 4242.\n"
    "[WARNING]: Its flash may hold a partial image. Don't reboot the system before restoring it:\n"
    "[WARNING]:     kaflash --index 0 --restore    (writes the backup "
    "/var/lib/kaflash/backup/0000_03_00.0_20261213T120000Z.bin)\n";

struct Program {
    const char* name;
    std::vector<std::string> argv;
};

std::vector<Program> programs()
{
    return {{"zeltune", {ZELTUNE_BIN, "-i", "-cunum"}}, {"kaflash", {KAFLASH_BIN, "--list"}}};
}

std::string journal_dir(const VirtualHost& vh)
{
    const std::string state = vh.path("var/lib/kaflash");
    mkdir(vh.path("var/lib").c_str(), 0755);
    mkdir(state.c_str(), 0700);
    mkdir((state + "/journal").c_str(), 0700);
    return state + "/journal";
}

TEST(InterruptedUpdate, WarnedFirstOnStandardError)
{
    VirtualHost vh;
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const RunResult clean = vh.run(p.argv);
        EXPECT_EQ(clean.err.find("interrupted"), std::string::npos) << clean.err;
        // An empty journal says nothing either, and the runs leave nothing behind there.
        const std::string dir = journal_dir(vh);
        const RunResult empty = vh.run(p.argv);
        EXPECT_EQ(empty.err, clean.err);
        EXPECT_EQ(empty.out, clean.out);

        const std::string entry = dir + "/0000_03_00.0.json";
        testsupport::write_file(entry, ENTRY);
        chmod(entry.c_str(), 0600);
        const RunResult r = vh.run(p.argv);
        EXPECT_EQ(r.err, WARNING + clean.err);
        EXPECT_EQ(r.out, clean.out);
        EXPECT_EQ(r.status, clean.status);
        // Only reading: the entry stays until the card is restored.
        EXPECT_EQ(testsupport::read_file(entry), ENTRY);
        unlink(entry.c_str());
    }
}

// A planted entry is refused with a message, never read through.
TEST(InterruptedUpdate, PlantedEntryIsRefused)
{
    VirtualHost vh;
    const std::string dir = journal_dir(vh);
    const std::string victim = vh.path("victim.json");
    testsupport::write_file(victim, ENTRY);
    const std::string entry = dir + "/0000_03_00.0.json";
    ASSERT_EQ(symlink(victim.c_str(), entry.c_str()), 0);
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        const RunResult r = vh.run(p.argv);
        EXPECT_EQ(r.err.rfind("Refusing the journal entry " + entry + ": it is a symbolic link\n", 0), 0u) << r.err;
        EXPECT_EQ(r.err.find("interrupted"), std::string::npos);
    }
    EXPECT_EQ(testsupport::read_file(victim), ENTRY);
}

}  // namespace
