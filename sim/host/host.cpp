// Opening and building a virtual host: configuration, sysfs tree, cards.
#include "host/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <set>
#include <sstream>

#include "host/board_preset.h"
#include "host/config_keys.h"
#include "host/pci_functions.h"
#include "host/phys_frames.h"
#include "host/regular_file.h"
#include "models/pcie_link_cfg.h"

namespace sim {

namespace {

// Its presence marks a directory as a virtual host: validated_config refuses a directory that
// holds it, the Host constructor refuses one that lacks it, and create writes it last.
constexpr const char* CONFIG_FILE = "sim.json";
constexpr double MAX_TIME_SCALE = 1000;

// Creates every prefix of path up to each '/', like `mkdir -p`; for "/a/b" the search starts past
// the leading slash and gives "/a" then "/a/b". Existing directories (EEXIST) are accepted as they
// are, and only directories made here are chmod-ed.
void make_dirs(const std::string& path)
{
    std::string cur;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        cur = path.substr(0, pos);
        if (cur.empty())
            continue;
        if (mkdir(cur.c_str(), 0755) == 0) {
            // Whatever the umask: the tools refuse a host that others can write to.
            chmod(cur.c_str(), 0755);
        } else if (errno != EEXIST) {
            throw ConfigError("cannot create " + cur + ": " + std::strerror(errno));
        }
    }
}

void write_file(const std::string& path, const void* data, size_t size)
{
    // Truncates any earlier content; a failure to open or write shows in the stream state, and the
    // error names only the path.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!out)
        throw ConfigError("cannot write " + path);
}

void write_text(const std::string& path, const std::string& text)
{
    write_file(path, text.data(), text.size());
}

void symlink_to(const std::string& target, const std::string& link)
{
    // Removing the old entry first lets a link be replaced, since symlink fails when the name
    // already exists; a missing name makes unlink fail harmlessly.
    unlink(link.c_str());
    if (symlink(target.c_str(), link.c_str()) != 0)
        throw ConfigError("cannot link " + link + ": " + std::strerror(errno));
}

// Lower-case hex with at least four digits, as in "0x1d94".
std::string hex4(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "0x%04x", v);
    return b;
}

// One shell word holding s, whatever it holds.
std::string shell_quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

struct Bdf {
    unsigned domain, bus, dev, fn;
};

// Normalising first means sscanf always sees the full dddd:bb:dd.f form, whichever of the two
// accepted spellings was given; all four fields are read as hex.
Bdf parse_bus(const std::string& bus, const std::string& what)
{
    const std::string n = normalise_bus(bus);
    if (n.empty())
        throw ConfigError(what + ": bus \"" + bus + "\" is not of the form dddd:bb:dd.f");
    Bdf b{};
    std::sscanf(n.c_str(), "%x:%x:%x.%x", &b.domain, &b.bus, &b.dev, &b.fn);
    return b;
}

std::string bdf_text(unsigned domain, unsigned bus, unsigned dev, unsigned fn)
{
    char b[32];
    std::snprintf(b, sizeof b, "%04x:%02x:%02x.%x", domain, bus, dev, fn);
    return b;
}

// Builds sys/: every function gets its device directory with a config file,
// a link in sys/bus/pci/devices, and, with a DRM node, sys/class/drm/cardN.
class SysfsBuilder {
public:
    // Makes the fixed top-level directories up front, so add and add_drm can place links into them
    // straight away.
    explicit SysfsBuilder(std::string dir) : dir_(std::move(dir))
    {
        make_dirs(dir_ + "/sys/bus/pci/devices");
        make_dirs(dir_ + "/sys/class/drm");
        make_dirs(dir_ + "/sys/kernel/debug/dri");
        make_dirs(dir_ + "/sys/devices/virtual/zkd");
    }

    // Adds a function below the device path `parent` ("" = the domain's root).
    // Returns its device path relative to sys/devices.
    std::string add(const std::string& parent, const std::string& bdf, const PciFunction& f,
                    const std::string& what)
    {
        // seen_ lives as long as the builder, so a bus ID used by a card and a switch, or by two
        // other functions, is refused as well.
        if (!seen_.insert(bdf).second)
            throw ConfigError(what + ": bus ID " + bdf + " is used twice");
        // A function at the root lands under the domain's root directory, so "0000:00:01.0" gives
        // "pci0000:00/0000:00:01.0"; a child is nested in its parent's path.
        const std::string rel = (parent.empty() ? "pci" + bdf.substr(0, 4) + ":00" : parent) + "/" + bdf;
        const std::string abs = dir_ + "/sys/devices/" + rel;
        make_dirs(abs);
        const auto cfg = build_config(f);
        write_file(abs + "/config", cfg.data(), cfg.size());
        write_attributes(abs, f);
        // The link sits three directories below sys/ (sys/bus/pci/devices), so "../../../devices/"
        // resolves to sys/devices.
        symlink_to("../../../devices/" + rel, dir_ + "/sys/bus/pci/devices/" + bdf);
        return rel;
    }

    void add_drm(const std::string& rel, const nlohmann::json& drm, const std::string& what)
    {
        // A null drm_card (normalise_card writes null when the key is absent) means the function
        // has no DRM node.
        if (drm.is_null())
            return;
        const uint64_t n = json_number(drm, what + ".drm_card");
        // DRM card numbers run from 0 to 31; duplicates across all functions are refused through
        // drm_seen_.
        if (n > 31)
            throw ConfigError(what + ".drm_card: " + std::to_string(n) + " is above 31");
        if (!drm_seen_.insert(unsigned(n)).second)
            throw ConfigError(what + ".drm_card: card" + std::to_string(n) + " is used twice");
        const std::string card = "card" + std::to_string(n);
        make_dirs(dir_ + "/sys/devices/" + rel + "/drm/" + card);
        // device leads back to the PCI function (drm/cardN sits in its directory).
        symlink_to("../..", dir_ + "/sys/devices/" + rel + "/drm/" + card + "/device");
        // sys/class/drm is two levels below sys/, so "../../devices/" reaches sys/devices.
        symlink_to("../../devices/" + rel + "/drm/" + card, dir_ + "/sys/class/drm/" + card);
        make_dirs(dir_ + "/sys/kernel/debug/dri/" + std::to_string(n));
    }

private:
    // The attribute files the kernel gives every function, as the PCI tools read them.
    static void write_attributes(const std::string& abs, const PciFunction& f)
    {
        // Every role other than endpoint (root, upstream and downstream ports) is written as a
        // bridge.
        const bool bridge = f.role != PciRole::endpoint;
        write_text(abs + "/vendor", hex4(f.vendor_id) + "\n");
        write_text(abs + "/device", hex4(f.device_id) + "\n");
        // Bridges report a zero subsystem vendor and device; endpoints report their own vendor ID
        // and ssid.
        write_text(abs + "/subsystem_vendor", hex4(bridge ? 0 : f.vendor_id) + "\n");
        write_text(abs + "/subsystem_device", hex4(bridge ? 0 : f.ssid) + "\n");
        write_text(abs + "/class", bridge ? "0x060400\n" : "0x120000\n");
        write_text(abs + "/revision", "0x00\n");
        write_text(abs + "/irq", "0\n");
        // Start, end and flags of BARs 0..5, the ROM and the bridge windows; the
        // endpoint's register window is BAR 5.
        std::string resource;
        for (int i = 0; i < 13; i++) {
            // Only the endpoint's BAR 5 line gets a non-zero start, end and flags; every other
            // line is all zeros.
            const bool bar5 = !bridge && i == 5;
            char line[80];
            std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                          bar5 ? 0xFCE00000ull : 0ull, bar5 ? 0xFCE7FFFFull : 0ull,
                          bar5 ? 0x40200ull : 0ull);
            resource += line;
        }
        write_text(abs + "/resource", resource);
    }

    std::string dir_;
    std::set<std::string> seen_;
    std::set<unsigned> drm_seen_;
};

// Normalises a card entry: defaults filled in, numbers checked.
nlohmann::json normalise_card(const nlohmann::json& in, size_t i)
{
    // The error prefix used in every message for this entry, as in "cards[1].vendor_id".
    const std::string what = "cards[" + std::to_string(i) + "]";
    if (!in.is_object())
        throw ConfigError(what + ": expected an object");
    nlohmann::json c = in;
    char def[16];
    // Without a configured bus, card i defaults to bus 3 + 16·i in hex: card 0 gets "0000:03:00.0"
    // and card 1 "0000:13:00.0", leaving room for the two port buses above each card.
    std::snprintf(def, sizeof def, "0000:%02zx:00.0", 3 + i * 0x10);
    // Checking the type first turns a non-string bus into a ConfigError with a hint, instead of
    // the type error that in.value would throw.
    if (in.contains("bus") && !in["bus"].is_string())
        throw ConfigError(what + ".bus: expected a bus ID string such as \"0000:03:00.0\", got " + in["bus"].dump());
    const std::string bus = normalise_bus(in.value("bus", std::string(def)));
    // The default always normalises, so this is reached only with a configured bus, which makes
    // in["bus"] safe to dump.
    if (bus.empty())
        throw ConfigError(what + ": bus " + in["bus"].dump() + " is not of the form dddd:bb:dd.f");
    c["bus"] = bus;
    // num16 below reads from c, so it sees the entry after apply_board_preset has worked on it;
    // header_type and the error codes are read from the entry as given.
    apply_board_preset(c, what);
    auto num16 = [&](const char* key, uint64_t dflt) {
        c[key] = json_number_in(c, key, dflt, 0, 0xFFFF, what + "." + key);
    };
    num16("vendor_id", 0x1D94);
    num16("device_id", 0x6320);
    num16("ssid", 0x0001);
    c["header_type"] = json_number_in(in, "header_type", 0, 0, 0xFF, what + ".header_type");
    // Each of the two error codes is checked to lie in 0..4095 and stored back, 0 when absent.
    for (const char* key : {"probe_error", "unmap_error"})
        c[key] = json_number_in(in, key, 0, 0, 4095, what + "." + key);
    if (in.contains("bar_mappable") && !in["bar_mappable"].is_boolean())
        throw ConfigError(what + ".bar_mappable: expected true or false");
    // Defaults to true; a non-boolean has already been refused above.
    c["bar_mappable"] = in.value("bar_mappable", true);
    if (!in.contains("drm_card"))
        c["drm_card"] = nullptr;
    if (in.contains("registers") && !in["registers"].is_object())
        throw ConfigError(what + ".registers: expected an object of address: value");
    return c;
}

// Checks a switch or other-function entry and normalises its bus ID in place.
std::string entry_bus(nlohmann::json& entry, const std::string& what)
{
    // Unlike a card, a switch or other function has no default bus, so a missing or malformed one
    // is refused.
    if (!entry.is_object())
        throw ConfigError(what + ": expected an object");
    if (entry.contains("bus") && !entry["bus"].is_string())
        throw ConfigError(what + ".bus: expected a bus ID string such as \"0000:03:00.0\", got " + entry["bus"].dump());
    const std::string bus = normalise_bus(entry.value("bus", ""));
    if (bus.empty())
        throw ConfigError(what + ": missing or malformed bus");
    entry["bus"] = bus;
    return bus;
}

// The zkd driver's generation: builds from B104 on take the newer ioctl request codes.
std::string request_codes_of(const std::string& version)
{
    // Reads the build number after the last ".B": "[1.x.0.B105]" gives 105, at least 104, so
    // "new"; "B103" gives "old", and a version with no ".B" is taken as "old".
    const size_t b = version.rfind(".B");
    if (b == std::string::npos)
        return "old";
    const unsigned build = unsigned(std::strtoul(version.c_str() + b + 2, nullptr, 10));
    return build >= 104 ? "new" : "old";
}

// Absent keys give dflt; a present key must be a JSON boolean, and the error names it as
// "what.key".
bool flag(const nlohmann::json& obj, const char* key, bool dflt, const std::string& what)
{
    if (!obj.contains(key))
        return dflt;
    if (!obj[key].is_boolean())
        throw ConfigError(what + "." + key + ": expected true or false");
    return obj[key].get<bool>();
}

// Same rule as flag, for strings.
std::string text(const nlohmann::json& obj, const char* key, const std::string& dflt, const std::string& what)
{
    if (!obj.contains(key))
        return dflt;
    if (!obj[key].is_string())
        throw ConfigError(what + "." + key + ": expected a string");
    return obj[key].get<std::string>();
}

// The zkd driver's settings with their defaults.
nlohmann::json normalise_zkd(const nlohmann::json& in, bool have_switches)
{
    if (!in.is_null() && !in.is_object())
        throw ConfigError("zkd: expected an object");
    // An absent zkd section (null) is treated as an empty object, so every setting takes its
    // default.
    const nlohmann::json z = in.is_null() ? nlohmann::json::object() : in;
    nlohmann::json out;
    // The driver counts as loaded by default only when the configuration has switches.
    out["loaded"] = flag(z, "loaded", have_switches, "zkd");
    out["drv_version"] = text(z, "drv_version", "[1.x.0.B105]", "zkd");
    // The default build_info is derived from drv_version as it stands after its own default, so a
    // configured drv_version changes it too.
    out["build_info"] = text(z, "build_info", "DrvVersion " + out["drv_version"].get<std::string>() + "\n", "zkd");
    // request_codes follows the driver's build number unless set; an explicit value must still be
    // "new" or "old".
    const std::string codes = text(z, "request_codes", request_codes_of(out["drv_version"]), "zkd");
    if (codes != "new" && codes != "old")
        throw ConfigError("zkd.request_codes: expected \"new\" or \"old\"");
    out["request_codes"] = codes;
    out["device_node"] = flag(z, "device_node", true, "zkd");
    out["ioctl_error"] = flag(z, "ioctl_error", false, "zkd");
    out["topology_readable"] = flag(z, "topology_readable", true, "zkd");
    return out;
}

// The zkd driver's sysfs topology (one node per switch) and its device node.
void build_zkd(const std::string& dir, const nlohmann::json& zkd, const nlohmann::json& switches)
{
    // An unloaded driver leaves no topology, no sys/class/zkd link and no device node.
    if (!zkd["loaded"].get<bool>())
        return;
    const std::string top = dir + "/sys/devices/virtual/zkd/zkd/topology/nodes";
    make_dirs(top);
    for (size_t j = 0; j < switches.size(); ++j) {
        const std::string node = top + "/" + std::to_string(j);
        make_dirs(node);
        // Only node 0 carries build_info, and it gets it even when the topology is unreadable.
        if (j == 0)
            write_text(node + "/build_info", zkd["build_info"]);
        // With topology_readable false the node directories exist but hold no switch_id file.
        if (!zkd["topology_readable"].get<bool>())
            continue;
        const auto& sw = switches[j];
        // sysfs_switch_id overrides what is written: null means no switch_id file, a string is
        // written verbatim (no newline added); without it, the numeric switch_id is written with a
        // newline.
        if (sw.contains("sysfs_switch_id")) {
            if (!sw["sysfs_switch_id"].is_null())
                write_text(node + "/switch_id", sw["sysfs_switch_id"].get<std::string>());
        } else {
            // Relies on add_switch_functions having stored switch_id into every switch entry,
            // which build_sysfs does before calling this.
            write_text(node + "/switch_id", std::to_string(sw["switch_id"].get<uint32_t>()) + "\n");
        }
    }
    make_dirs(dir + "/sys/class/zkd");
    symlink_to("../../devices/virtual/zkd/zkd", dir + "/sys/class/zkd/zkd");
    if (zkd["device_node"].get<bool>())
        write_text(dir + "/dev/zkd", "");
}


// The configuration as sim.json keeps it: checked, with the defaults filled in and
// the cards' entries normalised. Switch and other-function entries are checked
// while their functions are added to sysfs (build_sysfs).
nlohmann::json validated_config(const std::string& dir, const nlohmann::json& config_in,
                                const std::string& config_dir)
{
    // A missing configuration (null) is taken as an empty object, which yields one card with all
    // defaults.
    nlohmann::json in = config_in.is_null() ? nlohmann::json::object() : config_in;
    if (!in.is_object())
        throw ConfigError("configuration: expected a JSON object");
    // Unknown keys are refused before anything is checked or created in dir.
    check_config_keys(in);
    struct stat st;
    if (stat((dir + "/" + CONFIG_FILE).c_str(), &st) == 0)
        throw ConfigError(dir + " already holds a virtual host");

    nlohmann::json cfg = in;
    // Above 1000 a single poll of the tools would wait minutes; beyond, the
    // products overflow the delay types.
    if (in.contains("time_scale")) {
        if (!in["time_scale"].is_number() || !(in["time_scale"].get<double>() >= 0) ||
            in["time_scale"].get<double>() > MAX_TIME_SCALE)
            throw ConfigError("time_scale: expected a number from 0 to 1000");
    }
    cfg["time_scale"] = in.value("time_scale", 0.0);
    if (in.contains("privileged") && !in["privileged"].is_boolean())
        throw ConfigError("privileged: expected true or false");
    cfg["privileged"] = in.value("privileged", true);
    // Only checked here; the return value is dropped and cfg keeps the entry as given, which may
    // be absent.
    json_number_in(in, "pci_init_error", 0, 0, 4095, "pci_init_error");
    if (in.contains("phys_addr_fails")) {
        if (!in["phys_addr_fails"].is_array())
            throw ConfigError("phys_addr_fails: expected an array of lookup numbers");
        for (const auto& n : in["phys_addr_fails"])
            if (json_number(n, "phys_addr_fails") == 0)
                throw ConfigError("phys_addr_fails: lookups count from 1");
    }
    // Without a "cards" key there is one card, built from an empty entry, so normalise_card fills
    // in all of its defaults.
    nlohmann::json cards = in.contains("cards") ? in["cards"] : nlohmann::json::array({nlohmann::json::object()});
    if (!cards.is_array())
        throw ConfigError("cards: expected an array");
    for (size_t i = 0; i < cards.size(); ++i)
        cards[i] = normalise_card(cards[i], i);
    cfg["cards"] = cards;
    // Present lists are left as given; their entries are checked and normalised later, while
    // build_sysfs adds their functions.
    for (const char* key : {"switches", "other_pci"}) {
        if (!in.contains(key))
            cfg[key] = nlohmann::json::array();
        else if (!in[key].is_array())
            throw ConfigError(std::string(key) + ": expected an array");
    }
    // Kept in sim.json so later openings know where relative file names in the configuration
    // resolve from.
    cfg["config_dir"] = config_dir;
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    cfg["zelsim"] = n > 0 ? std::string(exe, size_t(n)) : std::string("zelsim");
    return cfg;
}

// The host's own directories and its table of physical frames.
void make_host_dirs(const std::string& dir)
{
    // The empty suffix creates dir itself before its subdirectories.
    for (const char* sub : {"", "/cards", "/switches", "/var/lock", "/var/log", "/dev", "/bin"})
        make_dirs(dir + sub);
    create_frame_table(dir);
}

// Each card behind its root port and the chip's upstream and downstream ports.
void add_card_functions(SysfsBuilder& sys, const nlohmann::json& cards, unsigned& root_dev)
{
    // Each card becomes a chain: a root port at 0000:00:<root_dev>.0, an upstream port on bus b-2,
    // a downstream port on bus b-1 and the endpoint on bus b; for bus 03 that is 01:00.0, 02:00.0
    // and 03:00.0, each nested in the previous one's directory.
    for (size_t i = 0; i < cards.size(); ++i) {
        const auto& c = cards[i];
        const std::string what = "cards[" + std::to_string(i) + "]";
        const Bdf b = parse_bus(c["bus"], what);
        // Below bus 2 the port buses b-2 and b-1 would wrap around as unsigned 8-bit numbers.
        if (b.bus < 2)
            throw ConfigError(what + ": bus " + c["bus"].get<std::string>() +
                              " leaves no room for the two ports above the card (use bus 02 or higher)");
        PciFunction rp{0x8086, 0x2030, 0, 1, PciRole::root_port, uint8_t(b.bus - 2), uint8_t(b.bus)};
        PciFunction us{0x1D94, 0x1478, 0, 1, PciRole::upstream_port, uint8_t(b.bus - 1), uint8_t(b.bus),
                       uint8_t(b.bus - 2)};
        PciFunction ds{0x1D94, 0x1479, 0, 1, PciRole::downstream_port, uint8_t(b.bus), uint8_t(b.bus),
                       uint8_t(b.bus - 1)};
        PciFunction ep{uint16_t(c["vendor_id"].get<unsigned>()), uint16_t(c["device_id"].get<unsigned>()),
                       uint16_t(c["ssid"].get<unsigned>()), uint8_t(c["header_type"].get<unsigned>()),
                       PciRole::endpoint};
        // root_dev is shared with add_switch_functions, so every card and switch gets its own
        // root-port device number on bus 0, counting from 1.
        std::string rel = sys.add("", bdf_text(b.domain, 0, root_dev++, 0), rp, what + " root port");
        rel = sys.add(rel, bdf_text(b.domain, b.bus - 2, 0, 0), us, what + " upstream port");
        rel = sys.add(rel, bdf_text(b.domain, b.bus - 1, 0, 0), ds, what + " downstream port");
        rel = sys.add(rel, c["bus"], ep, what);
        sys.add_drm(rel, c["drm_card"], what);
    }
}

// Each QRB switch behind a root port of its own; checks and normalises the entries.
void add_switch_functions(SysfsBuilder& sys, nlohmann::json& sw, unsigned& root_dev)
{
    std::set<uint32_t> switch_ids;
    for (size_t i = 0; i < sw.size(); ++i) {
        const std::string what = "switches[" + std::to_string(i) + "]";
        const std::string bus = entry_bus(sw[i], what);
        // Switch nodes follow the eight chip sockets.
        const uint32_t id = json_number_in(sw[i], "switch_id", 8 + i, 0, 0xFFFFFFFF, what + ".switch_id");
        // Defaulted and configured IDs share one set, so a configured ID that equals another
        // switch's default is refused too.
        if (!switch_ids.insert(id).second)
            throw ConfigError(what + ".switch_id: " + std::to_string(id) + " is used twice");
        // Stored back so build_zkd and switch_by_id can read switch_id without applying the
        // default again.
        sw[i]["switch_id"] = id;
        if (sw[i].contains("sysfs_switch_id") && !sw[i]["sysfs_switch_id"].is_null() &&
            !sw[i]["sysfs_switch_id"].is_string())
            throw ConfigError(what + ".sysfs_switch_id: expected a string or null");
        const Bdf b = parse_bus(bus, what);
        PciFunction rp{0x8086, 0x2030, 0, 1, PciRole::root_port, uint8_t(b.bus), uint8_t(b.bus)};
        PciFunction f{uint16_t(json_number_in(sw[i], "vendor_id", 0x1D94, 0, 0xFFFF, what + ".vendor_id")),
                      uint16_t(json_number_in(sw[i], "device_id", 0xA110, 0, 0xFFFF, what + ".device_id")), 0,
                      uint8_t(json_number_in(sw[i], "header_type", 0, 0, 0xFF, what + ".header_type")),
                      PciRole::endpoint};
        std::string rel = sys.add("", bdf_text(b.domain, 0, root_dev++, 0), rp, what + " root port");
        // A switch sits directly under its root port, with no upstream or downstream port between
        // them.
        sys.add(rel, bus, f, what);
    }
}

// Other PCI functions of the host, at the domain's root; checks and normalises the entries.
void add_other_functions(SysfsBuilder& sys, nlohmann::json& other)
{
    for (size_t i = 0; i < other.size(); ++i) {
        const std::string what = "other_pci[" + std::to_string(i) + "]";
        const std::string bus = entry_bus(other[i], what);
        PciFunction f{uint16_t(json_number_in(other[i], "vendor_id", 0x8086, 0, 0xFFFF, what + ".vendor_id")),
                      uint16_t(json_number_in(other[i], "device_id", 0x1234, 0, 0xFFFF, what + ".device_id")),
                      uint16_t(json_number_in(other[i], "ssid", 0, 0, 0xFFFF, what + ".ssid")),
                      uint8_t(json_number_in(other[i], "header_type", 0, 0, 0xFF, what + ".header_type")),
                      PciRole::endpoint};
        // An empty parent places the function in the domain's root directory.
        const std::string rel = sys.add("", bus, f, what);
        sys.add_drm(rel, other[i].contains("drm_card") ? other[i]["drm_card"] : nlohmann::json(), what);
    }
}

// sys/: the PCI functions of cards, switches and other devices, and the zkd driver
// with its settings filled in (cfg["zkd"]).
void build_sysfs(const std::string& dir, nlohmann::json& cfg)
{
    SysfsBuilder sys(dir);
    unsigned root_dev = 1;
    // Cards first, then switches, so root-port device numbers are handed out in that order.
    add_card_functions(sys, cfg["cards"], root_dev);
    add_switch_functions(sys, cfg["switches"], root_dev);
    add_other_functions(sys, cfg["other_pci"]);
    // zkd is normalised only after switches were added, because its "loaded" default depends on
    // whether there are any, and build_zkd needs the switch_id values that add_switch_functions
    // stored.
    cfg["zkd"] = normalise_zkd(cfg.contains("zkd") ? cfg["zkd"] : nlohmann::json(), !cfg["switches"].empty());
    build_zkd(dir, cfg["zkd"], cfg["switches"]);
}

// Stand-ins for the commands the tools run, in DIR/bin.
void write_stand_ins(const std::string& dir, const std::string& zelsim)
{
    // Each script is made executable (0755) after being written.
    auto script = [&](const char* name, const std::string& body) {
        const std::string path = dir + "/bin/" + name;
        write_text(path, "#!/bin/sh\n" + body + "\n");
        chmod(path.c_str(), 0755);
    };
    // sudo runs its command with the other stand-ins first on PATH, as the tools do.
    // Names are quoted for the shell whatever they hold.
    script("sudo", "PATH=" + shell_quote(dir + "/bin") + ":\"$PATH\" exec \"$@\"");
    // reboot and setpci forward every argument to zelsim, with the host directory inserted first.
    script("reboot", "exec " + shell_quote(zelsim) + " reboot " + shell_quote(dir) + " \"$@\"");
    script("setpci", "exec " + shell_quote(zelsim) + " setpci " + shell_quote(dir) + " \"$@\"");
}

// The "registers" of a card's or switch's entry (address: value), into its store.
void seed_registers(Card& dev, const nlohmann::json& entry, const std::string& what)
{
    // Keys arrive as strings, so each one is wrapped in a JSON value, letting json_number parse
    // "0x..." and decimal spellings alike.
    if (!entry.contains("registers"))
        return;
    if (!entry["registers"].is_object())
        throw ConfigError(what + ": expected an object of address: value");
    for (auto& [addr, val] : entry["registers"].items()) {
        const nlohmann::json a = addr;
        const uint64_t r = json_number(a, what + " key");
        const uint64_t v = json_number(val, what + "[" + addr + "]");
        // Both the address and the value must fit in 32 bits.
        if (r > 0xFFFFFFFF || v > 0xFFFFFFFF)
            throw ConfigError(what + "[" + addr + "]: above 32 bits");
        dev.poke(uint32_t(r), uint32_t(v));
    }
}

// Creates every card and switch, so that their models seed registers and files,
// then the registers their entries name.
void seed_devices(const std::string& dir, const nlohmann::json& cfg, const std::string& config_dir)
{
    const auto& cards = cfg["cards"];
    // Each Card is made with create set, which lets its models check and seed, and is destroyed at
    // the end of its iteration.
    for (size_t i = 0; i < cards.size(); ++i) {
        // Models resolve file names in the card's entry against the configuration's directory.
        nlohmann::json card_cfg = cards[i];
        // config_dir is added only to the copy given to the card; the entry kept in cfg is left
        // without it.
        card_cfg["config_dir"] = config_dir;
        Card card(int(i), dir, card_cfg, true);
        // The endpoint's Vendor and Device ID, where its configuration space lies in SMN.
        const uint32_t id = (cards[i]["device_id"].get<uint32_t>() << 16) | cards[i]["vendor_id"].get<uint32_t>();
        card.poke(SMN_ENDPOINT_CONFIG, id);
        // Configured registers are written last, so they override what the models seeded and the
        // ID word above.
        seed_registers(card, cards[i], "cards[" + std::to_string(i) + "].registers");
    }
    const auto& sw = cfg["switches"];
    for (size_t i = 0; i < sw.size(); ++i) {
        // Switches get their entries as they stand, without config_dir.
        Card s(int(i), dir, sw[i], true, DeviceKind::qrb_switch);
        seed_registers(s, sw[i], "switches[" + std::to_string(i) + "].registers");
    }
}

}  // namespace

nlohmann::json parse_config(std::istream& in)
{
    constexpr int MAX_DEPTH = 64;
    // The callback runs for each parse event; throwing above 64 levels stops a deeply nested
    // document while it is parsed, and returning true keeps every value.
    return nlohmann::json::parse(in, [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        if (depth > MAX_DEPTH)
            throw ConfigError("configuration nested deeper than " + std::to_string(MAX_DEPTH) + " levels");
        return true;
    });
}

std::string normalise_bus(const std::string& bus)
{
    unsigned d = 0, b = 0, dev = 0, fn = 0;
    char tail = 0;
    // Accepts "dddd:bb:dd.f" or "bb:dd.f" (domain 0); the trailing %c makes any extra character
    // raise the match count, so "03:00.0x" is refused, and the colon count keeps the two forms
    // apart.
    if (std::sscanf(bus.c_str(), "%4x:%2x:%2x.%1x%c", &d, &b, &dev, &fn, &tail) == 4 &&
        std::count(bus.begin(), bus.end(), ':') == 2)
        ;
    else if (std::sscanf(bus.c_str(), "%2x:%2x.%1x%c", &b, &dev, &fn, &tail) == 3 &&
             std::count(bus.begin(), bus.end(), ':') == 1)
        d = 0;
    else
        return "";
    // The device number may go up to 0x1F and the function up to 7; "3:0.0" passes and is
    // rewritten as "0000:03:00.0".
    if (dev > 0x1F || fn > 7)
        return "";
    return bdf_text(d, b, dev, fn);
}

void Host::create(const std::string& dir, const nlohmann::json& config_in, const std::string& config_dir)
{
    // Everything is checked before anything is created, and sim.json is written only at the end,
    // so a create that throws part way leaves no sim.json and the same directory can be tried
    // again.
    nlohmann::json cfg = validated_config(dir, config_in, config_dir);
    make_host_dirs(dir);
    build_sysfs(dir, cfg);
    write_stand_ins(dir, cfg["zelsim"].get<std::string>());
    // Devices last: their models seed registers and files from the configuration.
    seed_devices(dir, cfg, config_dir);
    write_text(dir + "/" + CONFIG_FILE, cfg.dump(2) + "\n");
}

Host::Host(std::string dir) : dir_(std::move(dir))
{
    struct stat st;
    if (stat((dir_ + "/" + CONFIG_FILE).c_str(), &st) != 0)
        throw ConfigError(dir_ + " is not a virtual host (no " + CONFIG_FILE + "; make one with zelsim create)");
    // A JSON error in sim.json is reported as a ConfigError naming the file.
    std::istringstream in(read_regular_file(dir_ + "/" + CONFIG_FILE));
    try {
        cfg_ = parse_config(in);
    } catch (const nlohmann::json::exception& e) {
        throw ConfigError(dir_ + "/" + CONFIG_FILE + ": " + e.what());
    }
    if (!cfg_.is_object() || !cfg_.contains("cards") || !cfg_["cards"].is_array())
        throw ConfigError(dir_ + "/" + CONFIG_FILE + ": no card list");
    time_scale_ = cfg_.value("time_scale", 0.0);
    privileged_ = cfg_.value("privileged", true);
    // Cards and switches are opened lazily; these slots stay empty until card_at or switch_at
    // first asks for them.
    cards_.resize(cfg_["cards"].size());
    // A sim.json without a switch list or zkd section gets an empty list and the zkd defaults for
    // a host without switches.
    if (!cfg_.contains("switches") || !cfg_["switches"].is_array())
        cfg_["switches"] = nlohmann::json::array();
    if (!cfg_.contains("zkd") || !cfg_["zkd"].is_object())
        cfg_["zkd"] = normalise_zkd(nlohmann::json(), false);
    switches_.resize(cfg_["switches"].size());
}

Card* Host::switch_at(size_t index)
{
    if (index >= switches_.size())
        return nullptr;
    // Opened with create false and cached, so later calls return the same Card.
    if (!switches_[index])
        switches_[index] = std::make_unique<Card>(int(index), dir_, cfg_["switches"][index], false,
                                                  DeviceKind::qrb_switch);
    return switches_[index].get();
}

Card* Host::switch_by_id(uint32_t switch_id)
{
    const auto& sw = cfg_["switches"];
    for (size_t i = 0; i < sw.size(); ++i)
        if (sw[i].is_object() && sw[i].value("switch_id", ~0ull) == switch_id)
            return switch_at(i);
    return nullptr;
}

Card* Host::card_at(size_t index)
{
    if (index >= cards_.size())
        return nullptr;
    if (!cards_[index])
        cards_[index] = std::make_unique<Card>(int(index), dir_, cfg_["cards"][index], false);
    return cards_[index].get();
}

namespace {
// Position of the entry of a device list with that bus ID, or -1.
int index_of_bus(const nlohmann::json& list, const std::string& bus)
{
    // An unparsable bus normalises to "" and matches no entry; stored buses are already
    // normalised, so different spellings of the same ID match.
    const std::string n = normalise_bus(bus);
    for (size_t i = 0; i < list.size(); ++i)
        if (!n.empty() && list[i].value("bus", "") == n)
            return int(i);
    return -1;
}

// The same, or `which` read as a position; -1 if neither.
int index_of(const nlohmann::json& list, const std::string& which)
{
    int i = index_of_bus(list, which);
    // Falls back to a position only for up to eight decimal digits, which keeps std::stoi inside
    // int; "1" is read as the second entry, while a position past the end gets null from card_at
    // or switch_at.
    if (i < 0 && !which.empty() && which.size() < 9 && which.find_first_not_of("0123456789") == std::string::npos)
        i = std::stoi(which);
    return i;
}
}  // namespace

// Matches by bus only, unlike card(), which also accepts a position.
int Host::card_index(const std::string& bus) const { return index_of_bus(cfg_["cards"], bus); }

Card* Host::card(const std::string& which)
{
    const int i = index_of(cfg_["cards"], which);
    return i < 0 ? nullptr : card_at(size_t(i));
}

Card* Host::qrb_switch(const std::string& which)
{
    const int i = index_of(cfg_["switches"], which);
    return i < 0 ? nullptr : switch_at(size_t(i));
}

}  // namespace sim
