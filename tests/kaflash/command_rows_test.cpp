// A job built without a command line runs the primary commands' rows on a card:
// what each row does reaches the flash, and the dispatch reports it with the
// row's line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/vbios_gen.h"
#include "kaflash/commands/commands.h"
#include "kaflash/commands/dispatch.h"
#include "kaflash/flash/job.h"
#include "simfixture.h"
#include "spi_flash.h"

namespace {

constexpr size_t RT_FLASH = 0x100000;
constexpr size_t LOG_ADDR = 0xC0000, LOG_LEN = 0x10000;

const command_row& row_of(const char* word)
{
    for (size_t i = 0; i < command_count; ++i)
        if (!std::strcmp(commands[i].option, word))
            return commands[i];
    ADD_FAILURE() << "no row " << word;
    return commands[0];
}

class CommandRows : public testsupport::SimLibrary {
protected:
    testsupport::TempDir work;
    std::string flash;   // the card's flash at the start

    void SetUp() override
    {
        const std::vector<uint8_t> image = sim::make_vbios_image({.family = sim::VbiosFamily::rt});
        flash.assign(RT_FLASH, '\xFF');
        std::memcpy(flash.data(), image.data(), std::min(image.size(), LOG_ADDR));
        std::memset(flash.data() + LOG_ADDR, 0x5A, LOG_LEN);   // log words in use
        const std::string path = work.path() + "/flash.bin";
        testsupport::write_file(path, flash);
        open(R"({"cards":[{"board":"r740","flash":{"image":")" + path + R"("}}]})");
        ASSERT_EQ(init_result, 0) << init_out;
    }
};

TEST_F(CommandRows, AJobRunsItsRowOnTheCard)
{
    kaflash_job job(families[FAMILY_RT]);
    struct Case {
        const char* row;
        const char* file;    // in the work directory, or none
        const char* line;    // in the dispatch's output
        std::string saved;   // what the file holds afterwards
    };
    const Case cases[] = {
        // A save of RT/WX holds the image and zeros up to its fixed length.
        {"save", "whole.bin", "read flash data to", flash.substr(0, LOG_ADDR) + std::string(RT_FLASH - LOG_ADDR, '\0')},
        {"saveLog", "log.bin", "read flash log data to", flash.substr(LOG_ADDR, LOG_LEN)},
        {"eraseFlashLog", nullptr, "log erase success", ""},
        {"saveLog", "erased.bin", "read flash log data to", std::string(LOG_LEN, '\xFF')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.row) + (c.file ? std::string(" ") + c.file : ""));
        const command_row& row = row_of(c.row);
        job.settings.command = &row;
        job.settings.area = row.area;
        job.settings.image_file = c.file ? work.path() + "/" + c.file : "";
        int r = -1;
        const std::string out = output_of([&] { r = flash_dispatch(job, 0); });
        EXPECT_EQ(r, 0) << out;
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        if (c.file) {
            EXPECT_TRUE(testsupport::read_file(job.settings.image_file) == c.saved);
        }
    }
}

}  // namespace
