// Post codes, security state and the card status report, run on virtual hosts
// whose flash holds a generated VBIOS image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/vbios_gen.h"
#include "testsupport.h"

using testsupport::RunResult;
using testsupport::TempDir;
using testsupport::VirtualHost;

namespace {

// Shorthand for the command's output text.
const auto body = testsupport::command_output;

// A virtual host with one card whose flash holds `image`.
class FlashHost {
public:
    // Writes the image to a file in a temporary directory and points the single 0x6320 card's
    // flash at it. Any extra text is added as more fields of that card's JSON object.
    explicit FlashHost(const std::vector<uint8_t>& image, const std::string& extra = "")
    {
        const std::string file = images_.path() + "/vbios.bin";
        testsupport::write_file(file, std::string(image.begin(), image.end()));
        vh_ = std::make_unique<VirtualHost>(
            R"({"cards":[{"device_id":"0x6320","flash":{"image":")" + file + "\"}" +
            (extra.empty() ? "" : "," + extra) + "}]}");
    }
    const VirtualHost& vh() const { return *vh_; }

private:
    // images_ is declared before vh_, so the host is destroyed before the directory holding its
    // image file is removed.
    TempDir images_;
    std::unique_ptr<VirtualHost> vh_;
};

// This is the analysis of 0x1f against the default generated image. The line ends in "\r\n"
// exactly as the program prints it.
const std::string NAME_1F = "\t[NOTE] postcode:0x1f, macro name: VBIOS_POST_MEM_TRAINING_DONE \r\n";
const std::string CANNOT = "\t[Failed] The vbios postcode cannot be analyzed! \n";

// 0x1f and 31 name the same code and give identical output. 0x1e has no name in the default image,
// so it prints the CANNOT line.
TEST(PostcodeCommand, HexAndDecimalAnalyseTheSameCode)
{
    FlashHost host(sim::make_vbios_image());
    const std::string expected = "    Input postcode:  0x1f\n" + NAME_1F + "\n";
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=0x1f"})), expected);
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=31"})), expected);
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=0x1e"})), "    Input postcode:  0x1e\n" + CANNOT + "\n");
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=31x"})),
              "[ERROR]: parse_postcode(),N: Invalid postcode '31x'!\n");
}

// A post code is a 32-bit number as written: a negative one or one past 32 bits is
// refused before anything is read, never taken for another code.
TEST(PostcodeCommand, RefusesWhatIsNoPostCode)
{
    // A host with no flash image is enough here, because refusal comes before any read. -postcode=
    // and -bp= share the same parsing.
    VirtualHost vh;
    for (const char* command : {"-postcode=", "-bp="}) {
        // The arguments break the rules in different ways. The first two are negative, 4294967296
        // and 0x100000000 both equal 2^32, "0x" has no digits, and "31x" has trailing text.
        for (const char* arg : {"-1", "-2147483648", "4294967296", "0x100000000", "0x", "", "31x"}) {
            SCOPED_TRACE(std::string(command) + arg);
            const RunResult r = vh.zeltune({std::string(command) + arg});
            EXPECT_EQ(body(r), std::string("[ERROR]: parse_postcode(),N: Invalid postcode '") + arg + "'!\n");
            EXPECT_EQ(r.status, 255);
        }
    }
}

TEST(PostcodeCommand, ImageFromZelsimVbios)
{
    TempDir dir;
    const std::string file = dir.path() + "/own.bin";
    // zelsim writes an image carrying its own name table. 300 is decimal, so it is reported as
    // 0x12c.
    const RunResult made = testsupport::run(
        {ZELSIM_BIN, "vbios", file, "--postcode", "0x77=MY_OWN_NAME", "--postcode", "300=THREE_HUNDRED"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string data = testsupport::read_file(file);
    FlashHost host(std::vector<uint8_t>(data.begin(), data.end()));
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=0x77"})),
              "    Input postcode:  0x77\n\t[NOTE] postcode:0x77, macro name: MY_OWN_NAME \r\n\n");
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=300"})),
              "    Input postcode:  0x12c\n\t[NOTE] postcode:0x12c, macro name: THREE_HUNDRED \r\n\n");
    // The default names are replaced.
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=0x1f"})), "    Input postcode:  0x1f\n" + CANNOT + "\n");
    // A code that is not a number makes zelsim fail instead of writing an image.
    EXPECT_NE(testsupport::run({ZELSIM_BIN, "vbios", file, "--postcode", "x=Y"}).status, 0);
}

TEST(PostcodeCommand, CurrentAndPreviousCodes)
{
    // Register 0x03810050 holds the current code and 0x03810054 the previous one, and each is
    // analysed against the image.
    FlashHost host(sim::make_vbios_image(), R"("registers":{"0x03810050":"0x1f","0x03810054":"0xa5"})");
    EXPECT_EQ(body(host.vh().zeltune({"-postcode"})),
              "  Current postcode:  0x1f\n" + NAME_1F +
                  "      Pre postcode:  0xa5\n"
                  "\t[NOTE] postcode:0xa5, macro name: VBIOS_POST_BOOT_COMPLETE \r\n\n");
}

TEST(PostcodeCommand, RomHeaderOutsideTheFlashData)
{
    std::vector<uint8_t> image = sim::make_vbios_image();
    // Stores 0xC0000 as a 32-bit value at offset 0x48, which the test expects to place the ROM
    // header outside the flash data, so no name can be found.
    sim::vbios_put32(image, 0x48, 0xC0000);
    FlashHost host(image);
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=31"})), "    Input postcode:  0x1f\n" + CANNOT + "\n");
}

TEST(PostcodeCommand, FlashThatCannotBeClaimedPrintsNothing)
{
    // The power firmware refuses to hand over the SPI bus.
    FlashHost host(sim::make_vbios_image(), R"("pmfw_version":"0x030402","smu":{"0x50":"0xfe"})");
    // Only the claim's own failure lines: no analysis line at all.
    EXPECT_EQ(body(host.vh().zeltune({"-postcode=31"})),
              "    Input postcode:  0x1f\n"
              "[ERROR]: wait_pmfw_done(),N: MSG_VAL=0xfe\n"
              "[ERROR]: send_smu_msg(),N: CMD=0x50,MSG=31\n"
              "[ERROR]: drv_spi_bus_req(),N: disable_pmfw failed\n"
              "\n");
}

// 0x000a0000 sets bits 17 and 19 and still reports BLANK, so bit 17 is checked before Secure's bit
// 19. A value with only the low 16 bits set prints nothing.
TEST(SecurityCommand, FirstStateBitWins)
{
    const std::pair<const char*, const char*> cases[] = {
        {"0x000a0000", "\tSecurity state is BLANK\n"},
        {"0x00010000", "\tSecurity state is UNKnown\n"},
        {"0x00080000", "\tSecurity state is Secure\n"},
        {"0x00040000", "\tSecurity state is PROTO\n"},
        {"0x00100000", "\tSecurity state is FRA\n"},
        {"0x00200000", "\tSecurity state is NOTRecognized\n"},
        {"0x0000ffff", ""},
    };
    for (const auto& [reg, out] : cases) {
        VirtualHost vh(std::string(R"({"cards":[{"device_id":"0x6320","registers":{"0x030101c0":")") + reg +
                       "\"}}]}");
        EXPECT_EQ(body(vh.zeltune({"-security"})), out) << reg;
    }
}

TEST(SecurityCommand, MailboxFailureIsReported)
{
    // mp0 never completes its mailbox request, so only the error line appears and no state is
    // printed.
    VirtualHost vh(R"({"cards":[{"device_id":"0x6320","mp0":{"never_finishes":true},
                                 "registers":{"0x030101c0":"0x00080000"}}]})");
    const std::string out = body(vh.zeltune({"-security"}));
    EXPECT_TRUE(out.ends_with("[ERROR]: security_handler(),N: Read security state failed!\n")) << out;
    EXPECT_EQ(out.find("Security state is"), std::string::npos) << out;
}

TEST(ZelstatusCommand, LinkSummaryAndBothPostcodes)
{
    // 0x03810990 holds the bootcode postcode and 0x03810050 the vbios postcode, and both appear at
    // the end of the report.
    FlashHost host(sim::make_vbios_image(), R"("registers":{"0x03810050":"0x1f","0x03810990":"0x12345659"})");
    const std::string out = body(host.vh().zeltune({"-zelstatus"}));
    const std::string tail =
        "-------------------------------------------------------------------\n\n"
        "Bootcode postcode =  0x12345659\n"
        "\t[NOTE] bootcode run stop: blank 状态正常运行结束后的最终code\n"
        "   vbios postcode =  0x1f\n" +
        NAME_1F + "\n";
    EXPECT_TRUE(out.ends_with(tail)) << out;
    // The report opens with the link summary. The label is right-aligned in 30 columns, so "PCIE
    // link width = " begins at offset 15.
    EXPECT_EQ(out.find("PCIE link width = "), 15u) << out;
}

}  // namespace
