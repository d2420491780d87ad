// Power cuts during a flash update: the virtual host kills the flash program at a
// chosen flash operation (erase, page program or page read). After each cut the
// next run reports the interrupted update, a new write is refused, --restore puts
// back byte for byte what the chip held before, and the update then succeeds. A
// write whose every read-back differs is undone by the program itself, and the
// backups and the journal refuse a planted link or a directory anyone may write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host/host.h"
#include "kaflash_cards.h"
#include "models/spi_controller.h"

namespace {

using namespace kaflash_cards;

struct op_counts {
    uint64_t erases = 0, programs = 0, reads = 0;
    uint64_t total() const { return erases + programs + reads; }
    op_counts operator-(const op_counts& o) const
    {
        return {erases - o.erases, programs - o.programs, reads - o.reads};
    }
};

op_counts counts_of(const VirtualHost& vh)
{
    sim::Host host(vh.dir());
    const sim::FlashCounts c = sim::flash_counts(*host.card_at(0));
    return {c.erases, c.page_programs, c.page_reads};
}

// Sets (or with 0 clears) the card's power cut in the host's configuration.
void set_power_cut(const VirtualHost& vh, uint64_t at)
{
    const std::string path = vh.path("sim.json");
    nlohmann::json cfg = nlohmann::json::parse(testsupport::read_file(path));
    cfg["cards"][0]["flash"]["power_cut_at"] = at;
    testsupport::write_file(path, cfg.dump(2));
}

enum class phase { erase, erase_check, program, read_back };
const char* phase_name(phase p)
{
    static const char* const names[] = {"erase", "erase check", "program", "read-back"};
    return names[int(p)];
}

// Where a cut `done` operations into the update falls, by what the update did in
// all (`whole`): the kinds the chip had carried out when it stopped tell.
phase phase_of(const op_counts& done, const op_counts& whole)
{
    if (done.programs == whole.programs)
        return phase::read_back;
    if (done.programs > 0)
        return phase::program;
    return done.erases < whole.erases ? phase::erase : phase::erase_check;
}

struct family_case {
    const char* name;
    CardSpec card;
    sim::VbiosFamily family;
    uint32_t flash_size;
    uint32_t programmed;   // bytes an update programs
};
const family_case PALEN_CASE{"palen", PALEN, sim::VbiosFamily::palen, 0x100000, 0xC0000};
const family_case RT_CASE{"rt", R740, sim::VbiosFamily::rt, 0x100000, 0xC0000};
// GRV: the image and DF coefficient segments (the user log is kept).
const family_case GRV_CASE{"grv", GRV, sim::VbiosFamily::grv, 0x200000, 0x1C0000};

class PowerCut : public KaflashTest {
protected:
    // A card holding an older image of the family, its log words in use.
    std::string old_flash(const family_case& f)
    {
        const uint32_t flash_size = f.flash_size;
        sim::VbiosImageSpec spec;
        spec.family = f.family;
        spec.size = sim::vbios_family_size(f.family);
        spec.version = "016.001.000.001";
        const std::vector<uint8_t> image = sim::make_vbios_image(spec);
        std::string flash(flash_size, '\xFF');
        flash.replace(0, image.size(), bytes(image));
        if (flash_size > 0xD0000)
            flash.replace(0xC0000, 0x100, std::string(0x100, '\x5A'));
        return flash;
    }

    // Cuts the update short at moments spread over its erase, program and read-back
    // (those from `first` up to `end` of the list), and recovers each time.
    void cut_and_recover(const family_case& f, size_t first, size_t end)
    {
        VirtualHost vh(host({card(f.card)}));
        const std::string old = old_flash(f);
        const std::string image = file("new.bin", image_of(f.family));
        load_flash(vh, old);

        // An update that runs through: what it does, in all.
        const op_counts start = counts_of(vh);
        RunResult r = kaflash(vh, {"--index", "0", "--update", image});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const std::string updated = flash(vh);
        const op_counts whole = counts_of(vh) - start;
        ASSERT_EQ(whole.programs * 256, f.programmed);
        // The ranges are read once for the backup and once in the erase check, and
        // the image once more in the read-back: the erases and programs end at
        // the end of the update minus the read-back.
        const uint64_t T = whole.total();
        const uint64_t P = whole.programs, E = whole.erases;
        const uint64_t program_start = T - P - P;   // the read-back reads as many pages as were programmed
        const uint64_t erase_start = program_start - P - E;
        const struct {
            uint64_t at;
            phase in;
        } moments[] = {
            {erase_start + 1, phase::erase},
            {erase_start + E / 2, phase::erase},
            {erase_start + E - 1, phase::erase},
            {erase_start + E + P / 2, phase::erase_check},
            {program_start + 1, phase::program},
            {program_start + P / 3, phase::program},
            {program_start + P / 2 + 1, phase::program},   // GRV: in the DF coefficients
            {program_start + P - 1, phase::program},
            {program_start + P + 1, phase::read_back},
            {program_start + P + P / 2, phase::read_back},
        };
        for (size_t i = first; i < end && i < std::size(moments); ++i) {
            const uint64_t at = moments[i].at;
            load_flash(vh, old);
            const op_counts before = counts_of(vh);
            set_power_cut(vh, before.total() + at);
            r = kaflash(vh, {"--index", "0", "--update", image});
            const op_counts done = counts_of(vh) - before;
            set_power_cut(vh, 0);
            const phase p = phase_of(done, whole);
            SCOPED_TRACE(std::string(f.name) + ", cut after operation " + std::to_string(at) + " of " +
                         std::to_string(T) + " (" + phase_name(p) + ")");
            ASSERT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
            ASSERT_EQ(done.total(), at);
            EXPECT_EQ(phase_name(p), phase_name(moments[i].in));
            if (p != phase::read_back) {
                EXPECT_NE(flash(vh), old);
            }

            // The next run says so first, and a new write is refused with the flash untouched.
            const std::string cut = flash(vh);
            r = kaflash(vh, {"--list"});
            EXPECT_TRUE(r.err.starts_with("[WARNING]: An update of ZEL_0 (0000:03:00.0) was interrupted: --update " +
                                          image))
                << r.err;
            EXPECT_TRUE(contains(r.err, "kaflash --index 0 --restore")) << r.err;
            r = kaflash(vh, {"--index", "0", "--update", image});
            EXPECT_NE(r.status, 0);
            EXPECT_TRUE(contains(r.out + r.err, "nothing is written until it is restored")) << r.out << r.err;
            EXPECT_EQ(flash(vh), cut);

            // The restore brings back what the chip held, and the update then goes through.
            r = kaflash(vh, {"--index", "0", "--restore"});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(flash(vh), old);
            r = kaflash(vh, {"--index", "0", "--update", image});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.err.find("interrupted"), std::string::npos) << r.err;
            EXPECT_EQ(flash(vh), updated);
        }
        EXPECT_EQ(vh.misuse_log(), "");
    }
};

// Each family's moments in parts, so that a part stays well within a test's time
// (the GRV update writes 1.75 MiB segment by segment).
struct cut_part {
    const family_case* family;
    size_t first, end;
};
class PowerCutPart : public PowerCut, public ::testing::WithParamInterface<cut_part> {};

TEST_P(PowerCutPart, UpdateIsRecovered)
{
    const cut_part& c = GetParam();
    cut_and_recover(*c.family, c.first, c.end);
}

const cut_part cut_parts[] = {
    {&PALEN_CASE, 0, 5}, {&PALEN_CASE, 5, 10}, {&RT_CASE, 0, 5},  {&RT_CASE, 5, 10},
    {&GRV_CASE, 0, 4},   {&GRV_CASE, 4, 7},    {&GRV_CASE, 7, 10},
};
INSTANTIATE_TEST_SUITE_P(Moments, PowerCutPart, ::testing::ValuesIn(cut_parts),
                         [](const ::testing::TestParamInfo<cut_part>& i) {
                             return std::string(i.param.family->name) + "_from_" + std::to_string(i.param.first);
                         });

// A write whose read-back differs every time: the program writes the old contents
// back and says so; when their read-back fails too, the card is reported erased.
TEST_F(PowerCut, FailedWriteIsRestored)
{
    const family_case& f = RT_CASE;
    struct Case {
        const char* name;
        const char* fault;
        bool restored;
    };
    const Case cases[] = {
        {"three bad read-backs", R"("bad_reads_after_program":1,"bad_read_rounds":3)", true},
        {"every read-back bad", R"("bad_reads_after_program":1)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(host({card(f.card, "", c.fault)}));
        const std::string old = old_flash(f);
        load_flash(vh, old);
        const std::string image = file("new.bin", image_of(f.family));
        RunResult r = kaflash(vh, {"--index", "0", "--update", image});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(contains(r.out, "ZEL_0 failed to burn the VBIOS; the old image restored and verified"), c.restored)
            << r.out;
        EXPECT_EQ(contains(r.out, "the board's VBIOS was already erased!"), !c.restored) << r.out;
        EXPECT_EQ(contains(r.out, "Don't reboot the system"), !c.restored) << r.out;
        if (c.restored) {
            EXPECT_EQ(flash(vh), old);
        }
        // Only an unverified flash keeps the journal entry.
        struct stat st;
        EXPECT_EQ(stat(vh.path("var/lib/kaflash/journal/0000_03_00.0.json").c_str(), &st) == 0, !c.restored);
    }
}

// Backups, the journal and the restore refuse a directory that was planted: a
// symbolic link, or one that others may write into. Nothing is erased then.
TEST_F(PowerCut, PlantedStateDirectoriesAreRefused)
{
    struct Case {
        const char* dir;       // under var/lib/kaflash
        bool link;             // a symbolic link, else a directory writable by all
        const char* command;
        const char* refusal;
    };
    const Case cases[] = {
        {"backup", true, "--update", "Refusing the backup directory"},
        {"backup", false, "--update", "Refusing the backup directory"},
        {"journal", true, "--update", "Refusing the journal directory"},
        {"journal", false, "--update", "Refusing the journal directory"},
        {"backup", true, "--restore", "Refusing the backup directory"},
        {"journal", false, "--restore", "Refusing the journal directory"},
    };
    const family_case& f = RT_CASE;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " with " + c.dir + (c.link ? " a link" : " writable by all"));
        VirtualHost vh(host({card(f.card)}));
        const std::string old = old_flash(f);
        load_flash(vh, old);
        const std::string image = file("new.bin", image_of(f.family));
        if (std::string(c.command) == "--restore") {
            ASSERT_EQ(kaflash(vh, {"--index", "0", "--update", image}).status, 0);
        }
        const std::string before = flash(vh);
        const std::string state = vh.path("var/lib/kaflash");
        mkdir(vh.path("var/lib").c_str(), 0755);
        mkdir(state.c_str(), 0700);
        const std::string dir = state + "/" + c.dir;
        const std::string elsewhere = files.path() + "/elsewhere";
        mkdir(elsewhere.c_str(), 0700);
        std::filesystem::remove_all(dir);
        if (c.link) {
            ASSERT_EQ(symlink(elsewhere.c_str(), dir.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
            ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
        }
        std::vector<std::string> args{"--index", "0", c.command};
        if (std::string(c.command) == "--update")
            args.push_back(image);
        const RunResult r = kaflash(vh, args);
        EXPECT_NE(r.status, 0);
        EXPECT_TRUE(contains(r.err + r.out, c.refusal)) << r.out << r.err;
        EXPECT_EQ(flash(vh), before);
        // Nothing was made in the planted place.
        struct stat st;
        EXPECT_NE(stat((elsewhere + "/0000_03_00.0.json").c_str(), &st), 0);
    }
}

}  // namespace
