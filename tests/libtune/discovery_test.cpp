// Adapter discovery, the adapter queries and the bus lock's files.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "simfixture.h"

using testsupport::SimLibrary;

namespace {

class Discovery : public SimLibrary {};

TEST_F(Discovery, AdaptersNumberedByBusIdAndBridgesSkipped)
{
    open(R"({"cards":[{"bus":"0000:81:00.0","device_id":"0x6310","ssid":"0x0042"},
                      {"bus":"0000:03:00.0"},
                      {"bus":"0000:45:00.0","header_type":1}],
             "switches":[{"bus":"0000:41:00.0","device_id":"0xa110"},
                         {"bus":"0000:61:00.0","vendor_id":"0x1eb6","device_id":"0x0001"}],
             "other_pci":[{"bus":"0000:00:1f.0","vendor_id":"0x8086","device_id":"0x1234"}]})");
    ASSERT_EQ(init_result, 0) << init_out;

    adapter_info info;
    int count = 0;
    ASSERT_EQ(drv_smn_get_zel_adptinfo(&info, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(info.zel_barg[0].busid, "0000:03:00.0");
    EXPECT_STREQ(info.zel_barg[1].busid, "0000:81:00.0");
    EXPECT_EQ(info.zel_barg[1].device_id, 0x6310);
    EXPECT_EQ(info.zel_barg[1].ssid, 0x0042);
    EXPECT_STREQ(info.zel_barg[0].config_name, "/sys/bus/pci/devices/0000:03:00.0/config");
    // The ports above the card, from the sysfs device path.
    EXPECT_STREQ(info.zel_barg[0].DS, "0000:02:00.0");
    EXPECT_STREQ(info.zel_barg[0].US, "0000:01:00.0");
    EXPECT_STREQ(info.zel_barg[0].RC, "0000:00:02.0");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(info.zel_barg[i].adapter_num, i);
        EXPECT_EQ(info.zel_barg[i].mapped, 1);
        EXPECT_GE(info.zel_barg[i].lock_fd, 0);
    }

    ASSERT_EQ(drv_smn_get_qrb_adptinfo(&info, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(info.qrb_barg[0].device_id, 0xA110);
    EXPECT_EQ(info.qrb_barg[1].device_id, 1);  // stored as 1 for that vendor
    EXPECT_STREQ(info.qrb_barg[1].DS, "0000:00:05.0");  // its own root port
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(info.qrb_barg[i].mapped, 0);
        EXPECT_EQ(info.qrb_barg[i].window, nullptr);
    }
    EXPECT_EQ(drv_smn_get_total_dev_num(), 4);
    EXPECT_EQ(drv_smn_get_qrb_dev_num(), 2);

    // Decoding was enabled in the card's command register; the switch's is untouched.
    auto command = [&](const char* bdf) {
        return uint8_t(testsupport::read_file(host->path(std::string("sys/bus/pci/devices/") + bdf + "/config"))[4]);
    };
    EXPECT_EQ(command("0000:03:00.0") & 7, 7);
    EXPECT_EQ(command("0000:41:00.0") & 7, 0);
    // Lock files for the compute adapters only.
    struct stat st;
    EXPECT_EQ(stat(host->path("var/lock/Orvane_libtune/Zel1-smnbus_lock-1").c_str(), &st), 0);
    EXPECT_NE(stat(host->path("var/lock/Orvane_libtune/Zel2-smnbus_lock-1").c_str(), &st), 0);

    char busid[64];
    ASSERT_EQ(drv_smn_get_zel_dev_busid(1, busid), 0);
    EXPECT_STREQ(busid, "0000:81:00.0");
    // Then, 16 bytes each, the ports above it: DS, US, RC.
    EXPECT_STREQ(busid + 16, info.zel_barg[1].DS);
    EXPECT_STREQ(busid + 32, info.zel_barg[1].US);
    EXPECT_STREQ(busid + 48, info.zel_barg[1].RC);
    EXPECT_STRNE(busid + 48, "");
    drv_smn_set_current_adapter(1);
    EXPECT_EQ(drv_smn_get_current_zel_device_id(), 0x6310);
    EXPECT_EQ(drv_smn_get_current_zel_vender_id(), 0x1D94);
}

// Debug lines of one recorded function: its bus names are found first from its
// link in /sys/bus/pci/devices (no shell, no search of the tree), then the record is
// described.
TEST_F(Discovery, DebugLinesOfARecordedFunction)
{
    setenv("LIBTUNE_LOG_LEVEL", "", 1);
    open(R"({"cards":[{"bus":"0000:03:00.0"}],
             "switches":[{"bus":"0000:61:00.0","vendor_id":"0x1eb6","device_id":"0x0001"}]})");
    unsetenv("LIBTUNE_LOG_LEVEL");
    ASSERT_EQ(init_result, 0) << init_out;
    std::string out = testsupport::mask_lines(init_out);
    for (size_t at; (at = out.find(host->dir())) != std::string::npos;)
        out.replace(at, host->dir().size(), "HOST");
    const std::string ep = "/pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0";
    const std::string card =
        "DEBUG: get_bdf(),N: config_name: /sys/bus/pci/devices/0000:03:00.0/config\n"
        "DEBUG: get_bdf(),N: busid 12: 0000:03:00.0\n"
        "DEBUG: get_bdf(),N: link: /sys/bus/pci/devices/0000:03:00.0 -> ../../../devices" + ep + "\n"
        "DEBUG: get_bdf(),N: find: buffer: /sys/devices" + ep + "\n"
        "DEBUG: get_bdf(),N: RC 0000:00:01.0, US 0000:01:00.0, DS 0000:02:00.0, EP 0000:03:00.0\n"
        "DEBUG: search_adapters(),N: ainfo.zel_barg[0].config_name /sys/bus/pci/devices/0000:03:00.0/config device_id: 0x6320 \n"
        "DEBUG: search_adapters(),N: vendor_id: 0x1d94, ssid: 0x1\n"
        "DEBUG: search_adapters(),N: base_classcode 0x00, sub_classcode 0x00\n";
    EXPECT_NE(out.find(card), std::string::npos) << out;
    // The switch of the other vendor: bus names, then the line of dashes, then its record.
    const size_t names = out.find("RC devices, US pci0000:00, DS 0000:00:02.0, EP 0000:61:00.0\n");
    const size_t dashes = out.find("DEBUG: search_adapters(),N: ------");
    const size_t record = out.find("ainfo.qrb_barg[0].config_name /sys/bus/pci/devices/0000:61:00.0/config device_id: 0x1 \n");
    ASSERT_NE(names, std::string::npos) << out;
    ASSERT_NE(dashes, std::string::npos) << out;
    ASSERT_NE(record, std::string::npos) << out;
    EXPECT_LT(names, dashes);
    EXPECT_LT(dashes, record);
}

TEST_F(Discovery, AdapterListShown)
{
    open(R"({"cards":[{"bus":"0000:03:00.0"}],"switches":[{"bus":"0000:41:00.0"}]})");
    ASSERT_EQ(init_result, 0);
    EXPECT_EQ(output_of(show_apter_info),
              "Instance                    Description\n"
              "--------  \n"
              "---------------------------------------------------------\n"
              "       0  VendorID: 0x1d94 DeviceID: 0x6320 SSID: 0x0001 (0000:03:00.0)\n"
              "       0  VendorID: 0x1d94 DeviceID: 0xa110 SSID: 0x0000 (0000:41:00.0)\n");
}

TEST_F(Discovery, NineComputeAdaptersRefusedByTheQuery)
{
    std::string cards;
    for (int i = 0; i < 9; ++i)
        cards += std::string(i ? "," : "") + R"({"bus":"0000:)" + std::to_string(10 + 10 * i) + R"(:00.0"})";
    open(R"({"cards":[)" + cards + "]}");
    ASSERT_EQ(init_result, 0) << init_out;
    adapter_info info;
    int count = 0;
    std::string out = output_of([&] { EXPECT_EQ(drv_smn_get_zel_adptinfo(&info, &count), -1); });
    EXPECT_EQ(testsupport::mask_lines(out),
              "[ERROR]: drv_smn_get_zel_adptinfo(),N: Total 9 compute adapters present in system!\n");
    out = output_of([&] { EXPECT_EQ(drv_smn_get_qrb_adptinfo(&info, &count), -1); });
    EXPECT_EQ(testsupport::mask_lines(out),
              "[ERROR]: drv_smn_get_qrb_adptinfo(),N: Total 0 QRB adapters present in system!\n");
}

TEST_F(Discovery, BrokenConfigSpacesFailTheScan)
{
    struct Case {
        const char* what;
        void (*damage)(const testsupport::VirtualHost&);
        const char* message;
    };
    const Case cases[] = {
        {"config file missing",
         [](const testsupport::VirtualHost& h) {
             unlink(h.path("sys/devices/pci0000:00/0000:00:01.0/0000:01:00.0/0000:02:00.0/0000:03:00.0/config").c_str());
         },
         "open /sys/bus/pci/devices/0000:03:00.0/config Failed"},
        {"config file too short",
         [](const testsupport::VirtualHost& h) {
             testsupport::write_file(h.path("sys/bus/pci/devices/0000:03:00.0/config"), "\x94\x1d");
         },
         "read /sys/bus/pci/devices/0000:03:00.0/config Failed"},
        {"header type out of reach",
         [](const testsupport::VirtualHost& h) {
             testsupport::write_file(h.path("sys/bus/pci/devices/0000:03:00.0/config"),
                                     std::string("\x94\x1d\x20\x63\0\0\0\0", 8));
         },
         "read head type register Failed \n"},
    };
    for (const Case& c : cases) {
        testsupport::VirtualHost h;
        c.damage(h);
        h.use_in_process();
        int r = 0;
        const std::string out = output_of([&] { r = drv_smn_init(); });
        EXPECT_EQ(r, -1) << c.what;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.what << "\n" << out;
        EXPECT_NE(out.find("search device Failed"), std::string::npos) << c.what;
        drv_smn_reinit();
    }
}

// A configuration space too short for the subsystem ID is still recorded.
TEST_F(Discovery, UnreadableSubsystemIdIsReportedAndScanGoesOn)
{
    testsupport::VirtualHost h(R"({"cards":[{"bus":"0000:03:00.0"},{"bus":"0000:81:00.0"}]})");
    const std::string cfg = h.path("sys/bus/pci/devices/0000:03:00.0/config");
    testsupport::write_file(cfg, testsupport::read_file(cfg).substr(0, 0x40));
    h.use_in_process();
    int r = -1;
    const std::string out = testsupport::mask_lines(output_of([&] { r = drv_smn_init(); }));
    EXPECT_EQ(r, 0) << out;
    EXPECT_NE(out.find("[ERROR]: search_adapters(),N: read /sys/bus/pci/devices/0000:03:00.0/config Failed\n\n"),
              std::string::npos) << out;
    adapter_info info;
    int count = 0;
    ASSERT_EQ(drv_smn_get_zel_adptinfo(&info, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(info.zel_barg[0].ssid, 0);
    EXPECT_EQ(info.zel_barg[1].ssid, 1);
    output_of(drv_smn_reinit);
}

TEST_F(Discovery, LockDirectoryThatCannotBeCreated)
{
    testsupport::VirtualHost h;
    // A file where the lock directory's parent should be.
    std::system(("rm -rf '" + h.path("var/lock") + "'").c_str());
    testsupport::write_file(h.path("var/lock"), "");
    h.use_in_process();
    EXPECT_EXIT(
        {
            std::freopen("/dev/null", "w", stdout);
            drv_smn_init();
            smn_read32(0x1000);
        },
        ::testing::ExitedWithCode(255),
        "Failed to create lock directory: Not a directory(.|\n)*smnlock failed Bad file descriptor");
}

TEST_F(Discovery, LockDirectoryRecreatedAfterDeletion)
{
    open();
    ASSERT_EQ(init_result, 0);
    drv_smn_reinit();
    std::system(("rm -rf '" + host->path("var/lock/Orvane_libtune") + "'").c_str());
    output_of([&] { EXPECT_EQ(drv_smn_init(), 0); });
    smn_write32(0x10, 5);
    EXPECT_EQ(smn_read32(0x10), 5u);
}

// Failures of the PCI library, injected from the virtual host's configuration:
// each stops where the library says it does, with its error line.
TEST_F(Discovery, PciLibraryFailures)
{
    struct Case {
        const char* config;
        bool starts;
        const char* init_line;     // in the start-up output
        const char* reinit_line;   // in the output of drv_smn_reinit; null: none
    };
    const Case cases[] = {
        {R"({"pci_init_error":5})", false, "[ERROR]: search_adapters(),N: pci init fail ret=5.\n", nullptr},
        {R"({"cards":[{"probe_error":19}]})", false, "[ERROR]: PCIESmnInit(),N: probe device fail, ret=19\n", nullptr},
        {R"({"cards":[{"unmap_error":22}]})", true, "", "[ERROR]: action_pcidev_unmap(),N: unmap device fail\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.config);
        testsupport::VirtualHost h(c.config);
        h.use_in_process();
        int r = 0;
        const std::string out = testsupport::mask_lines(output_of([&] { r = drv_smn_init(); }));
        EXPECT_EQ(r == 0, c.starts) << out;
        EXPECT_NE(out.find(c.init_line), std::string::npos) << out;
        const std::string down = testsupport::mask_lines(output_of(drv_smn_reinit));
        if (c.reinit_line)
            EXPECT_NE(down.find(c.reinit_line), std::string::npos) << down;
        else
            EXPECT_EQ(down.find("[ERROR]"), std::string::npos) << down;
    }
}

// Names from sysfs never reach a shell: a function whose name is shell syntax is
// looked at through its link like any other, and nothing runs.
TEST_F(Discovery, SysfsNamesAreNoCommands)
{
    testsupport::VirtualHost h;
    testsupport::TempDir cwd;
    const std::string planted = h.path("sys/bus/pci/devices/$(touch pw)");
    ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
    testsupport::write_file(planted + "/config",
                            testsupport::read_file(h.path("sys/bus/pci/devices/0000:03:00.0/config")));
    char* here = getcwd(nullptr, 0);
    ASSERT_EQ(chdir(cwd.path().c_str()), 0);
    h.use_in_process();
    output_of([] { drv_smn_init(); });
    output_of(drv_smn_reinit);
    EXPECT_EQ(chdir(here), 0);
    std::free(here);
    EXPECT_NE(access((cwd.path() + "/pw").c_str(), F_OK), 0);
}

}  // namespace
