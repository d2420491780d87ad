// Cards named by board family: the identity each family's card carries, keys of
// the card's own entry winning, and refused board keys.
#include <gtest/gtest.h>

#include <string>

#include "testsupport.h"

namespace {

// Builds each card from one JSON entry in its own virtual host, then checks its identity with
// zelsim peek and its flash size with a zelsim flash dump. The opn row shows the fuse taking the
// opn in its upper half: "0x8285" gives 0x82850000 in place of r740's 0x82750000.
TEST(BoardPreset, IdentityOfEachFamily)
{
    struct Case {
        const char* card;
        uint32_t device_id;
        // fuse_reg is the address peeked; fuse is the value expected there.
        uint32_t fuse_reg, fuse;
        // Byte count of the dumped flash.
        size_t flash_size;
    };
    const Case cases[] = {
        {R"({"board":"palen"})", 0x51B7, 0x5D6D0, 0x81800000, 0x100000},
        {R"({"board":"r740"})", 0x61B7, 0x5D5C4, 0x82750000, 0x100000},
        {R"({"board":"r740_ai"})", 0x6210, 0x5D5C4, 0x82770000, 0x100000},
        {R"({"board":"grv"})", 0x6310, 0x5D22C, 0x83850000, 0x200000},
        {R"({"board":"hrv"})", 0x6320, 0x5D22C, 0x83760000, 0x200000},
        {R"({"board":"r740","opn":"0x8285"})", 0x61B7, 0x5D5C4, 0x82850000, 0x100000},
        // The entry's own keys win over the family's.
        {R"({"board":"grv","device_id":"0x6320","flash":{"jedec":"0x1440c8"}})", 0x6320, 0x5D22C, 0x83850000,
         0x100000},
        {R"({"board":"palen","registers":{"0x5d6d0":"0x81760000"}})", 0x51B7, 0x5D6D0, 0x81760000, 0x100000},
    };
    for (const Case& c : cases) {
        // The entry becomes the only element of "cards", so it is always card "0" below.
        testsupport::VirtualHost vh(std::string(R"({"cards":[)") + c.card + "]}");
        // << binds tighter than |, so the expected word is the device ID over 0x1D94: palen's
        // 0x51B7 gives 0x51B71D94.
        EXPECT_EQ(vh.peek("0", 0x10140000), c.device_id << 16 | 0x1D94) << c.card;
        EXPECT_EQ(vh.peek("0", c.fuse_reg), c.fuse) << c.card;
        testsupport::TempDir tmp;
        // The dump runs as a separate zelsim process against the same host directory, so its size
        // shows what the created host holds.
        const auto r = testsupport::run({ZELSIM_BIN, "flash", vh.dir(), "0", "--dump", tmp.path() + "/f.bin"});
        // Stops at the first failed dump, since reading a missing file would only add noise.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(testsupport::read_file(tmp.path() + "/f.bin").size(), c.flash_size) << c.card;
    }
    // With security "PROTO" the peek must give exactly bit 18 (0x40000), no other bit.
    testsupport::VirtualHost secure(R"({"cards":[{"board":"r740","security":"PROTO"}]})");
    EXPECT_EQ(secure.peek("0", 0x038101C0), 1u << 18);
}

TEST(BoardPreset, MalformedKeysRefused)
{
    struct Case {
        const char* card;
        const char* message;
    };
    const Case cases[] = {
        {R"({"board":"rt"})", "cards[0].board: expected one of palen, r740, r740_ai, grv, hrv"},
        {R"({"board":7})", "cards[0].board: expected one of"},
        {R"({"opn":"0x8275"})", "cards[0].opn: needs a board"},
        {R"({"board":"r740","opn":"0x18275"})", "cards[0].opn"},
        {R"({"board":"r740","flash":5})", "cards[0].flash: expected an object"},
        {R"({"security":"LOCKED"})", "cards[0].security: expected one of"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json", std::string(R"({"cards":[)") + c.card + "]}");
        const auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        EXPECT_NE(r.status, 0) << c.card;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.card << "\n" << r.err;
    }
}

}  // namespace
