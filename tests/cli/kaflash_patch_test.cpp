// Family patches of a full-image write (OPN, device, subsystem, link), the
// memory-parameter commands and custom-OPN image files; what the card decides
// is set through the virtual host's "straps" key, flash content is taken with
// `zelsim flash --dump`.
#include <cstring>
#include <string>

#include "kaflash_cards.h"

using namespace kaflash_cards;

namespace {

// Reads four bytes at at in host byte order; the caller keeps at + 4 within the string, as no
// bound is checked.
uint32_t word(const std::string& chip, size_t at)
{
    uint32_t v = 0;
    std::memcpy(&v, chip.data() + at, 4);
    return v;
}
// Returns bits hi down to lo, both inclusive, shifted to bit 0: bits(0xC58E0, 20, 5) is 0xC58E0 >>
// 5 = 0x62C7, masked to 16 bits. The widths used here stay at 16 bits or less, well inside the
// shift range.
uint32_t bits(uint32_t v, unsigned hi, unsigned lo) { return (v >> lo) & ((1u << (hi - lo + 1)) - 1); }

// CardSpec is taken by value, so the shared PALEN spec keeps its own OPN register value.
CardSpec with_opn(CardSpec c, const char* opn_reg_value)
{
    c.opn_value = opn_reg_value;
    return c;
}

// Only family and version are set; every other image field keeps its VbiosImageSpec default.
std::vector<uint8_t> palen_image(const std::string& version)
{
    sim::VbiosImageSpec spec;
    spec.family = sim::VbiosFamily::palen;
    spec.version = version;
    return sim::make_vbios_image(spec);
}

// The chip's OPN register value, the image version and the extra flags together decide what the
// write puts at 0x64 (OPN), the upper half of 0xA8 (device), bits 20..5 of 0xBC (subsystem), 0x68
// and 0x6C (both the same variant) and the link bits of 0x70.
TEST_F(KaflashTest, PalenOpnRows)
{
    struct Case {
        const char* name;
        const char* chip_opn;
        std::string version;
        std::vector<std::string> extra;
        uint32_t opn, device, subsystem, variant;
        int link;   // -1: 0x70 bits 16..14 and 4 as the image had them; else bits 16..14, bit 4
        int link_disabled;
    };
    const Case cases[] = {
        {"8178", "0x81780000", "017.002", {}, 0x8171, 0x55B7, 0x55B7, 0x10001, 0, 1},
        {"8178 upgraded", "0x81780000", "017.002", {"--updateOpn"}, 0x8176, 0x54B7, 0x54B7, 0x10001, 0, 1},
        {"8171 1.2.3", "0x81710000", "1.2.3", {}, 0x8180, 0x55B7, 0x55C7, 0x10001, 0, 1},
        {"8176 xrbi 23", "0x81760000", "1.2.3", {"--xrbi", "23"}, 0x8176, 0x54B7, 0x54B7, 0x10001, 1, 0},
        {"8180 xrbi 23", "0x81800000", "1.2.3", {"--xrbi", "23"}, 0x8180, 0x51B7, 0x51B7, 0, -1, -1},
    };
    for (const Case& c : cases) {
        VirtualHost vh(host({card(with_opn(PALEN, c.chip_opn))}));
        const std::vector<uint8_t> image = palen_image(c.version);
        std::vector<std::string> args{"--index", "0", "--update", file("pn.bin", image)};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 0) << c.name << r.out;
        const std::string chip = flash(vh);
        EXPECT_EQ(word(chip, 0x64), c.opn) << c.name;
        EXPECT_EQ(word(chip, 0xA8) >> 16, c.device) << c.name;
        EXPECT_EQ(bits(word(chip, 0xBC), 20, 5), c.subsystem) << c.name;
        EXPECT_EQ(word(chip, 0x68), c.variant) << c.name;
        EXPECT_EQ(word(chip, 0x6C), c.variant) << c.name;
        const uint32_t link = word(chip, 0x70);
        // In this case only bits 16..14 are compared against the image; bit 4 is not checked.
        if (c.link < 0) {
            EXPECT_EQ(bits(link, 16, 14), bits(word(bytes(image), 0x70), 16, 14)) << c.name;
        } else {
            EXPECT_EQ(bits(link, 16, 14), uint32_t(c.link)) << c.name;
            EXPECT_EQ(bits(link, 4, 4), uint32_t(c.link_disabled)) << c.name;
        }
    }
}

// The image's UMC board class and the host's straps (GPIO state, memory revision, die and size)
// choose the RT subsystem id; each case also checks the log line that shows which path was taken.
TEST_F(KaflashTest, RtSubsystemByBoardClassGpioAndMemory)
{
    struct Case {
        const char* name;
        CardSpec card;
        uint8_t board_class;
        std::string board;   // JSON members of the "straps" key
        uint32_t subsystem;
        std::string line;
    };
    const Case cases[] = {
        {"normal gpio 1", R740, 0x12, R"("gpio":1)", 0x62C7,
         "Parse GPIO state(GPIO[1:0]: 0x01) to distinguish RT Air-cooled or Liquid-cooled Card. \n"},
        {"normal gpio 0", R740, 0x12, R"("gpio":0)", 0x62B7, "Parse vbios_board_type:0x01 to distinguish HPC"},
        {"hpc c01 cdie 64g", R740, 0x10,
         R"("gpio":0,"memory_revision":"C01","memory_die":"samsung_c","memory_size":"64G")", 0x61D7,
         "R740 GDDR cfg: Board C01, samsung cdie, 64G DDR\n"},
        {"hpc gpio 1", R740, 0x10,
         R"("gpio":1,"memory_revision":"C01","memory_die":"samsung_c","memory_size":"64G")", 0x61E7,
         "R740 GDDR cfg: Board C01, samsung cdie, 64G DDR\n"},
        {"hpc unknown die", R740, 0x10, R"("gpio":0,"memory_revision":"B01","memory_die":7,"memory_size":"32G")",
         0x61F7, "R740 GDDR cfg: Board B01, DDR die not match\n"},
        {"gpio settles", R740, 0x12, R"("gpio":1,"gpio_unstable_reads":2)", 0x62C7,
         "[WARNING]: Read GPIO state error. Retry.....\n"},
        {"no board class", R740, 0x55, R"("gpio":1)", 0x62C7,
         "[WARNING]: Can't Get board_type from vbios file, Default as AI vbios file!\n"},
    };
    for (const Case& c : cases) {
        // The straps reach the card as the fourth argument of card(), a JSON member wrapped around
        // the case's members.
        VirtualHost vh(host({card(c.card, "", "", R"("straps":{)" + c.board + "}")}));
        sim::VbiosImageSpec spec;
        spec.family = sim::VbiosFamily::rt;
        spec.umc_board_class = c.board_class;
        const RunResult r = kaflash(vh, {"--index", "0", "--update", file("rt.bin", sim::make_vbios_image(spec))});
        EXPECT_EQ(r.status, 0) << c.name << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << c.name << "\n" << r.out;
        const std::string chip = flash(vh);
        EXPECT_EQ(bits(word(chip, 0xBC), 20, 5), c.subsystem) << c.name;
        // The second subsystem copy, at bits 17..32, straddles the words at 0x11C and 0x120, so
        // both are joined into one 64-bit value, 0x11C low, before shifting; it must match the
        // copy in 0xBC.
        const uint64_t f11c = uint64_t(word(chip, 0x11C)) | uint64_t(word(chip, 0x120)) << 32;
        EXPECT_EQ(uint32_t((f11c >> 17) & 0xFFFF), c.subsystem) << c.name;
    }
    // A GPIO that never settles stops the write before the flash is touched.
    VirtualHost vh(host({card(R740, "", "", R"("straps":{"gpio":1,"gpio_unstable_reads":1000})")}));
    const std::string before = flash(vh);
    const RunResult r = kaflash(vh, {"--index", "0", "--update", file("rt.bin", image_of(sim::VbiosFamily::rt))});
    EXPECT_EQ(r.status, 255);
    EXPECT_TRUE(contains(testsupport::mask_lines(r.out), "[ERROR]: get_board_subsysid(),N: Read GPIO state error. Exit.....\n"))
        << r.out;
    EXPECT_TRUE(flash(vh) == before);
}

TEST_F(KaflashTest, WxAndGrvPatches)
{
    // WX 0x8278, not ECO, Hynix memory: OPN block 0x8277 with the marker, device 0x6210.
    {
        VirtualHost vh(host({card(WX, "", "", R"("straps":{"gpio":2,"memory_die":"hynix"})")}));
        const RunResult r =
            kaflash(vh, {"--index", "0", "--update", file("wx.bin", image_of(sim::VbiosFamily::rt, 0x8277))});
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "not ECO chip!\nhynix die, ")) << r.out;
        const std::string chip = flash(vh);
        // The generated image's OPN block sits at 0x800 plus the generator's block offset; the low
        // half of the expected word is OPN 0x8277.
        const size_t opn_block = 0x800 + sim::VBIOS_GEN_OPN_BLOCK;
        EXPECT_EQ(word(chip, opn_block), 0x00018277u);
        EXPECT_EQ(word(chip, 0xA8) >> 16, 0x6210u);
        EXPECT_EQ(bits(word(chip, 0xBC), 20, 5), 0x6212u);   // 128 CU, GPIO 2
    }
    // GRV pin-strap 3, with and without --xtrl.
    struct Case {
        std::vector<std::string> extra;
        uint32_t link_disabled;
        const char* line;
    };
    // Without --xtrl the write disables xTRL and sets bit 4 of 0x70; with it, that bit is cleared.
    const Case cases[] = {{{}, 1, "Set xTRL disable!\n"}, {{"--xtrl"}, 0, "Set xTRL enable!\n"}};
    for (const Case& c : cases) {
        VirtualHost vh(host({card(GRV, "", "", R"("straps":{"pin_strap":3})")}));
        std::vector<std::string> args{"--index", "0", "--update", file("grv.bin", image_of(sim::VbiosFamily::grv, 0x8385))};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = kaflash(vh, args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_TRUE(contains(r.out, "Distinguish GRV Card type via pinstrap state(Pinstrap[7:4]: 0x03).\n")) << r.out;
        EXPECT_TRUE(contains(r.out, c.line)) << r.out;
        const std::string chip = flash(vh);
        // GRV keeps its subsystem one bit higher than RT does, at bits 21..6 of 0xBC.
        EXPECT_EQ(bits(word(chip, 0xBC), 21, 6), 0x6321u);
        // The second copy is split: bits 31..20 of 0x11C hold the low 12 bits 0x321, and bits 3..0
        // of 0x120 the top 4 bits 6, giving 6 << 12 | 0x321 = 0x6321.
        EXPECT_EQ(bits(word(chip, 0x11C), 31, 20), 0x321u);
        EXPECT_EQ(bits(word(chip, 0x120), 3, 0), 6u);
        EXPECT_EQ(bits(word(chip, 0x70), 4, 4), c.link_disabled);
    }
}

TEST_F(KaflashTest, UmcOnCDieCard)
{
    // All cases share one virtual host, so each sees the flash that the previous case left; the
    // auto-board write of the fourth case sets board 0xFF and rate 150, and the fifth case must
    // find both unchanged.
    VirtualHost vh(host({card(R740, "", "", R"("straps":{"memory_die":"samsung_c"})")}));
    std::vector<uint8_t> image = image_of(sim::VbiosFamily::rt);
    const size_t umc = 0x800 + sim::VBIOS_GEN_UMC_BLOCK;
    // umc holds the board type, umc + 1 the ECC setting and umc + 2 the data rate, the three bytes
    // that each case checks.
    image[umc + 1] = 1;   // ECC off
    image[umc + 2] = 2;   // 14 Gbps
    load_flash(vh, bytes(image));
    const std::string before = flash(vh);
    struct Case {
        std::vector<std::string> args;
        std::string out;
        bool writes;
        uint8_t board, ecc, rate;
    };
    // --ecc on is refused on C-die memory, an unknown rate such as 13000 writes nothing, and 15000
    // is stored as 150 and reported as 15.0 Gbps.
    const Case cases[] = {
        {{"--umc", "--ecc", "on"},
         "samsung cdie, [WARNING]: Can't set ecc to 'on' on the board that utilizes C-die DDR memory!\nINFO: umc ecc off\n",
         false, 0, 1, 2},
        {{"--umc", "--rate"}, "INFO: gddr6 data rate is 14 Gbps\n", false, 0, 1, 2},
        {{"--umc", "--rate", "13000"}, "[ERROR]: set_umc_para(),N: write unknown gddr6 data rate: 13000 Mbps\n", false, 0, 1,
         2},
        {{"--umc", "--rate", "15000", "--board", "auto"},
         "INFO: umc board type is auto detect mode.\nINFO: gddr6 data rate is 15.0 Gbps\n", true, 0xFF, 1, 150},
        {{"--umc"}, "[ERROR]: do_rt_flash(),N: The --umc must work with \"--ecc|--rate|--board\"\n", false, 0xFF, 1, 150},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--index", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // was is taken per case, so writes says whether this command changed the flash, not
        // whether the flash differs from the starting image.
        const std::string was = flash(vh);
        const RunResult r = kaflash(vh, args);
        EXPECT_TRUE(contains(testsupport::mask_lines(r.out), c.out)) << c.args.back() << "\n" << r.out;
        const std::string chip = flash(vh);
        EXPECT_EQ(chip != was, c.writes) << c.args.back();
        EXPECT_EQ(uint8_t(chip[umc]), c.board);
        EXPECT_EQ(uint8_t(chip[umc + 1]), c.ecc);
        EXPECT_EQ(uint8_t(chip[umc + 2]), c.rate);
    }
}

// Only --fclk is given, yet the command writes 0 to uclk and to the three 16-bit settings, while
// the first word, 0 in the image, reads 1 afterwards.
TEST_F(KaflashTest, McSetsTheRequestedValues)
{
    VirtualHost vh(host({card(GRV)}));
    std::vector<uint8_t> image = image_of(sim::VbiosFamily::grv, 0x8385);
    const size_t mc = 0x800 + sim::VBIOS_GEN_MC_BLOCK;
    const uint32_t old[] = {0, 1000, 900};
    // Three 32-bit words from mc and three 16-bit values from mc + 12 give fclk 1000 and uclk 900
    // at mc + 4 and mc + 8, then 800, 700 and 600 for the voltages and the reference, as the
    // expected output reads them back.
    std::memcpy(&image[mc], old, sizeof old);
    const uint16_t old16[] = {800, 700, 600};
    std::memcpy(&image[mc + 12], old16, sizeof old16);
    load_flash(vh, bytes(image));
    const RunResult r = kaflash(vh, {"--index", "0", "--mc", "--fclk", "1600"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(contains(r.out, "get mc PspEntry Location: 0x9b0 \nset fclk from 1000 to 1600 \nset uclk from 900 to 0 \n"
                                "set cfg_soc_voltage from 800 to 0 \nset cfg_mem_vddci from 700 to 0 \n"
                                "set cfg_ref from 600 to 0 \n"))
        << r.out;
    EXPECT_TRUE(contains(r.out, "[SUCCESS]: [adapter 0][0000:03:00.0] write mc parameter to flash success\n")) << r.out;
    const std::string chip = flash(vh);
    EXPECT_EQ(word(chip, mc), 1u);
    EXPECT_EQ(word(chip, mc + 4), 1600u);
    EXPECT_EQ(word(chip, mc + 8), 0u);
    // The word at mc + 12 covers the first two 16-bit values, both set to 0.
    EXPECT_EQ(word(chip, mc + 12), 0u);
    // Everything from 0x1000 to 0xC0000 must match the loaded image, so the command changed
    // nothing in that range.
    EXPECT_EQ(chip.substr(0x1000, 0xBF000), bytes(image).substr(0x1000, 0xBF000));
}

// Each case asks for a copy of src.bin with another OPN, written to the --of file; the module
// word, when present, goes in front of all the options.
TEST_F(KaflashTest, CustomOpnImages)
{
    VirtualHost vh(host({card(R740)}));
    const std::string src = file("src.bin", palen_image("1.2.3"));
    struct Case {
        const char* module;
        const char* opn;
        int status;
        std::string line;
        uint32_t written;
    };
    const Case cases[] = {
        {"pnflash", "8176", 0, "SUCCESS: OPN: 0x8176 TO ", 0x8176},
        // Without the module word: the family of the R740 card; --in and --opn are
        // never taken for --index and --opnInfo.
        {"", "8171", 0, "SUCCESS: OPN: 0x8171 TO ", 0x8171},
        {"rtflash", "8181", 255, "[ERROR]: modify_buf_base_opn(),N: not support opn 8181\n", 0},
    };
    for (const Case& c : cases) {
        const std::string dst = files.path() + "/dst_" + c.opn + ".bin";
        std::vector<std::string> args{"--opn", c.opn, "--in", src, "--of", dst};
        // An empty module leaves the arguments as they are, so the card's family decides.
        if (*c.module)
            args.insert(args.begin(), c.module);
        const RunResult r = kaflash(vh, args, "morvel;580\n");
        EXPECT_FALSE(contains(r.out, "Print opn Info")) << r.out;
        EXPECT_EQ(r.status, c.status) << c.opn << r.out;
        EXPECT_TRUE(contains(testsupport::mask_lines(r.out), c.line)) << r.out;
        // written is 0 only for the refused OPN; every other case must have produced a 1 MiB file
        // that carries the new OPN at 0x64.
        if (c.written) {
            const std::string out = testsupport::read_file(dst);
            EXPECT_EQ(out.size(), 0x100000u);
            EXPECT_EQ(word(out, 0x64), c.written);
        }
    }
}

}  // namespace
