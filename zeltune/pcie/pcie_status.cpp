// pciestatus: link summary, NAK counters, payload settings of the chip's three PCI
// functions, PHY lane activity and the detected-lane table.
#include <linux/pci_regs.h>

#include <cstdio>
#include <string>
#include <vector>

#include "json_lines.h"
#include "libtune.h"
#include "zeltune/lanes/lane_status.h"
#include "zeltune/pcie/pcie_commands.h"
#include "zeltune/pcie/pcie_json.h"
#include "zeltune/pcie/pcie_link.h"

namespace {

// The chip's PCI functions as mapped into SMN, with their PCI Express capability.
struct pcie_function {
    // A tab-indented line printed before the function's settings. The text between the tab and the
    // colon becomes the JSON name.
    const char* heading;
    // SMN address of the function's configuration space.
    uint32_t base;
    // Offset of the PCI Express capability within that space. The device and link control offsets
    // are added to base + cap.
    uint32_t cap;
};

constexpr pcie_function pcie_functions[] = {
    {"\tUPSTREAM:\n", 0x11100000, 0x58},
    {"\tDOWNSTREAM:\n", 0x10100000, 0x58},
    {"\tENDPOINTF0:\n", 0x10140000, 0x64},
};

constexpr reg_field MAX_PAYLOAD = field_of_mask(PCI_EXP_DEVCTL_PAYLOAD);
constexpr reg_field MAX_READ_REQUEST = field_of_mask(PCI_EXP_DEVCTL_READRQ);
constexpr reg_field READ_COMPLETION_BOUNDARY = field_of_mask(PCI_EXP_LNKCTL_RCB);

// Max_Payload_Size / Max_Read_Request_Size encodings in bytes.
constexpr int size_bytes[8] = {128, 256, 512, 1024, 2048, 4096, 0, 0};

// The payload settings of one function as a JSON object.
json::value function_json(const pcie_function& f)
{
    const uint16_t devctl = smn_read16(f.base + f.cap + PCI_EXP_DEVCTL);
    const uint16_t lnkctl = smn_read16(f.base + f.cap + PCI_EXP_LNKCTL);
    std::string name = f.heading;
    // Drops the leading tab and everything from the colon on. In "\tUPSTREAM:\n" the colon is at
    // index 9, so substr(1, 8) gives "UPSTREAM".
    name = name.substr(1, name.find(':') - 1);
    json::value o = json::value::object();
    o.set("name", name);
    // The 3-bit encodings 6 and 7 have no size and map to 0 bytes.
    o.set("max_payload_bytes", size_bytes[MAX_PAYLOAD.get(devctl)]);
    o.set("max_read_request_bytes", size_bytes[MAX_READ_REQUEST.get(devctl)]);
    // A set read completion boundary bit means 128 bytes; a clear bit means 64.
    o.set("rcb_bytes", READ_COMPLETION_BOUNDARY.test(lnkctl) ? 128 : 64);
    return o;
}

std::vector<int> lanes_of(uint32_t mask)
{
    std::vector<int> lanes;
    // Only bits 0 to 15 are tested, matching the 16-bit detected-lane field. A mask of 0x000F
    // gives lanes 0, 1, 2 and 3.
    for (int lane = 0; lane < 16; lane++)
        if (reg_bit(lane).test(mask))
            lanes.push_back(lane);
    return lanes;
}

void print_function(const pcie_function& f)
{
    uint32_t devctl = f.base + f.cap + PCI_EXP_DEVCTL;
    uint32_t lnkctl = f.base + f.cap + PCI_EXP_LNKCTL;
    printf("%s", f.heading);
    // Each of these lines makes its own 16-bit read of the register.
    printf("\t\tMaxPayload: %d Byte\n", size_bytes[MAX_PAYLOAD.get(smn_read16(devctl))]);
    printf("\t\tMaxReadReq: %d Byte\n", size_bytes[MAX_READ_REQUEST.get(smn_read16(devctl))]);
    printf("\t\tRCB: %d Byte\n", READ_COMPLETION_BOUNDARY.test(smn_read16(lnkctl)) ? 128 : 64);
}

void print_detected_lanes(uint32_t lanes)
{
    static constexpr char frame[] =
        "+------+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+-+\n";
    printf("%s", frame);
    printf("| detected lane  | 15 | 14 | 13 | 12 | 11 | 10 | 9  | 8  |\n");
    printf("|                |");
    // Upper lanes come first, with the highest lane leftmost. A lane shows Y where its bit is set.
    for (int lane = 15; lane >= 8; lane--)
        printf("%s", reg_bit(lane).test(lanes) ? " Y  |" : " N  |");
    printf(" ");
    printf("\n| detected lane  | 7  | 6  | 5  | 4  | 3  | 2  | 1  | 0  |\n");
    printf("|                |");
    for (int lane = 7; lane >= 0; lane--)
        printf("%s", reg_bit(lane).test(lanes) ? " Y  |" : " N  |");
    printf(" ");
    printf("\n%s", frame);
}

}  // namespace

int pcie_status_handler(const char* arg)
{
    // The JSON record is filled before any text is printed. It makes its own register reads, so
    // the record and the printed lines come from different reads.
    if (json_lines_enabled()) {
        json::value& r = json_record();
        pcie_link_json(r);
        pcie_nak_json(r);
        json::value& functions = r.set("functions", json::value::array());
        for (const pcie_function& f : pcie_functions)
            functions.push(function_json(f));
        // Only chips whose traits flag detected lanes report them, both in JSON and in the table
        // below.
        if (current_device_traits().detected_lanes) {
            json::value& lanes = r.set("detected_lanes", json::value::array());
            for (int lane : lanes_of(PCIE_LC_DETECT_DETECTED_LANES.get(smn_read32(A_PCIE_LC_DETECT))))
                lanes.push(lane);
        }
    }
    pcie_link_summary();
    pcie_print_nak_counters();
    printf("-----------Extended information-----------\n");
    for (const pcie_function& f : pcie_functions)
        print_function(f);
    pcie_phy_show_status();
    if (!current_device_traits().detected_lanes)
        return 0;
    // The detect register is read again here rather than reusing the read made for the JSON
    // record.
    print_detected_lanes(PCIE_LC_DETECT_DETECTED_LANES.get(smn_read32(A_PCIE_LC_DETECT)));
    return 0;
}
