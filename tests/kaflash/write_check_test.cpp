// The write check against a card's flash: a read-back that differs is a failure
// even when its CRC-16 equals the data's, and the dumps it leaves.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host/vbios_gen.h"
#include "kaflash/flash/burn.h"
#include "kaflash/flash/job.h"
#include "kaflash/image/crc16.h"
#include "simfixture.h"
#include "spi_flash.h"

namespace {

class WriteCheck : public testsupport::SimLibrary {
protected:
    testsupport::TempDir work;
    std::vector<uint8_t> chip;
    std::string old_cwd;
    kaflash_job job{families[FAMILY_RT]};

    void SetUp() override
    {
        chip = sim::make_vbios_image({.family = sim::VbiosFamily::rt});
        const std::string image = work.path() + "/chip.bin";
        testsupport::write_file(image, std::string(chip.begin(), chip.end()));
        open(R"({"cards":[{"board":"r740","flash":{"image":")" + image + R"("}}]})");
        ASSERT_EQ(init_result, 0) << init_out;
        // A flash job holds the bus from the firmware first.
        ASSERT_EQ(drv_spi_bus_req(), 0);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        old_cwd = cwd;
        ASSERT_EQ(chdir(work.path().c_str()), 0);
    }
    void TearDown() override
    {
        if (!old_cwd.empty()) {
            EXPECT_EQ(chdir(old_cwd.c_str()), 0);
        }
        drv_spi_bus_release();
        SimLibrary::TearDown();
    }
};

TEST_F(WriteCheck, EveryByteMustMatch)
{
    // x^16 + x^12 + x^5 + 1, the CRC's own polynomial, laid over three bytes: an
    // error of that shape leaves the CRC as it was.
    std::vector<uint8_t> same_crc = chip;
    const uint8_t pattern[] = {0x01, 0x10, 0x21};
    for (size_t i = 0; i < 3; ++i)
        same_crc[0x4000 + i] ^= pattern[i];
    ASSERT_EQ(crc16_xmodem(same_crc.data(), same_crc.size()), crc16_xmodem(chip.data(), chip.size()));
    std::vector<uint8_t> one_bit = chip;
    one_bit[0x2345] ^= 0x08;

    char equal_line[64];
    const uint16_t crc = crc16_xmodem(chip.data(), chip.size());
    std::snprintf(equal_line, sizeof equal_line, "src checksum 0x%04x, dst checksum = 0x%04x\n", crc, crc);
    struct Case {
        const char* what;
        const std::vector<uint8_t>* data;
        int result;
        std::string out;   // the beginning of the output
    };
    const Case cases[] = {
        {"identical", &chip, 0, "write verified success!\n"},
        {"equal CRC", &same_crc, -1, std::string("[ERROR]: write_check(),N: write verified failed!\n") + equal_line},
        {"one bit", &one_bit, -1, "[ERROR]: write_check(),N: write verified failed!\nsrc checksum 0x"},
    };
    for (const Case& c : cases) {
        unlink("tmp.bin");
        unlink("tmp_w.bin");
        int result = 1;
        const std::string out = testsupport::mask_lines(output_of(
            [&] { result = write_check(job, c.data->data(), uint32_t(c.data->size())); }));
        EXPECT_EQ(result, c.result) << c.what;
        EXPECT_EQ(out.substr(0, c.out.size()), c.out) << c.what;
        if (c.result != 0) {
            // What came back and what was meant, side by side for the user.
            EXPECT_EQ(testsupport::read_file("tmp.bin"), std::string(chip.begin(), chip.end())) << c.what;
            EXPECT_EQ(testsupport::read_file("tmp_w.bin"), std::string(c.data->begin(), c.data->end())) << c.what;
        }
    }
}

}  // namespace
