// --dry-run reports what a write would change and touches nothing; --if-different
// leaves a chip that holds the image alone; the new option words and the old
// abbreviations they begin like keep their meanings.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/host.h"
#include "kaflash_cards.h"
#include "models/spi_controller.h"

namespace {

using namespace kaflash_cards;

class DryRun : public KaflashTest {
protected:
    // Builds a fresh sim::Host over the virtual host's directory on each call and adds card 0's
    // erase and page-program counts, so two calls around a run show whether that run erased or
    // programmed anything at all.
    uint32_t modifications(const VirtualHost& vh)
    {
        sim::Host host(vh.dir());
        const sim::FlashCounts c = sim::flash_counts(*host.card_at(0));
        return c.erases + c.page_programs;
    }
    // stat succeeds for any kind of path, so this reports that something by that name exists,
    // whatever its type.
    bool exists(const std::string& path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
};

TEST_F(DryRun, WritesNothingAndTellsWhatWouldChange)
{
    VirtualHost vh(host({card(R740)}));
    // 0x100000 bytes of 0xFF, the erased state, with the RT image copied over its start below.
    std::string old(0x100000, '\xFF');
    const std::vector<uint8_t> rt = image_of(sim::VbiosFamily::rt);
    old.replace(0, rt.size(), bytes(rt));
    // With this one flipped bit, a real update would have exactly one byte to program, which the
    // --update case expects as the single range 0x020000-0x020000.
    old[0x20000] = char(old[0x20000] ^ 0x01);   // differs from the file in one byte past the header
    load_flash(vh, old);
    const std::string image = file("rt.bin", rt);
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> lines;
    };
    // Each case lists text that must appear, not the whole output. The numbers follow from 64 KB
    // blocks: --erase 128 covers 0x20000 bytes (0x000000-0x01ffff), which is 2 blocks, and the
    // image's 0xC0000 bytes are 12 blocks. The log block at 0x0c0000 already holds only 0xFF, so
    // erasing it would change nothing. The --erase case checks two of its three ranges.
    const Case cases[] = {
        {{"--update", image},
         {"[adapter 0][0000:03:00.0] would erase 0x000000-0x0bffff (12 blocks of 64 KB)\n",
          "    0x020000-0x020000\n"}},
        {{"--eraseFlashLog"},
         {"[adapter 0][0000:03:00.0] would erase 0x0c0000-0x0cffff (1 blocks of 64 KB)\n",
          "would change nothing: the flash holds this already\n"}},
        {{"--erase", "128"},
         {"[adapter 0][0000:03:00.0] would erase 0x000000-0x01ffff (2 blocks of 64 KB)\n",
          // bytes of the image that are not already 0xFF
          "would change 1616 bytes in 3 ranges:\n    0x000000-0x00040f\n    0x000800-0x0009ff\n"}},
        {{"--updateLogByData", "12345678"},
         {"[adapter 0][0000:03:00.0] would erase 0x0c0000-0x0cffff (1 blocks of 64 KB)\n"}},
    };
    // Every case runs on the same card, so it depends on the cases before it leaving the flash
    // exactly as old.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--dry-run");
        // The counters are read again for each case, so a write by any single case fails that
        // case's check.
        const uint32_t before = modifications(vh);
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "[adapter 0][0000:03:00.0] dry run: nothing is erased or written\n")) << r.out;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(r.out, line)) << r.out;
        // A dry run must not print the success text of a real operation.
        EXPECT_FALSE(contains(r.out, "success")) << r.out;
        EXPECT_EQ(modifications(vh), before);
        EXPECT_EQ(flash(vh), old);
    }
    // A dry run must also leave no backup behind under the host's var/lib/kaflash.
    EXPECT_FALSE(exists(vh.path("var/lib/kaflash/backup")));
    EXPECT_EQ(vh.misuse_log(), "");
}

TEST_F(DryRun, IfDifferentLeavesAnUpToDateChipAlone)
{
    // The card's flash starts without this image, so the first --if-different run must still
    // write.
    VirtualHost vh(host({card(R740)}));
    const std::string image = file("rt.bin", image_of(sim::VbiosFamily::rt));
    RunResult r = kaflash(vh, {"--index", "0", "--update", image, "--if-different"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "burn vbios successful")) << r.out;
    const std::string updated = flash(vh);

    // After the first run the chip holds the image, so the second run has nothing to do and must
    // leave the counters as they are.
    uint32_t before = modifications(vh);
    r = kaflash(vh, {"--index", "0", "--update", image, "--if-different"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "[adapter 0][0000:03:00.0] up to date: the flash holds " + image +
                                    " already; nothing is written\n"))
        << r.out;
    EXPECT_FALSE(contains(r.out, "burn vbios successful")) << r.out;
    EXPECT_EQ(modifications(vh), before);

    // Without it the update writes as always.
    before = modifications(vh);
    // The same command without --if-different erases and programs again, although the bytes end up
    // identical to updated.
    r = kaflash(vh, {"--index", "0", "--update", image});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_GT(modifications(vh), before);
    EXPECT_EQ(flash(vh), updated);
    EXPECT_EQ(vh.misuse_log(), "");
}

// An abbreviation does what its whole word does: the old ones that a new word
// begins like (--res, --n, --no) and the new words' own.
TEST_F(DryRun, AbbreviationsKeepTheirMeaning)
{
    VirtualHost vh(host({card(R740)}));
    const std::string image = file("rt.bin", image_of(sim::VbiosFamily::rt));
    struct Case {
        std::vector<std::string> abbreviated;
        std::vector<std::string> whole;
    };
    const Case cases[] = {
        {{"--index", "0", "--res"}, {"--index", "0", "--reset"}},
        {{"--n", "0", "--list"}, {"--node", "0", "--list"}},
        {{"--no", "0", "--list"}, {"--node", "0", "--list"}},
        {{"--index", "0", "--update", image, "--dry"}, {"--index", "0", "--update", image, "--dry-run"}},
        {{"--index", "0", "--update", image, "--if", "--dry-run"},
         {"--index", "0", "--update", image, "--if-different", "--dry-run"}},
        {{"--index", "0", "--rest", "--dry-run"}, {"--index", "0", "--restore", "--dry-run"}},
        {{"--index", "0", "--update", image, "--no-b", "--dry-run"},
         {"--index", "0", "--update", image, "--no-backup", "--dry-run"}},
    };
    // Each abbreviation is compared with its whole word on the same host, by output and exit
    // status, not against fixed text.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.abbreviated.back());
        const RunResult a = kaflash(vh, c.abbreviated);
        const RunResult w = kaflash(vh, c.whole);
        EXPECT_EQ(a.out, w.out);
        EXPECT_EQ(a.status, w.status);
        EXPECT_FALSE(contains(a.out + a.err, "ambiguous")) << a.out << a.err;
        EXPECT_FALSE(contains(a.out, "Invalid Command")) << a.out;
    }
    // Still ambiguous, as before: --re (--reset, --reboot, --restore).
    const RunResult re = kaflash(vh, {"--index", "0", "--re"});
    // --re begins like more than one option word, so it is refused as an invalid command rather
    // than resolved.
    EXPECT_TRUE(contains(re.out, "Invalid Command")) << re.out;
    EXPECT_EQ(vh.misuse_log(), "");
}

}  // namespace
