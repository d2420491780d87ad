// zelsim flash and reboot, and the configuration of the firmware, reset and
// flash models.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "host/host.h"
#include "models/spi_controller.h"
#include "testsupport.h"

namespace {

using testsupport::read_file;
using testsupport::run;
using testsupport::TempDir;
using testsupport::VirtualHost;
using testsupport::write_file;

// Byte i is (i*131 + i/256) & 0xFF. Since 131*256 is a multiple of 256, i*131 alone repeats every
// 256 bytes; the i/256 term shifts each block by one (byte 1 is 0x83, byte 256 is 0x01), so a
// block loaded at the wrong offset shows in the comparison.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = char((i * 131 + i / 256) & 0xFF);
    return s;
}

// Loads 0xC0000 bytes into a flash that this jedec gives 0x100000 bytes, and expects the dump to
// hold the image followed by the remaining 0x40000 bytes as 0xff.
TEST(ZelsimFlash, LoadThenDumpGivesImagePaddedWithErasedBytes)
{
    VirtualHost vh(R"({"cards":[{"flash":{"jedec":"0x1440c8"}}]})");
    const std::string img = vh.path("../in.bin"), out = vh.path("../out.bin");
    write_file(img, pattern(0xC0000));
    EXPECT_EQ(run({ZELSIM_BIN, "flash", vh.dir(), "0", "--load", img}).status, 0);
    // The card is named by index for the load and by bus ID for the dump; both must reach the same
    // flash.
    EXPECT_EQ(run({ZELSIM_BIN, "flash", vh.dir(), "0000:03:00.0", "--dump", out}).status, 0);
    const std::string dumped = read_file(out);
    ASSERT_EQ(dumped.size(), 0x100000u);
    EXPECT_EQ(dumped.substr(0, 0xC0000), pattern(0xC0000));
    EXPECT_EQ(dumped.substr(0xC0000), std::string(0x40000, '\xff'));
}

TEST(ZelsimFlash, RefusesBadUse)
{
    VirtualHost vh(R"({"cards":[{"flash":{"jedec":"0x1440c8"}}]})");
    const std::string big = vh.path("../big.bin");
    // One byte more than the 0x100000-byte flash.
    write_file(big, std::string(0x100001, 'x'));
    const std::string fifo = vh.path("../fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::vector<std::string> args;
        int status;
    } rows[] = {
        {{"--load", big}, 1},
        {{"--load", vh.path("../missing.bin")}, 1},
        // Only a regular file is read: a device could be endless, a FIFO would block.
        {{"--load", "/dev/zero"}, 1},
        {{"--load", fifo}, 1},
        {{"--dump"}, 2},
        {{"--copy", big}, 2},
    };
    for (const Row& r : rows) {
        std::vector<std::string> argv{ZELSIM_BIN, "flash", vh.dir(), "0"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        SCOPED_TRACE(r.args[0]);
        const auto res = run(argv);
        EXPECT_EQ(res.status, r.status);
        EXPECT_NE(res.err, "");
    }
    EXPECT_EQ(run({ZELSIM_BIN, "flash", vh.dir(), "5", "--dump", vh.path("../x")}).status, 1);
    // A refused load leaves the flash as it was (erased).
    const auto res = run({ZELSIM_BIN, "flash", vh.dir(), "0", "--dump", vh.path("../after.bin")});
    // Every load above was refused, so the whole flash must still read as 0xff.
    EXPECT_EQ(read_file(vh.path("../after.bin")), std::string(0x100000, '\xff'));
}

// flash.image names a file next to the configuration, or an absolute one.
TEST(ZelsimFlash, ImageFromConfigurationRelativeToIt)
{
    TempDir tmp;
    // A 0x1000-byte image; the byte just past it, at 0x1000, must read as erased.
    write_file(tmp.path() + "/rom.bin", pattern(0x1000));
    write_file(tmp.path() + "/cfg.json", R"({"cards":[{"flash":{"image":"rom.bin","jedec":"0x1440c8"}}]})");
    ASSERT_EQ(run({ZELSIM_BIN, "create", tmp.path() + "/host", tmp.path() + "/cfg.json"}).status, 0);
    ASSERT_EQ(run({ZELSIM_BIN, "flash", tmp.path() + "/host", "0", "--dump", tmp.path() + "/d.bin"}).status, 0);
    const std::string d = read_file(tmp.path() + "/d.bin");
    ASSERT_EQ(d.size(), 0x100000u);
    EXPECT_EQ(d.substr(0, 0x1000), pattern(0x1000));
    EXPECT_EQ(d[0x1000], '\xff');
}

// Each configuration has one bad key in the firmware, reset or flash settings, and building a
// VirtualHost from it must throw std::runtime_error.
TEST(ZelsimConfig, FirmwareModelKeysAreChecked)
{
    const char* bad[] = {
        R"({"cards":[{"flash":{"jedec":"0x1000000"}}]})",
        R"({"cards":[{"flash":{"image":"no-such-file.bin"}}]})",
        R"({"cards":[{"flash":{"size":"0x12345"}}]})",
        R"({"cards":[{"flash":{"stays_busy":"yes"}}]})",
        R"({"cards":[{"flash":{"status1":"0x100"}}]})",
        R"({"cards":[{"flash":[1]}]})",
        R"({"cards":[{"pmfw_version":"0x100000000"}]})",
        R"({"cards":[{"pmfw_running":1}]})",
        R"({"cards":[{"smu":{"2":0}}]})",
        R"({"cards":[{"smu":{"two":1}}]})",
        R"({"cards":[{"unit_mailbox":{"2":"never"}}]})",
        R"({"cards":[{"mp0":{"never_finishes":"true"}}]})",
        R"({"cards":[{"reset":{"done_after_polls":-1}}]})",
        R"({"cards":[{"reset":{"never_done":0}}]})",
        R"({"cards":[{"pmfw_answer_after_polls":0}]})",
        R"({"cards":[{"mp0":{"finish_after_polls":0}}]})",
        R"({"cards":[{"mp0":{"hang_after_loads":"many"}}]})",
        R"({"cards":[{"flash":{"done_after_polls":0}}]})",
    };
    for (const char* cfg : bad) {
        SCOPED_TRACE(cfg);
        EXPECT_THROW(VirtualHost vh(cfg), std::runtime_error);
    }
}

// The flash outlives the process that wrote it.
TEST(ZelsimFlash, ContentsPersistBetweenOpenings)
{
    VirtualHost vh;
    {
        sim::Host h(vh.dir());
        std::vector<uint8_t> img(0x100, 0x5A);
        // Writes 0x100 bytes of 0x5A from the start of the flash.
        sim::flash_replace(*h.card_at(0), img);
    }
    sim::Host h(vh.dir());
    const std::vector<uint8_t> all = sim::flash_contents(*h.card_at(0));
    ASSERT_EQ(all.size(), 0x200000u);   // GD25Q16C unless configured
    // The last byte written (0xFF) keeps 0x5A, and the next byte (0x100) reads as erased.
    EXPECT_EQ(all[0xFF], 0x5A);
    EXPECT_EQ(all[0x100], 0xFF);
}

TEST(ZelsimReboot, RecordsEachRequest)
{
    VirtualHost vh;
    // As the tools run it: the virtual host's bin/ first on PATH.
    EXPECT_EQ(run({"/bin/sh", "-c", "sudo reboot"}, {{"PATH", vh.path("bin") + ":" + std::getenv("PATH")}}).status,
              0);
    EXPECT_EQ(run({ZELSIM_BIN, "reboot", vh.dir(), "-f"}).status, 0);
    // Both requests are recorded in order, each with its arguments.
    EXPECT_EQ(read_file(vh.path("var/log/reboot_requests")), "reboot\nreboot -f\n");
    // A directory that is no virtual host gives a nonzero status.
    EXPECT_NE(run({ZELSIM_BIN, "reboot", vh.path("nohost")}).status, 0);
}

}  // namespace
