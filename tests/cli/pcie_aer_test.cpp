// pcieaerstatus, pcieerrenable and pcieerrcheck run as the real program on a fresh
// virtual host per test, over the configuration spaces of the card's upstream port,
// downstream port and endpoint.
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::command_output;
using testsupport::one_card;
using testsupport::read_file;
using testsupport::RunResult;
using testsupport::VirtualHost;

namespace {

// Config files of the card's upstream port, downstream port and endpoint.
std::vector<std::string> function_files(const VirtualHost& vh)
{
    // Resolves the endpoint's sysfs link. In the real path, the parent directory is the downstream
    // port and the grandparent is the upstream port, so trimming one and two path components finds
    // their config files. An unresolved link returns an empty vector, and then callers' .at(2)
    // throws.
    char real[PATH_MAX];
    if (!realpath(vh.path("sys/bus/pci/devices/0000:03:00.0").c_str(), real))
        return {};
    const std::string ep = real;
    const std::string ds = ep.substr(0, ep.rfind('/'));
    const std::string us = ds.substr(0, ds.rfind('/'));
    return {us + "/config", ds + "/config", ep + "/config"};
}

// Overwrites four bytes little-endian at off and writes the whole file back. For example,
// 0x0080FFFF becomes the bytes FF FF 80 00. off + 3 must lie within the file's contents.
void put32(const std::string& file, size_t off, uint32_t v)
{
    std::string c = read_file(file);
    for (int i = 0; i < 4; i++)
        c[off + i] = char(v >> (8 * i));
    testsupport::write_file(file, c);
}

// Report of a function with no AER bits set: empty FATAL, NON-FATAL and Correctable sections.
const char* const QUIET_REPORT = "\tUncorrectable Error:\n\t\tFATAL:\n\t\tNON-FATAL:\n\tCorrectable Error:\n";

std::string quiet_function(const char* heading) { return std::string(heading) + QUIET_REPORT; }

// Config files as they are once the tools have started on the host: start-up
// enables the endpoint's decoding, which is not what a command under test wrote.
std::vector<std::string> settled_contents(const VirtualHost& vh, const std::vector<std::string>& files)
{
    // -i runs first so the snapshot already holds the start-up changes. Without it, the endpoint's
    // decoding bits would show up as a difference blamed on the command under test.
    vh.zeltune({"-i"});
    std::vector<std::string> contents;
    for (const std::string& f : files)
        contents.push_back(read_file(f));
    return contents;
}

// Traced bits for the upstream port. Uncorrectable 0x00041010 with severity 0x00040010 makes bits
// 4 and 18 fatal and bit 12 non-fatal. Correctable 0x8041 is bits 0, 6 and 15. Device status 0x13
// is bits 0, 1 and 4. For the endpoint, 0x80100001 with severity bit 20 gives a fatal Unsupported
// Request. Bits 0 and 31 are non-fatal and print, in ascending order, as Undefined and as an empty
// name. The downstream port has nothing set.
TEST(PcieAerStatus, FatalAndNonFatalBySeverity)
{
    VirtualHost vh(one_card("0x6320", R"("functions":{
        "upstream":{"device_status":"0x13","aer_uncorrectable":"0x00041010","aer_severity":"0x00040010",
                    "aer_correctable":"0x8041"},
        "endpoint":{"device_status":"0x0c","aer_uncorrectable":"0x80100001","aer_severity":"0x00100000"}})"));
    RunResult r = vh.zeltune({"-pcieaerstatus"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(command_output(r),
              "UPSTREAM(0000:01:00.0):\n"
              "\tDeviceStatus: Correctable Error Detected !\n"
              "\tDeviceStatus: Non-Fatal Error Detected !\n"
              "\tDeviceStatus: AUX Power Detected !\n"
              "\tUncorrectable Error:\n"
              "\t\tFATAL:\n"
              "\t\t\tData Link Protocol\n"
              "\t\t\tMalformed TLP\n"
              "\t\tNON-FATAL:\n"
              "\t\t\tPoisoned TLP\n"
              "\tCorrectable Error:\n"
              "\t\t\tReceiver Error Status bit0\n"
              "\t\t\tBad TLP Status bit6\n"
              "\t\t\tHeader Log Overflow bit15\n" +
                  quiet_function("DOWNSTREAM(0000:02:00.0):\n") +
                  "ENDPOINT(0000:03:00.0):\n"
                  "\tDeviceStatus: Fatal Error Detected !\n"
                  "\tDeviceStatus: Unsupported Request Detected !\n"
                  "\tUncorrectable Error:\n"
                  "\t\tFATAL:\n"
                  "\t\t\tUnsupported Request\n"
                  "\t\tNON-FATAL:\n"
                  "\t\t\tUndefined\n"
                  "\t\t\t\n"
                  "\tCorrectable Error:\n");
}

// Where the AER capability sits: first at 0x100, later in the list, or nowhere (then
// nothing is read from the configuration header in its place).
TEST(PcieAerStatus, CapabilitySearch)
{
    // headers lists dwords written into the endpoint's config file before the run, as (offset,
    // value).
    struct Case {
        const char* name;
        std::vector<std::pair<size_t, uint32_t>> headers;   // endpoint config dwords
        std::string endpoint;
        int status;
    };
    const std::string fatal_ur = "\tUncorrectable Error:\n\t\tFATAL:\n\t\t\tUnsupported Request\n"
                                 "\t\tNON-FATAL:\n\tCorrectable Error:\n";
    // Extended capability headers carry the ID in bits 15:0 and the next pointer in bits 31:20.
    // 0x1400000B has ID 0xB and points to 0x140, where 0x00010001 is AER with next 0. Its status
    // at 0x144 and severity at 0x14C both have bit 20 set. 0x0001000B ends the list without AER, a
    // zero dword at 0x100 means no list, and 0x0801000B points to 0x080, inside the header.
    const std::vector<Case> cases = {
        {"at 0x100", {}, fatal_ur, 0},
        {"after another capability", {{0x100, 0x1400000B}, {0x140, 0x00010001}, {0x144, 0x00100000},
                                      {0x14C, 0x00100000}}, fatal_ur, 0},
        {"another capability only", {{0x100, 0x0001000B}},
         "[ERROR]: pcie_aer_status_handler(),N: ENDPOINT has no AER capability !\n", 255},
        {"no extended capabilities", {{0x100, 0}},
         "[ERROR]: pcie_aer_status_handler(),N: ENDPOINT has no AER capability !\n", 255},
        {"next pointer into the header", {{0x100, 0x0801000B}},
         "[ERROR]: pcie_aer_status_handler(),N: ENDPOINT has no AER capability !\n", 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(one_card("0x6320", R"("functions":{"endpoint":{"aer_uncorrectable":"0x00100000",
                                                                       "aer_severity":"0x00100000"}})"));
        // Index 2 is the endpoint's config file.
        const std::string ep = function_files(vh).at(2);
        // Bits of the configuration header where the AER registers would be are not
        // errors to report.
        put32(ep, 0x0C, 0x0080FFFF);
        for (const auto& [off, v] : c.headers)
            put32(ep, off, v);
        RunResult r = vh.zeltune({"-pcieaerstatus"});
        const std::string out = command_output(r);
        // Only the endpoint block is compared, since only its config file is altered.
        const size_t at = out.find("ENDPOINT(0000:03:00.0):\n");
        ASSERT_NE(at, std::string::npos) << out;
        EXPECT_EQ(out.substr(at), "ENDPOINT(0000:03:00.0):\n" + c.endpoint);
        // 255 is expected exactly for the three cases where no AER capability is found.
        EXPECT_EQ(r.status, c.status);
    }
}

// Bit 4 (AUX power) alone passes; any of bits 0 to 3 fails. 0x18 fails through bit 3, and 0x01 is
// printed as 0x1.
TEST(PcieErrCheck, ErrorBitsOfEachFunction)
{
    struct Case {
        const char* name;
        const char* functions;
        std::string out;
        int status;
    };
    const std::vector<Case> cases = {
        {"no error bits", "{}", "SUCCESS!!!PCIE ERR STATUS CHECK PASS\n", 0},
        {"AUX power only", R"({"upstream":{"device_status":"0x10"},"endpoint":{"device_status":"0x10"}})",
         "SUCCESS!!!PCIE ERR STATUS CHECK PASS\n", 0},
        {"errors", R"({"downstream":{"device_status":"0x18"},"endpoint":{"device_status":"0x01"}})",
         "[ERROR]: pcie_error_check(),N: ERROR!!!!DEV_NAME=DOWNSTREAM,PCIE_DEVIE_STATUS=0x18\n"
         "[ERROR]: pcie_error_check(),N: ERROR!!!!DEV_NAME=ENDPOINT,PCIE_DEVIE_STATUS=0x1\n",
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(one_card("0x6320", std::string("\"functions\":") + c.functions));
        const std::vector<std::string> files = function_files(vh);
        // The snapshot is taken after start-up, so any difference afterwards comes from
        // -pcieerrcheck.
        const std::vector<std::string> before = settled_contents(vh, files);
        RunResult r = vh.zeltune({"-pcieerrcheck"});
        EXPECT_EQ(command_output(r), c.out);
        EXPECT_EQ(r.status, c.status);
        // The check only reads: all three config files must stay byte-identical.
        for (size_t i = 0; i < files.size(); i++)
            EXPECT_EQ(read_file(files[i]), before[i]) << "the check wrote to function " << i;
    }
}

// Values already holding every enable: Command bit 8, Bridge Control bit 1 and Device Control bits
// 3:0. ENDPOINT_ENABLED has no bridge_control.
const char* const ALL_ENABLED = R"({"command":"0x100","bridge_control":"0x2","device_control":"0xf"})";
const char* const ENDPOINT_ENABLED = R"({"command":"0x100","device_control":"0xf"})";
// Expected output of a fully successful enable, in the order Bridge Control, Command, Device
// Control.
const std::string THREE_SUCCESSES = "SUCCESS!!!!BRIDGE_CTL ENABLE SUCCESS!!\n"
                                    "SUCCESS!!!!PCI_COMMAND ENABLE SUCCESS!!\n"
                                    "SUCCESS!!!!PCIE_DEVICE_CTL ENABLE SUCCESS!!\n";

// Already enabled: nothing is written (AUX power stays, no write-1-to-clear is risked).
TEST(PcieErrEnable, AlreadyEnabledWritesNothing)
{
    // Both ports use ALL_ENABLED. The endpoint also reports AUX power (0x10), which is not an
    // error bit.
    VirtualHost vh(one_card("0x6320", std::string(R"("functions":{"upstream":)") + ALL_ENABLED +
                                          R"(,"downstream":)" + ALL_ENABLED + R"(,"endpoint":{"command":"0x100",
                                          "device_control":"0xf","device_status":"0x10"}})"));
    const std::vector<std::string> files = function_files(vh);
    // Comparing against the settled snapshot means any write that changes a byte, including a
    // status bit, fails the test.
    const std::vector<std::string> before = settled_contents(vh, files);
    RunResult r = vh.zeltune({"-pcieerrenable"});
    EXPECT_EQ(command_output(r), THREE_SUCCESSES);
    EXPECT_EQ(r.status, 0);
    for (size_t i = 0; i < files.size(); i++)
        EXPECT_EQ(read_file(files[i]), before[i]) << "function " << i;
}

// Enables set, error bits cleared, only the bits named written; a bit that does not
// take its value is reported for its function while the others still run.
TEST(PcieErrEnable, EnablesClearsAndStuckBits)
{
    struct Case {
        const char* name;
        std::string functions;
        std::string out;
        int status;
    };
    // Stuck bits read back without the requested value. Downstream Bridge Control reads 0x0
    // instead of having bit 1. Endpoint Command reads 0x7 without bit 8. Upstream Device Control
    // reads 0x202b, whose low nibble 0xb lacks bit 2. Endpoint status 0x6 with bit 2 stuck reads
    // 0x4 after clearing. In each case the other steps still report success, but the exit status
    // is 255.
    const std::vector<Case> cases = {
        {"everything to do", R"({"upstream":{"device_status":"0x1f"},"endpoint":{"device_status":"0x5"}})",
         THREE_SUCCESSES, 0},
        {"stuck Bridge Control bit on the downstream port",
         R"({"downstream":{"stuck":{"bridge_control":"0x2"}}})",
         "[ERROR]: pci_bridge_ctrl_enable(),N: ERROR!!!!BRIDGE_CTL ENABLE FAILED,DEV_NAME=DOWNSTREAM,"
         "BRIDGE_CTL=0x0\n"
         "SUCCESS!!!!PCI_COMMAND ENABLE SUCCESS!!\nSUCCESS!!!!PCIE_DEVICE_CTL ENABLE SUCCESS!!\n",
         255},
        {"stuck Command bit on the endpoint", R"({"endpoint":{"stuck":{"command":"0x100"}}})",
         "SUCCESS!!!!BRIDGE_CTL ENABLE SUCCESS!!\n"
         "[ERROR]: pci_command_enable(),N: ERROR!!!!PCI_COMMAND ENABLE FAILED,DEV_NAME=ENDPOINT,"
         "PCI_COMMAND=0x7\n"
         "SUCCESS!!!!PCIE_DEVICE_CTL ENABLE SUCCESS!!\n",
         255},
        {"stuck Device Control bit on the upstream port",
         R"({"upstream":{"stuck":{"device_control":"0x4"}}})",
         "SUCCESS!!!!BRIDGE_CTL ENABLE SUCCESS!!\nSUCCESS!!!!PCI_COMMAND ENABLE SUCCESS!!\n"
         "[ERROR]: pcie_device_ctrl_enable(),N: ERROR!!!!PCIE_DEVICE_CTL ENABLE FAILED,DEV_NAME=UPSTREAM,"
         "PCIE_DEVICE_CTL=0x202b\n",
         255},
        {"error bit that does not clear", R"({"endpoint":{"device_status":"0x6","stuck":{"device_status":"0x4"}}})",
         "[ERROR]: pcie_err_clear(),N: ERROR!!!! PCIE ERR CLEAR FAILED,DEV_NAME=ENDPOINT,PCIE_DEVIE_STATUS=0x4\n" +
             THREE_SUCCESSES,
         255},
    };
    // A fresh host per case keeps one case's stuck bits from reaching the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VirtualHost vh(one_card("0x6320", "\"functions\":" + c.functions));
        RunResult r = vh.zeltune({"-pcieerrenable"});
        EXPECT_EQ(command_output(r), c.out);
        EXPECT_EQ(r.status, c.status);
    }
}

// After an enable, the registers hold exactly the bits named on top of what they
// held; the error check then passes and AUX power is still reported.
TEST(PcieErrEnable, OnlyTheNamedBitsAreWritten)
{
    // Endpoint status 0x1f: error bits 0 to 3 plus AUX power in bit 4.
    VirtualHost vh(one_card("0x6320", R"("functions":{"endpoint":{"device_status":"0x1f"}})"));
    const std::vector<std::string> files = function_files(vh);
    const std::vector<std::string> before = settled_contents(vh, files);
    ASSERT_EQ(vh.zeltune({"-pcieerrenable"}).status, 0);
    // PCI Express capability offset in each config file: 0x58 for both ports and 0x64 for the
    // endpoint. Device Control is at +8 and Device Status at +0x0A.
    const size_t pcie[3] = {0x58, 0x58, 0x64};
    for (size_t i = 0; i < files.size(); i++) {
        std::string expect = before[i];
        // Command is the 16-bit register at 0x04, so its bit 8 is bit 0 of byte 0x05.
        expect[0x05] = char(expect[0x05] | 0x01);                 // Command bit 8
        // Only the two ports (i = 0, 1) get Bridge Control at 0x3E.
        if (i < 2)
            expect[0x3E] = char(expect[0x3E] | 0x02);             // Bridge Control bit 1
        expect[pcie[i] + 8] = char(expect[pcie[i] + 8] | 0x0F);   // Device Control bits 3:0
        // Bits 3:0 of Device Status clear; bit 4, AUX power, must survive, which the later status
        // run confirms.
        expect[pcie[i] + 0x0A] = char(expect[pcie[i] + 0x0A] & ~0x0F);   // errors cleared
        EXPECT_EQ(read_file(files[i]), expect) << "function " << i;
    }
    // Both commands run in one invocation: the error check must now pass, and pcieaerstatus must
    // still show AUX power on the endpoint.
    RunResult check = vh.zeltune({"-pcieerrcheck", "-pcieaerstatus"});
    EXPECT_EQ(check.status, 0);
    EXPECT_NE(command_output(check).find("SUCCESS!!!PCIE ERR STATUS CHECK PASS\nUPSTREAM"), std::string::npos);
    EXPECT_NE(command_output(check).find("ENDPOINT(0000:03:00.0):\n\tDeviceStatus: AUX Power Detected !\n"),
              std::string::npos)
        << command_output(check);
}

}  // namespace
