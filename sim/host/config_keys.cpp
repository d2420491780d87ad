// Every key of the configuration, by where it stands: one table per object, written
// beside sim/README.md's tables. A model that reads a new key adds it here too.
#include "host/config_keys.h"

#include <span>
#include <string>

#include "host/card.h"

namespace sim {
namespace {

// Forward declaration, because Key points at a Shape and Shape holds a span of Keys.
struct Shape;
struct Key {
    const char* name;
    // A non-null shape makes check descend into the member; a null one only checks that the key's
    // name is allowed.
    const Shape* shape;   // null: a value, checked by the model that reads it
};
// object: a fixed set of named keys; map: any key names, each member checked against one shape;
// list: a JSON array, each element checked against one shape.
enum class Kind { object, map, list };
struct Shape {
    Kind kind;
    std::span<const Key> keys;   // object: the keys it may hold
    const Shape* each;           // map (any key) and list: each member; null: values
    // Followed as a chain, so an object accepts its own keys and those of every shape linked
    // through `also`.
    const Shape* also = nullptr; // object: whose keys it may hold too
};

// Leaf sections: every key has a null shape, so only the names inside them are checked and their
// values are left to the models.
constexpr Key cu_keys[] = {{"disable", nullptr}, {"user_mask", nullptr}, {"fuses", nullptr}, {"fuse_masks", nullptr}};
constexpr Key hbm_keys[] = {{"device_ids", nullptr}, {"master", nullptr}, {"done_after_polls", nullptr}, {"fault", nullptr}};
constexpr Key straps_keys[] = {
    {"gpio", nullptr}, {"gpio_unstable_reads", nullptr}, {"pin_strap", nullptr}, {"memory_revision", nullptr},
    {"memory_die", nullptr}, {"memory_size", nullptr}, {"wx_eco", nullptr}, {"rate_fuse", nullptr},
};
constexpr Key pcie_keys[] = {
    {"speed_code", nullptr}, {"width_code", nullptr}, {"detected_width_code", nullptr}, {"reversed", nullptr},
    {"detected_lanes", nullptr}, {"nak_received_16", nullptr}, {"nak_generated_16", nullptr},
    {"nak_received", nullptr}, {"nak_generated", nullptr}, {"ltssm", nullptr}, {"max_payload", nullptr},
    {"max_read_request", nullptr}, {"rcb", nullptr}, {"max_speed", nullptr}, {"width_reconfig_polls", nullptr},
    {"width_fault", nullptr},
};
constexpr Key dxio_keys[] = {{"work_mode", nullptr}, {"lane_status", nullptr}, {"lane_fom", nullptr},
                             {"phy_id", nullptr}, {"c10_phy_id", nullptr}};
constexpr Key root_port_keys[] = {{"max_speed", nullptr}, {"training_reads", nullptr}, {"fault", nullptr},
                                  {"pcie_capability", nullptr}};
// A function's settings are checked by name where they are applied.
constexpr Key functions_keys[] = {{"root_port", nullptr}, {"upstream", nullptr}, {"downstream", nullptr},
                                  {"endpoint", nullptr}};
constexpr Key link_keys[] = {
    {"up", nullptr}, {"width_code", nullptr}, {"status", nullptr}, {"detected_width", nullptr}, {"state", nullptr},
    {"rate_class", nullptr}, {"rate_select", nullptr}, {"rate_select_25g", nullptr}, {"fom", nullptr},
};
// A link's settings; `links` below is a map of such objects under any key, so each entry in it is
// held to the same keys as `link`.
constexpr Shape link{Kind::object, link_keys, nullptr};
constexpr Shape links{Kind::map, {}, &link};
// A card's xtrl section may hold socket_id and enabled beside the link settings, a switch's only
// the link settings.
constexpr Key card_xtrl_keys[] = {{"socket_id", nullptr}, {"enabled", nullptr}, {"link", &link}, {"links", &links}};
constexpr Key switch_xtrl_keys[] = {{"link", &link}, {"links", &links}};
constexpr Key eye_state_keys[] = {{"att", nullptr}, {"vga", nullptr}, {"pole", nullptr}, {"boost", nullptr},
                                  {"taps", nullptr}};
constexpr Key lane_eye_keys[] = {
    {"height", nullptr}, {"height_mv", nullptr}, {"width", nullptr}, {"centre_phase", nullptr},
    {"centre_dac", nullptr}, {"noise", nullptr}, {"isi", nullptr}, {"dcc_differential", nullptr},
    {"dcc_common_mode", nullptr}, {"slicer_offset", nullptr}, {"iq_spread", nullptr}, {"patterns", nullptr},
    {"sample_never_completes", nullptr}, {"active", nullptr}, {"fom", nullptr},
};
constexpr Shape lane_eye{Kind::object, lane_eye_keys, nullptr};
constexpr Shape lane_eyes{Kind::map, {}, &lane_eye};
constexpr Shape eye_state{Kind::object, eye_state_keys, nullptr};
// "eye" holds what every lane has, and beside it the state and the overrides.
constexpr Key eye_keys[] = {{"state", &eye_state}, {"lanes", &lane_eyes}, {"links", &lane_eyes}};
constexpr Key mp0_keys[] = {{"never_finishes", nullptr}, {"hang_after_loads", nullptr}, {"finish_after_polls", nullptr}};
constexpr Key reset_keys[] = {{"done_after_polls", nullptr}, {"never_done", nullptr}};
constexpr Key flash_keys[] = {
    {"jedec", nullptr}, {"size", nullptr}, {"image", nullptr}, {"status1", nullptr}, {"status2", nullptr},
    {"busy_polls_program", nullptr}, {"busy_polls_erase", nullptr}, {"stays_busy", nullptr},
    {"done_after_polls", nullptr}, {"never_done", nullptr}, {"bad_reads_after_program", nullptr},
    {"bad_read_rounds", nullptr}, {"power_cut_at", nullptr},
};

constexpr Shape cu{Kind::object, cu_keys, nullptr};
constexpr Shape hbm{Kind::object, hbm_keys, nullptr};
constexpr Shape straps{Kind::object, straps_keys, nullptr};
constexpr Shape pcie{Kind::object, pcie_keys, nullptr};
constexpr Shape dxio{Kind::object, dxio_keys, nullptr};
constexpr Shape root_port{Kind::object, root_port_keys, nullptr};
constexpr Shape functions{Kind::object, functions_keys, nullptr};
constexpr Shape card_xtrl{Kind::object, card_xtrl_keys, nullptr};
constexpr Shape switch_xtrl{Kind::object, switch_xtrl_keys, nullptr};
// Linking lane_eye through `also` lets the eye object itself hold every lane_eye key, next to
// state, lanes and links.
constexpr Shape eye{Kind::object, eye_keys, nullptr, &lane_eye};
constexpr Shape mp0{Kind::object, mp0_keys, nullptr};
constexpr Shape reset{Kind::object, reset_keys, nullptr};
constexpr Shape flash{Kind::object, flash_keys, nullptr};
// A map with no member shape: any key is allowed and no value below it is checked.
constexpr Shape values{Kind::map, {}, nullptr};   // address: value, message: answer

constexpr Key card_keys[] = {
    {"bus", nullptr}, {"vendor_id", nullptr}, {"device_id", nullptr}, {"ssid", nullptr}, {"header_type", nullptr},
    {"bar_mappable", nullptr}, {"drm_card", nullptr}, {"registers", &values}, {"probe_error", nullptr},
    {"unmap_error", nullptr}, {"board", nullptr}, {"opn", nullptr}, {"security", nullptr}, {"cu", &cu},
    {"hbm", &hbm}, {"straps", &straps}, {"pcie", &pcie}, {"dxio", &dxio}, {"root_port", &root_port},
    {"functions", &functions}, {"xtrl", &card_xtrl}, {"eye", &eye}, {"pmfw_version", nullptr},
    {"pmfw_running", nullptr}, {"smu", &values}, {"unit_mailbox", &values}, {"pmfw_answer_after_polls", nullptr},
    {"mp0", &mp0}, {"reset", &reset}, {"flash", &flash},
};
constexpr Key switch_keys[] = {
    {"bus", nullptr}, {"vendor_id", nullptr}, {"device_id", nullptr}, {"header_type", nullptr},
    {"switch_id", nullptr}, {"sysfs_switch_id", nullptr}, {"phy_id", nullptr}, {"xtrl", &switch_xtrl},
    {"eye", &eye}, {"registers", &values},
};
constexpr Key other_pci_keys[] = {{"bus", nullptr}, {"vendor_id", nullptr}, {"device_id", nullptr},
                                  {"ssid", nullptr}, {"header_type", nullptr}, {"drm_card", nullptr}};
constexpr Key zkd_keys[] = {{"loaded", nullptr}, {"drv_version", nullptr}, {"build_info", nullptr},
                            {"request_codes", nullptr}, {"device_node", nullptr}, {"ioctl_error", nullptr},
                            {"topology_readable", nullptr}};

constexpr Shape card{Kind::object, card_keys, nullptr};
constexpr Shape qrb_switch{Kind::object, switch_keys, nullptr};
constexpr Shape other_pci{Kind::object, other_pci_keys, nullptr};
// The card, switch and other-function lists give each element the shape of one entry, and check
// names it by position, as in "cards[0]".
constexpr Shape cards{Kind::list, {}, &card};
constexpr Shape switches{Kind::list, {}, &qrb_switch};
constexpr Shape other_pcis{Kind::list, {}, &other_pci};
constexpr Shape zkd{Kind::object, zkd_keys, nullptr};

// The root of the walk; only these keys may stand at the top level of the configuration.
constexpr Key top_keys[] = {
    {"time_scale", nullptr}, {"privileged", nullptr}, {"pci_init_error", nullptr}, {"phys_addr_fails", nullptr},
    {"cards", &cards}, {"switches", &switches}, {"other_pci", &other_pcis}, {"zkd", &zkd},
};
constexpr Shape top{Kind::object, top_keys, nullptr};

// Walks what is there; a member of the wrong type is left to the model that reads it,
// which names what it expected.
void check(const nlohmann::json& j, const Shape& shape, const std::string& where)
{
    // Builds the dotted path for error messages: at the root the key stands alone, below it the
    // path is joined with a dot, so "cards[0].pcie" and "max_sped" give "cards[0].pcie.max_sped".
    auto path = [&](const std::string& key) { return where.empty() ? key : where + "." + key; };
    switch (shape.kind) {
    case Kind::object:
        // A non-object where an object belongs is not reported here; the model or normaliser that
        // reads it reports the type.
        if (!j.is_object())
            return;
        for (const auto& [name, value] : j.items()) {
            const Key* known = nullptr;
            // Searches the shape's own keys, then each shape along its `also` chain, stopping at
            // the first match.
            for (const Shape* s = &shape; s && !known; s = s->also)
                for (const Key& k : s->keys)
                    if (name == k.name)
                        known = &k;
            // The walk stops at the first unknown key, so a configuration with several typos
            // reports only one at a time.
            if (!known)
                throw ConfigError(path(name) + ": unknown key");
            if (known->shape)
                check(value, *known->shape, path(name));
        }
        return;
    case Kind::map:
        // A map without a member shape, such as `values`, passes without looking at its members.
        if (j.is_object() && shape.each)
            for (const auto& [name, value] : j.items())
                check(value, *shape.each, path(name));
        return;
    case Kind::list:
        if (j.is_array() && shape.each)
            for (size_t i = 0; i < j.size(); ++i)
                check(j[i], *shape.each, where + "[" + std::to_string(i) + "]");
        return;
    }
}

}  // namespace

// Starts with an empty path, so top-level keys appear bare in messages ("time_scale: unknown
// key").
void check_config_keys(const nlohmann::json& config) { check(config, top, ""); }

}  // namespace sim
