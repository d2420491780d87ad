// Accesses the models log as misuse: one of each kind, through the card as a tool
// would make it, and what `zelsim log` then prints.
#include <gtest/gtest.h>

#include "host/host.h"
#include "models/spi_controller.h"
#include "testsupport.h"

namespace {

using testsupport::run;
using testsupport::VirtualHost;

// SPI controller registers of the card's SMN space. Of these, SPI_IND_DATA is the one the table
// below writes to provoke the read-only log line. 0x5A388, between SPI_PATH and SPI_IND_DATA,
// holds no register, so reading it is logged.
constexpr uint32_t SPI_PATH = 0x5A384, SPI_CTRL = 0x5A39C, SPI_CMD = 0x5A3A4, SPI_IND_DATA = 0x5A394;
// The value SPI_PATH must hold when a command starts. The "command on another path" row writes 0
// instead and is logged.
constexpr uint32_t PATH_COMMAND = 0x4000000;
// Argument and message registers through which release_bus hands the SPI bus to the host. Until
// that message, flash commands on a default card are logged as made while the power-management
// firmware owns the bus.
constexpr uint32_t SMU_ARG = 0x03B109C4, SMU_MSG = 0x03B10530;

// Gives the bus to the host as the tools do (message 0x50, argument 0).
void release_bus(sim::Card& card)
{
    card.write32(SMU_ARG, 0);
    card.write32(SMU_MSG, 0x50);
}

// Sends one flash command in the order the models expect: path first, then the command word, then
// the control word. The "command on another path" row's log line shows a command started with the
// path register already read at that point. The command word carries the opcode in its low byte
// and an address above it; for example, 0x001000 << 8 | 0x02 is 0x00100002, a page program at
// 0x001000.
void command(sim::Card& card, uint32_t cmd, uint32_t ctrl)
{
    card.write32(SPI_PATH, PATH_COMMAND);
    card.write32(SPI_CMD, cmd);
    card.write32(SPI_CTRL, ctrl);
}

// Each row gets a fresh virtual host and provokes exactly one misuse. Its log line must then
// appear both in the virtual host's misuse log, under a "card 0:" header, and in `zelsim log DIR
// 0`, without the header.
TEST(Misuse, EachKindIsLoggedByTheModelThatSawIt)
{
    struct Row {
        const char* name;
        void (*provoke)(sim::Card&);
        const char* logged;
        // Rows leave this as "{}" unless the misuse needs another card. The older core's speed row
        // uses device 0x61b7, where that register holds the current speed.
        const char* config = "{}";
    } rows[] = {
        {"malformed control word",
         [](sim::Card& c) {
             release_bus(c);
             // Opcode 0x06 with this control word is logged as 0 address bytes and 1 data byte in.
             // ProperFlashUseLogsNothing sends the same opcode with control 0 and nothing is
             // logged.
             command(c, 0x06, 0x40001);
         },
         "spi_flash: opcode 0x06 sent with 0 address bytes and 1 data bytes in: ignored\n"},
        {"program without write enable",
         [](sim::Card& c) {
             release_bus(c);
             // No write enable precedes the program, so the flash model ignores it. The same
             // command after opcode 0x06 counts as a page program in ProperFlashUseLogsNothing.
             command(c, 0x001000 << 8 | 0x02, 0x30100);
         },
         "spi_flash: page program at 0x001000 without write enable: ignored\n"},
        {"erase without write enable",
         [](sim::Card& c) {
             release_bus(c);
             // 0x0C0000 << 8 | 0xD8 gives 0x0C0000D8, logged as a 64 KiB block erase at 0x0c0000.
             command(c, 0x0C0000 << 8 | 0xD8, 0x30000);
         },
         "spi_flash: 64 KiB block erase at 0x0c0000 without write enable: ignored\n"},
        {"flash command while the firmware owns the bus", [](sim::Card& c) { command(c, 0x9F, 0x40003); },
         "spi_controller: flash command 0x9f while the power-management firmware owns the SPI bus\n"},
        {"command on another path",
         [](sim::Card& c) {
             // The bus is released first so that the wrong path is the only thing logged.
             release_bus(c);
             c.write32(SPI_PATH, 0);
             c.write32(SPI_CMD, 0x9F);
             c.write32(SPI_CTRL, 0x40003);
         },
         "spi_controller: command 0x9f started while the path register selects 0x00000000, not the command "
         "path\n"},
        {"write to a read-only register", [](sim::Card& c) { c.write32(SPI_IND_DATA, 5); },
         "spi_controller: write of 0x00000005 to the read-only indirect read data register\n"},
        {"write to the memory-mapped flash", [](sim::Card& c) { c.write32(0x01100010, 0); },
         "spi_controller: write of 0x00000000 to the read-only memory-mapped flash window at 0x01100010\n"},
        {"write to a read-only fuse-derived register", [](sim::Card& c) { c.write32(0x89BC, 0xFFFF0000); },
         "cu_mask: write of 0xffff0000 to the read-only CU disable register 0x000089bc\n"},
        {"write to a configuration space's identity", [](sim::Card& c) { c.write32(0x10140000, 0x12345678); },
         "pcie_config_space: write of 0x12345678 to the read-only vendor ID, device ID at 0x00 of the endpoint\n"},
        {"write to a bridge's class code", [](sim::Card& c) { c.write32(0x10100008, 0x06040000 | 0x01); },
         "pcie_config_space: write of 0x06040001 to the read-only revision ID at 0x08 of the downstream port\n"},
        {"write to a header type", [](sim::Card& c) { c.write32(0x1110000C, 0); },
         "pcie_config_space: write of 0x00000000 to the read-only header type at 0x0c of the upstream port\n"},
        {"write to an endpoint's subsystem IDs", [](sim::Card& c) { c.write32(0x1014002C, 0x00021d94); },
         "pcie_config_space: write of 0x00021d94 to the read-only subsystem ID at 0x2c of the endpoint\n"},
        {"write to the capability pointer", [](sim::Card& c) { c.write32(0x10140034, 0x50); },
         "pcie_config_space: write of 0x00000050 to the read-only capability pointer at 0x34 of the endpoint\n"},
        {"write to a capability's next pointer",
         [](sim::Card& c) { c.write32(0x10140064, (c.read32(0x10140064) & 0xFFFF00FF) | 0x4800); },
         "pcie_config_space: write of 0x00024810 to the read-only capability header at 0x64 of the endpoint\n"},
        {"write to an extended capability header", [](sim::Card& c) { c.write32(0x10140100, 0); },
         "pcie_config_space: write of 0x00000000 to the read-only extended capability header at 0x100 of the "
         "endpoint\n"},
        {"write to Link Status", [](sim::Card& c) { c.write32(0x10140074, 0); },
         "pcie_config_space: write of 0x00000000 to the read-only Link Status at 0x74 of the endpoint\n"},
        {"write to the negotiated width",
         [](sim::Card& c) { c.write32(0x11140288, (c.read32(0x11140288) & ~0x70u) | 0x30); },
         "pcie_link_width: write of 0x00000236 to the read-only negotiated width at 0x11140288\n"},
        {"write to the partner's renegotiation support", [](sim::Card& c) { c.write32(0x11140288, 0x66); },
         "pcie_link_width: write of 0x00000066 to the read-only partner's renegotiation support at 0x11140288\n"},
        {"write to the newer core's current speed", [](sim::Card& c) { c.write32(0x111402b0, 0); },
         "pcie_core: write of 0x00000000 to the read-only current speed at 0x111402b0\n"},
        {"write to the older core's current speed", [](sim::Card& c) { c.write32(0x11140290, 0); },
         "pcie_core: write of 0x00000000 to the read-only current speed at 0x11140290\n",
         R"({"cards":[{"device_id":"0x61b7"}]})"},
        {"write to the LTSSM history", [](sim::Card& c) { c.write32(0x11180088, 1); },
         "pcie_core: write of 0x00000001 to the read-only LTSSM history at 0x11180088\n"},
        {"write to a NAK counter", [](sim::Card& c) { c.write32(0x1118003c, 5); },
         "pcie_core: write of 0x00000005 to the read-only NAK counter at 0x1118003c\n"},
        {"write to the lane detection", [](sim::Card& c) { c.write32(0x111800a0, 0); },
         "pcie_core: write of 0x00000000 to the read-only lane detection at 0x111800a0\n"},
        {"unclaimed address inside a model's range", [](sim::Card& c) { (void)c.read32(0x5A388); },
         "spi_controller: read of 0x0005a388, where it has no register\n"},
        {"unclaimed address in the MP0 mailbox", [](sim::Card& c) { c.write32(0x03810A4C, 1); },
         "mp0_mailbox: write of 0x00000001 to 0x03810a4c, where it has no register\n"},
        {"unclaimed address in an HBM test wrapper", [](sim::Card& c) { (void)c.read32(0x00157030); },
         "hbm_wrapper: read of 0x00157030, where it has no register\n"},
        {"write to the GPIO input", [](sim::Card& c) { c.write32(0x5A514, 3); },
         "board_straps: write of 0x00000003 to the read-only GPIO input register 0x0005a514\n"},
        {"write to a strap", [](sim::Card& c) { c.write32(0x5A530, 0xF0); },
         "board_straps: write of 0x000000f0 to the read-only pin-strap register 0x0005a530\n"},
        {"write to a fuse", [](sim::Card& c) { c.write32(0x5D2A4, 0x100); },
         "board_straps: write of 0x00000100 to the read-only rate fuse register 0x0005d2a4\n"},
        // GRV PHY 1 of the PCIe lanes: four lanes of 0x400 from 0x2000, nothing after them.
        {"receiver register of a lane the PHY does not have", [](sim::Card& c) { (void)c.read32(0x11e23200); },
         "receiver: read of 0x11e23200: lane 4 of PHY 1 of the PCIe lanes, whose PHYs have lanes 0..3\n"},
        {"receiver lane of an xTRL link past its PHY's lanes",
         [](sim::Card& c) { c.write32(0x12443000, 1); },
         "receiver: write of 0x12443000: lane 4 of PHY 1 of xTRL link 6, whose PHYs have lanes 0..3\n"},
        {"unclaimed register in a lane", [](sim::Card& c) { (void)c.read32(0x11e02410); },
         "receiver: read of 0x11e02410, where it has no register\n"},
        {"write to a PHY's identity register", [](sim::Card& c) { c.write32(0x11e80000, 0); },
         "dxio_phy: write of 0x00000000 to the read-only PHY identity register 0x11e80000\n"},
        {"write that would change the strapped PHY work mode", [](sim::Card& c) { c.write32(0x5a52c, 0x31); },
         "dxio_phy: write of 0x00000031 to the read-only strapped PHY work mode at 0x0005a52c\n"},
        {"write to an xTRL link's status", [](sim::Card& c) { c.write32(0x11b0b050, 0x40); },
         "xtrl_links: write of 0x00000040 to the read-only link status register of xTRL link 1 (0x11b0b050)\n"},
        {"write to an xTRL lane's figure of merit", [](sim::Card& c) { c.write32(0x1240b2cc, 0); },
         "xtrl_links: write of 0x00000000 to the read-only lane figure of merit register of xTRL link 6 "
         "(0x1240b2cc)\n"},
    };
    // Each row's host and log are independent of the others, so one failing row does not disturb
    // the next.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VirtualHost vh(r.config);
        {
            // The Host lives only in this block, so it is gone before the virtual host's log is
            // read and before `zelsim log` runs on the same directory.
            sim::Host host(vh.dir());
            r.provoke(*host.card_at(0));
        }
        // The misuse log names the card before its lines; `zelsim log` for one card prints only
        // the lines.
        EXPECT_EQ(vh.misuse_log(), std::string("card 0:\n") + r.logged);
        const auto out = run({ZELSIM_BIN, "log", vh.dir(), "0"});
        EXPECT_EQ(out.status, 0);
        EXPECT_EQ(out.out, r.logged);
        // Marks the misuse as expected. The fixture checks the misuse log, and every row here
        // leaves one line in it.
        vh.allow_misuse();
    }
}

// A QRB switch keeps a log of its own, which the fixture checks as it checks the
// cards' and `zelsim log DIR --switch N` prints.
TEST(Misuse, SwitchModelsLogInTheSwitchLog)
{
    // The same shape as the card table, without a config. The provoking function takes sim::Card&,
    // which switch_at also yields.
    struct Row {
        const char* name;
        void (*provoke)(sim::Card&);
        const char* logged;
    } rows[] = {
        {"write to a PHY's identity register", [](sim::Card& s) { s.write32(0x5a340000, 0); },
         "qrb_switch: write of 0x00000000 to the read-only identity register of PHY 1 of link 2 (0x5a340000)\n"},
        {"write to a link's state", [](sim::Card& s) { s.write32(0x5a80b078, 0x81); },
         "qrb_switch: write of 0x00000081 to the read-only link state register of xTRL link 7 (0x5a80b078)\n"},
        {"receiver register of a lane the PHY does not have", [](sim::Card& s) { (void)s.read32(0x5a143000); },
         "switch_receiver: read of 0x5a143000: lane 4 of PHY 1 of xTRL link 0, whose PHYs have lanes 0..3\n"},
        {"unclaimed register in a lane", [](sim::Card& s) { s.write32(0x5a102010, 1); },
         "switch_receiver: write of 0x00000001 to 0x5a102010, where it has no register\n"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        // Two switches, so the checks can show that the misuse lands in switch 1's log alone. A
        // card 0 is present too, though the config lists no cards.
        VirtualHost vh(R"({"switches":[{"bus":"0000:81:00.0"},{"bus":"0000:82:00.0"}]})");
        {
            sim::Host host(vh.dir());
            r.provoke(*host.switch_at(1));
            // Checked while the host is alive: neither the card nor the other switch logged
            // anything.
            EXPECT_TRUE(host.card_at(0)->misuse_log().empty());
            EXPECT_TRUE(host.switch_at(0)->misuse_log().empty());
        }
        EXPECT_EQ(vh.misuse_log(), std::string("switch 1:\n") + r.logged);
        // `--switch` accepts the switch's index, its full bus address, or the bus address without
        // the domain; all three must print the same lines.
        for (const char* which : {"1", "0000:82:00.0", "82:00.0"}) {
            const auto out = run({ZELSIM_BIN, "log", vh.dir(), "--switch", which});
            EXPECT_EQ(out.status, 0) << which;
            EXPECT_EQ(out.out, r.logged) << which;
        }
        vh.allow_misuse();
    }
}

// Writes that keep a strapped field as it is are no misuse: the rest of the register
// takes the value, the field stays.
TEST(Misuse, WorkModeRegisterTakesWritesThatKeepTheStrap)
{
    // Work mode 3 is strapped. The default config's strap differs, since the table's write of 0x31
    // is logged there.
    VirtualHost vh(R"({"cards":[{"dxio":{"work_mode":3}}]})");
    sim::Host host(vh.dir());
    sim::Card& card = *host.card_at(0);
    // 0x0331 keeps the field holding the strap (0x30 here), so the whole value is taken and
    // nothing is logged.
    card.write32(0x5a52c, 0x0331);
    EXPECT_EQ(card.read32(0x5a52c), 0x0331u);
    EXPECT_TRUE(card.misuse_log().empty());
    // 0x0011 would set that field to 1. The field keeps 0x30 and the other bits take the write, so
    // 0x0031 reads back and one line is logged.
    card.write32(0x5a52c, 0x0011);
    EXPECT_EQ(card.read32(0x5a52c), 0x0031u);
    EXPECT_EQ(card.misuse_log().size(), 1u);
    vh.allow_misuse();
}

// The same accesses made the right way log nothing.
TEST(Misuse, ProperFlashUseLogsNothing)
{
    // Card 0's firmware version is one that never owns the bus. Card 1 has the default firmware,
    // which does own it until release_bus.
    VirtualHost vh(R"({"cards":[{"pmfw_version":"0x030401"},{}]})");
    sim::Host host(vh.dir());
    // A firmware too old to share the bus never owns it.
    command(*host.card_at(0), 0x9F, 0x40003);
    sim::Card& card = *host.card_at(1);
    // Released first: without this, each command below would be logged as made while the firmware
    // owns the bus.
    release_bus(card);
    // Opcode 0x06 with control 0 is the well-formed form of the first table row. The page program
    // that follows relies on it and is counted, not ignored.
    command(card, 0x06, 0);
    command(card, 0x001000 << 8 | 0x02, 0x30100);
    // Opcode 0x05 with the control word that was malformed for 0x06 is accepted. The low byte of
    // 0x5A3A8 is read next to see the latch cleared.
    command(card, 0x05, 0x40001);
    EXPECT_EQ(card.read32(0x5A3A8) & 0xFF, 0x00u);   // the latch dropped with the program
    // Exactly one page program reached the flash, so the program after write enable took effect.
    EXPECT_EQ(sim::flash_counts(card).page_programs, 1u);
    EXPECT_TRUE(card.misuse_log().empty());
    // Card 0's command without release_bus logged nothing, because of its older firmware.
    EXPECT_TRUE(host.card_at(0)->misuse_log().empty());
}

}  // namespace
