// PCIe core, configuration-space and DXIO PHY models: the chip's SMN view of its PCI
// functions is the host's sysfs view, writes behave as on the chip, and bad knobs are
// refused at creation.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "libtune.h"
#include "simfixture.h"

namespace {

using testsupport::read_file;

class ConfigSpaces : public testsupport::SimLibrary {
protected:
    void SetUp() override
    {
        open(R"({"cards":[{"bus":"0000:05:00.0","device_id":"0x6310",
                 "pcie":{"speed_code":3,"width_code":4}}]})");
        ASSERT_EQ(init_result, 0);
        char real[PATH_MAX];
        ASSERT_TRUE(realpath(host->path("sys/bus/pci/devices/0000:05:00.0").c_str(), real));
        std::string ep = real;
        std::string ds = ep.substr(0, ep.rfind('/'));
        std::string us = ds.substr(0, ds.rfind('/'));
        files[0] = us + "/config";
        files[1] = ds + "/config";
        files[2] = ep + "/config";
    }
    static uint32_t le32(const std::string& bytes, size_t off)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; i--)
            v = v << 8 | uint8_t(bytes[off + i]);
        return v;
    }
    void set16(int function, size_t off, uint16_t value)
    {
        std::string c = read_file(files[function]);
        c[off] = char(value & 0xFF);
        c[off + 1] = char(value >> 8);
        testsupport::write_file(files[function], c);
    }

    static constexpr uint32_t bases[3] = {0x11100000, 0x10100000, 0x10140000};
    static constexpr uint32_t caps[3] = {0x58, 0x58, 0x64};
    std::string files[3];
};

TEST_F(ConfigSpaces, SmnShowsTheHostsConfigBytes)
{
    for (int f = 0; f < 3; f++) {
        std::string bytes = read_file(files[f]);
        ASSERT_EQ(bytes.size(), 4096u);
        for (uint32_t off = 0; off < 0x200; off += 4)
            ASSERT_EQ(smn_read32(bases[f] + off), le32(bytes, off)) << f << " " << off;
        // The PCI Express capability where the chip has it, showing the configured link.
        EXPECT_EQ(smn_read8(bases[f] + caps[f]), 0x10);
        EXPECT_EQ(smn_read16(bases[f] + caps[f] + 0x12) & 0x3FF, 4u | 8u << 4) << f;
    }
    EXPECT_EQ(smn_read32(0x10140000), 0x63101D94u);
}

TEST_F(ConfigSpaces, WritesReachTheHostAndBehaveAsOnTheChip)
{
    const uint32_t devctl = bases[2] + caps[2] + 0x08;
    smn_write16(devctl, 0x500F);
    EXPECT_EQ(le32(read_file(files[2]), caps[2] + 0x08) & 0xFFFF, 0x500Fu);

    // Device Status: error bits clear when written with 1, AUX power (bit 4) stays.
    set16(1, caps[1] + 0x0A, 0x001F);
    smn_write16(bases[1] + caps[1] + 0x0A, 0x0005);
    EXPECT_EQ(smn_read16(bases[1] + caps[1] + 0x0A), 0x001A);

    // AER status registers are write-one-to-clear as a whole.
    set16(0, 0x104, 0x1010);
    smn_write32(bases[0] + 0x104, 0x0010);
    EXPECT_EQ(smn_read32(bases[0] + 0x104), 0x1000u);

    // Identity and Link Status are read-only; Link Control is not.
    smn_write32(bases[2], 0);
    EXPECT_EQ(smn_read32(bases[2]), 0x63101D94u);
    uint32_t link = smn_read32(bases[2] + caps[2] + 0x10);
    smn_write32(bases[2] + caps[2] + 0x10, 0x00000008);
    EXPECT_EQ(smn_read32(bases[2] + caps[2] + 0x10), (link & 0xFFFF0000) | 0x8);
    EXPECT_EQ(host->misuse_log(),
              "card 0:\n"
              "pcie_config_space: write of 0x00000000 to the read-only vendor ID, device ID at 0x00 of the endpoint\n"
              "pcie_config_space: write of 0x00000008 to the read-only Link Status at 0x74 of the endpoint\n");
    host->allow_misuse();

    // A file changed by the host is what the chip sees next.
    set16(0, caps[0] + 0x08, 0x2040);
    EXPECT_EQ(smn_read16(bases[0] + caps[0] + 0x08), 0x2040);
}

// PCI Status and Device Status share a dword with Command and Device Control: their
// error bits clear on 1 and nothing else changes them, so a write of the control half
// (a read-modify-write of the dword) must leave errors nobody has read.
TEST_F(ConfigSpaces, ControlWritesKeepUnreadErrors)
{
    struct Pair {
        const char* what;
        uint32_t control, status;   // offsets in the function, by PCI Express capability or not
        bool in_pcie_cap;
        uint16_t errors, read_only, control_bits;
    };
    const Pair pairs[] = {
        {"Command / PCI Status", 0x04, 0x06, false, 0xF900, 0x0010, 0x0100},
        {"Device Control / Device Status", 0x08, 0x0A, true, 0x000F, 0x0010, 0x000F},
    };
    for (int f = 0; f < 3; f++)
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(p.what) + " of function " + std::to_string(f));
            const uint32_t base = p.in_pcie_cap ? caps[f] : 0;
            const uint32_t control = bases[f] + base + p.control, status = bases[f] + base + p.status;
            set16(f, base + p.status, uint16_t(p.errors | p.read_only));
            smn_write16(control, uint16_t(smn_read16(control) | p.control_bits));
            EXPECT_EQ(smn_read16(control) & p.control_bits, p.control_bits);
            EXPECT_EQ(smn_read16(status), p.errors | p.read_only);
            // Written with 0 the status bits stay; with 1 the error bits clear, one at a time.
            smn_write32(bases[f] + base + p.control, smn_read16(control));
            EXPECT_EQ(smn_read16(status), p.errors | p.read_only);
            const uint16_t lowest = uint16_t(p.errors & -p.errors);
            smn_write16(status, uint16_t(lowest | p.read_only));
            EXPECT_EQ(smn_read16(status), (p.errors & ~lowest) | p.read_only);
            smn_write16(status, 0xFFFF);
            EXPECT_EQ(smn_read16(status), p.read_only);
        }
}

// The tools write 8 and 16 bits as a read-modify-write of the dword: the read-only
// fields beside the register are written with what they hold, which is no misuse.
TEST_F(ConfigSpaces, NarrowWritesBesideReadOnlyFieldsAreNoMisuse)
{
    for (int f = 0; f < 3; f++) {
        SCOPED_TRACE(f);
        const uint32_t link_control = bases[f] + caps[f] + 0x10;
        smn_write16(link_control, smn_read16(link_control) | 0x8);
        EXPECT_EQ(smn_read16(link_control + 2) & 0x3FF, 4u | 8u << 4);
        smn_write8(bases[f] + 0x0C, 0x10);   // cache line size, beside the header type
        smn_write16(bases[f] + 0x04, smn_read16(bases[f] + 0x04) | 0x0100);
        smn_write16(bases[f] + caps[f] + 0x08, smn_read16(bases[f] + caps[f] + 0x08) | 0xF);
        // The dwords of the identity, the capability lists and the core's status,
        // written back as read.
        for (uint32_t off : {0x00u, 0x08u, 0x0Cu, 0x2Cu, 0x34u, caps[f], caps[f] + 0x10, 0x100u})
            smn_write32(bases[f] + off, smn_read32(bases[f] + off));
    }
    for (uint32_t reg : {0x11140288u, 0x11140290u, 0x111402b0u, 0x11140294u, 0x11180088u, 0x11180860u,
                         0x111800a0u, 0x11140218u, 0x11180038u})
        smn_write32(reg, smn_read32(reg));
    // The width asked for is the tools' to set.
    smn_write32(0x11140288, (smn_read32(0x11140288) & ~7u) | 3);
    EXPECT_EQ(host->misuse_log(), "");
}

// A write that would change a read-only field leaves it as it was; the other bits of
// the register take the write.
TEST(PcieReadOnlyFields, KeepTheirValue)
{
    struct Row {
        const char* config;
        uint32_t addr;
        uint32_t value;
        uint32_t kept;   // bits that keep their value
    } rows[] = {
        {"{}", 0x10140000, 0x12345678, 0xFFFFFFFF},
        {"{}", 0x10100008, 0x12000001, 0xFFFFFFFF},
        {"{}", 0x1110000C, 0x00000010, 0x00FF0000},
        {"{}", 0x10140034, 0x00000000, 0x000000FF},
        {"{}", 0x10140074, 0x00000008, 0xFFFF0000},
        {"{}", 0x10140100, 0x00000000, 0xFFFFFFFF},
        {"{}", 0x11140288, 0x00000003, 0x00000270},
        {"{}", 0x111402b0, 0x00000010, 0x00000007},
        {"{}", 0x11140290, 0x00000000, 0x00000000},   // the newer core's speed is elsewhere
        {R"({"cards":[{"device_id":"0x61b7"}]})", 0x11140290, 0x00000001, 0x0000C000},
        {"{}", 0x11140294, 0x00000000, 0xFFFFFFFF},
        {"{}", 0x11180038, 0x00000007, 0xFFFFFFFF},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.config << " " << std::hex << r.addr);
        testsupport::VirtualHost vh(r.config);
        sim::Host host(vh.dir());
        sim::Card& card = *host.card_at(0);
        const uint32_t before = card.read32(r.addr);
        card.write32(r.addr, r.value);
        EXPECT_EQ(card.read32(r.addr), (before & r.kept) | (r.value & ~r.kept));
        EXPECT_EQ(vh.misuse_log().empty(), (before & r.kept) == (r.value & r.kept));
        vh.allow_misuse();
    }
}

TEST(PcieModelConfig, BadKnobsRefused)
{
    struct Case {
        const char* card;
        const char* message;
    };
    const Case cases[] = {
        {R"("pcie": 3)", "pcie: expected an object"},
        {R"("pcie": {"width_code": 8})", "pcie.width_code"},
        {R"("pcie": {"speed_code": "fast"})", "speed_code"},
        // The older cores' 2-bit speed field ends at Gen4.
        {R"("device_id": "0x54b7", "pcie": {"speed_code": 4})", "pcie.speed_code"},
        {R"("device_id": "0x6211", "pcie": {"speed_code": 4})", "pcie.speed_code"},
        {R"("pcie": {"detected_lanes": "0x10000"})", "pcie.detected_lanes"},
        {R"("pcie": {"nak_received_16": 65536})", "pcie.nak_received_16"},
        {R"("pcie": {"ltssm": [1, 256]})", "pcie.ltssm"},
        {R"("pcie": {"ltssm": "0x10"})", "pcie.ltssm"},
        {R"("pcie": {"max_payload": 300})", "pcie.max_payload"},
        {R"("pcie": {"max_read_request": 8192})", "pcie.max_read_request"},
        {R"("pcie": {"rcb": 100})", "pcie.rcb"},
        {R"("dxio": [])", "dxio: expected an object"},
        {R"("dxio": {"work_mode": 4})", "dxio.work_mode"},
        {R"("dxio": {"lane_fom": [1, 2]})", "dxio.lane_fom: expected 16 values"},
        {R"("dxio": {"lane_status": "0x10000"})", "dxio.lane_status"},
        {R"("pcie": {"width_fault": "sometimes"})", "pcie.width_fault"},
        {R"("pcie": {"width_reconfig_polls": -1})", "negative"},
        {R"("pcie": {"max_speed": 16})", "pcie.max_speed"},
        {R"("pcie": {"max_speed": 0})", "pcie.max_speed"},
        // A link said to run above the Max Link Speed of either end.
        {R"("pcie": {"speed_code": 4, "max_speed": 3})",
         "pcie.speed_code: 4 (32 GT/s) is above the link's Max Link Speed, 8 GT/s (pcie.max_speed 3, "
         "root_port.max_speed 5)"},
        {R"("pcie": {"speed_code": 4}, "root_port": {"max_speed": 4})",
         "pcie.speed_code: 4 (32 GT/s) is above the link's Max Link Speed, 16 GT/s (pcie.max_speed 5, "
         "root_port.max_speed 4)"},
        {R"("device_id": "0x61b7", "pcie": {"speed_code": 3, "max_speed": 1})", "pcie.speed_code: 3 (16 GT/s)"},
        {R"("root_port": {"max_speed": 0})", "root_port.max_speed"},
        {R"("root_port": {"fault": "slow"})", "root_port.fault"},
        {R"("root_port": {"pcie_capability": 0})", "root_port.pcie_capability"},
        {R"("functions": {"endpoint": {"colour": 1}})", "functions.endpoint: no setting \"colour\""},
        {R"("functions": {"endpoint": {"command": "0x7"}})", "functions.endpoint.command"},
        {R"("functions": {"endpoint": {"bridge_control": "0x2"}})", "functions.endpoint.bridge_control"},
        {R"("functions": {"upstream": {"device_status": "0x20"}})", "functions.upstream.device_status"},
        {R"("functions": {"upstream": {"stuck": {"status": 1}}})", "functions.upstream.stuck"},
    };
    for (const Case& c : cases) {
        testsupport::TempDir tmp;
        testsupport::write_file(tmp.path() + "/c.json",
                                std::string(R"({"cards":[{)") + c.card + "}]}");
        auto r = testsupport::run({ZELSIM_BIN, "create", tmp.path() + "/vh", tmp.path() + "/c.json"});
        EXPECT_NE(r.status, 0) << c.card;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.card << "\n" << r.err;
    }
}

// The PCIe core's registers as the configuration sets them; raw registers still win.
TEST(PcieModelConfig, CoreRegisters)
{
    testsupport::VirtualHost vh(R"({"cards":[{"device_id":"0x61b7","pcie":{"speed_code":2,
        "width_code":3,"detected_width_code":6,"reversed":1,"detected_lanes":"0x0f0f",
        "nak_received_16":1,"nak_generated_16":2,"nak_received":3,"nak_generated":4,
        "ltssm":[16,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27]},
        "registers":{"0x1118003c":"0x99"}}]})");
    // Negotiated X4 in bits 6:4; the width asked for (bits 2:0) is still X16.
    EXPECT_EQ(vh.peek("0", 0x11140288) & 0x77, 0x36u);
    // The older core reports its speed only in LC_SPEED_CNTL.
    EXPECT_EQ(vh.peek("0", 0x11140290) >> 14 & 3, 2u);
    EXPECT_EQ(vh.peek("0", 0x111402b0) & 7, 0u);
    EXPECT_EQ(vh.peek("0", 0x111800a0), 0x0f0f0000u | 6u << 5 | 1u);
    EXPECT_EQ(vh.peek("0", 0x11140218), 0x00020001u);
    EXPECT_EQ(vh.peek("0", 0x11180038), 3u);
    EXPECT_EQ(vh.peek("0", 0x1118003c), 0x99u);
    EXPECT_EQ(vh.peek("0", 0x11140294), 0x03020110u);
    EXPECT_EQ(vh.peek("0", 0x111402a8), 0x17161514u);
    EXPECT_EQ(vh.peek("0", 0x11180088), 0x1b1a1918u);
    EXPECT_EQ(vh.peek("0", 0x1118008c), 0u);
}

// A newer core reports its speed only in LC_SPEED_STATUS, all of its codes.
TEST(PcieModelConfig, NewerCoreSpeedRegister)
{
    testsupport::VirtualHost vh(R"({"cards":[{"device_id":"0x6320","pcie":{"speed_code":7}}]})");
    EXPECT_EQ(vh.peek("0", 0x111402b0) & 7, 7u);
    EXPECT_EQ(vh.peek("0", 0x11140290) >> 14 & 3, 0u);
}

}  // namespace
