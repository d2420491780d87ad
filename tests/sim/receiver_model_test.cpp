// The lane receiver's scope in the virtual host, driven through SMN as a capture
// would: its counters at the eye centre and a bit away, the duty-cycle comparator,
// missing patterns, a sample that never completes and refused configurations.
#include <gtest/gtest.h>

#include <string>

#include "libtune.h"
#include "simfixture.h"

namespace {

// Lane 0 of the Palen PHY: lane registers at this base + offset.
constexpr uint32_t LANE0 = 0x11e00000;
constexpr uint16_t SAMPLES = 30000;

class Receiver : public testsupport::SimLibrary {
protected:
    void open_lane(const std::string& eye)
    {
        open(R"({"cards":[{"device_id":"0x54b7","eye":)" + eye + "}]}");
        ASSERT_EQ(init_result, 0);
    }
    void set(uint32_t off, uint16_t v) { smn_write16(LANE0 + off, v); }
    uint16_t get(uint32_t off) { return smn_read16(LANE0 + off); }
    struct counts {
        int cnt3, cnt1;
        bool done;
    };
    // One sample at a mixer code and threshold: even slots, pattern under mask 6.
    counts sample(uint8_t mixer, uint16_t dac, uint16_t pattern, uint16_t src = 4,
                  uint16_t cal_mode = 0)
    {
        set(0x2188, mixer);
        set(0x2176, dac);
        set(0x2172, uint16_t(cal_mode << 13));
        set(0x2102, 0xAAAA);
        set(0x2104, uint16_t(0xA << 10 | pattern << 5 | 6));
        set(0x2108, uint16_t(src << 10));
        set(0x2100, SAMPLES - 1);
        set(0x2100, uint16_t(0x8000 | (SAMPLES - 1)));
        uint16_t status = get(0x210C);
        return {get(0x2114), status & 0x7FFF, (status & 0x8000) != 0};
    }
};

// Mixer code 2 sits at phase 34, the default eye centre; code 86 one UI away.
constexpr uint8_t AT_CENTRE = 2;
constexpr uint8_t ONE_UI_LATER = 86;

TEST_F(Receiver, LevelsAtTheCentreAndABitAway)
{
    open_lane(R"({"noise":0,"height":100,"isi":10})");
    // Centre 128, inner opening 78..178: bits 0 after a 0 sit at 58, 1 after 0 at 178.
    struct point {
        uint8_t mixer;
        uint16_t dac, pattern;
        int cnt3;
    };
    const int counted = SAMPLES / 2 / 4;   // even slots, one pattern of four
    for (point p : {point{AT_CENTRE, 57, 0, counted}, {AT_CENTRE, 58, 0, 0},
                    {AT_CENTRE, 177, 2, counted}, {AT_CENTRE, 178, 2, 0},
                    // A UI later the next bit is sampled: half of them ones.
                    {ONE_UI_LATER, 150, 0, counted / 2}}) {
        counts c = sample(p.mixer, p.dac, p.pattern);
        EXPECT_TRUE(c.done);
        EXPECT_EQ(c.cnt1, counted);
        EXPECT_EQ(c.cnt3, p.cnt3) << int(p.mixer) << " dac " << p.dac;
    }
}

TEST_F(Receiver, DutyCycleComparatorSwitchesAtTheOffset)
{
    open_lane(R"({"dcc_differential":140})");
    EXPECT_GT(sample(AT_CENTRE, 139, 0, 0, 1).cnt3, SAMPLES / 2);
    EXPECT_LT(sample(AT_CENTRE, 141, 0, 0, 1).cnt3, SAMPLES / 2);
}

TEST_F(Receiver, MissingPatternIsNeverCounted)
{
    open_lane(R"({"patterns":[6,4,2]})");
    EXPECT_EQ(sample(AT_CENTRE, 100, 0).cnt1, 0);
    EXPECT_GT(sample(AT_CENTRE, 100, 2).cnt1, 0);
}

TEST_F(Receiver, SampleThatNeverCompletes)
{
    open_lane(R"({"lanes":{"0":{"sample_never_completes":true}}})");
    EXPECT_FALSE(sample(AT_CENTRE, 100, 0).done);
}

TEST(ReceiverConfig, RefusedKnobs)
{
    for (const char* eye : {R"({"width":1.5})", R"({"patterns":[5]})", R"({"lanes":{"16":{}}})",
                            R"({"noise":"x"})", R"({"state":{"taps":[1,2]}})"}) {
        testsupport::TempDir dir;
        std::string cfg = dir.path() + "/c.json";
        testsupport::write_file(cfg, std::string(R"({"cards":[{"device_id":"0x54b7","eye":)") + eye + "}]}");
        testsupport::RunResult r = testsupport::run({ZELSIM_BIN, "create", dir.path() + "/vh", cfg});
        EXPECT_NE(r.status, 0) << eye;
        EXPECT_NE(r.err.find("eye"), std::string::npos) << r.err;
    }
}

}  // namespace
