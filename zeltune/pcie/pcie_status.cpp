// pciestatus: link summary, NAK counters, payload settings of the chip's three PCI
// functions, PHY lane activity and the detected-lane table.
#include <cstdio>

#include "lanes/lane_status.h"
#include "libtune.h"
#include "pcie_commands.h"
#include "pcie_link.h"
#include "util.h"

namespace {

// The chip's PCI functions as mapped into SMN, with their PCI Express capability.
struct pcie_function {
    const char* heading;
    uint32_t base;
    uint32_t cap;
};

constexpr pcie_function pcie_functions[] = {
    {"\tUPSTREAM:\n", 0x11100000, 0x58},
    {"\tDOWNSTREAM:\n", 0x10100000, 0x58},
    {"\tENDPOINTF0:\n", 0x10140000, 0x64},
};

constexpr uint32_t CAP_DEVICE_CONTROL = 0x08;
constexpr uint32_t CAP_LINK_CONTROL = 0x10;

// Max_Payload_Size / Max_Read_Request_Size encodings in bytes.
constexpr int size_bytes[8] = {128, 256, 512, 1024, 2048, 4096, 0, 0};

void print_function(const pcie_function& f)
{
    uint32_t devctl = f.base + f.cap + CAP_DEVICE_CONTROL;
    uint32_t lnkctl = f.base + f.cap + CAP_LINK_CONTROL;
    printf("%s", f.heading);
    printf("\t\tMaxPayload: %d Byte\n", size_bytes[bit_field(smn_read16(devctl), 5, 3)]);
    printf("\t\tMaxReadReq: %d Byte\n", size_bytes[bit_field(smn_read16(devctl), 12, 3)]);
    printf("\t\tRCB: %d Byte\n", bit_field(smn_read16(lnkctl), 3, 1) ? 128 : 64);
}

void print_detected_lanes(uint32_t lanes)
{
    static constexpr char frame[] =
        "+------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n";
    printf("%s", frame);
    printf("| detected lane  | 15 | 14 | 13 | 12 | 11 | 10 | 9  | 8  |\n");
    printf("|                |");
    for (int lane = 15; lane >= 8; lane--)
        printf("%s", bit_field(lanes, lane, 1) ? " Y  |" : " N  |");
    printf(" ");
    printf("\n| detected lane  | 7  | 6  | 5  | 4  | 3  | 2  | 1  | 0  |\n");
    printf("|                |");
    for (int lane = 7; lane >= 0; lane--)
        printf("%s", bit_field(lanes, lane, 1) ? " Y  |" : " N  |");
    printf(" ");
    printf("\n%s", frame);
}

}  // namespace

int pcie_status_handler(const char* arg)
{
    pcie_link_summary();
    pcie_print_nak_counters();
    printf("-----------Extended information-----------\n");
    for (const pcie_function& f : pcie_functions)
        print_function(f);
    pcie_phy_show_status();
    // Device type 1 does not report which lanes were detected.
    if (drv_get_device_type() == 1)
        return 0;
    print_detected_lanes(bit_field(smn_read32(PCIE_LC_DETECT), 16, 16));
    return 0;
}
