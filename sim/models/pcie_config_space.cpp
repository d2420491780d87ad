// The chip's three PCI functions - upstream bridge, downstream bridge, endpoint
// function 0 - as the chip maps their configuration spaces into SMN. They are the
// very config files the host sees in sysfs, so a register changed from either side
// is seen from the other, as on the chip.
#include <algorithm>
#include <string>

#include "host/card.h"
#include "models/pcie_config_rules.h"
#include "models/pcie_link_cfg.h"
#include "models/pcie_link_state.h"

namespace sim {
namespace {

constexpr uint32_t CFG_SPACE = 0x1000;

// Where the chip maps each function; a function's range index is its place here.
constexpr struct {
    uint32_t smn_base;
    LinkFunction function;
} windows[] = {
    {SMN_UPSTREAM_CONFIG, LINK_UPSTREAM},
    {SMN_DOWNSTREAM_CONFIG, LINK_DOWNSTREAM},
    {SMN_ENDPOINT_CONFIG, LINK_ENDPOINT},
};

constexpr uint32_t DEVICE_CONTROL = 0x08;   // from the PCI Express capability
constexpr uint32_t LINK_CAPABILITIES2 = 0x2C;
constexpr uint32_t MAX_WIDTH_X16 = 16;

class ConfigSpaceModel : public Model {
public:
    explicit ConfigSpaceModel(const std::string (&files)[LINK_FUNCTIONS])
    {
        for (int i = 0; i < LINK_FUNCTIONS; i++)
            files_[i] = files[i];
        for (const auto& w : windows)
            claim(w.smn_base, CFG_SPACE);
    }

    Access read_at(Card&, const Hit& at, uint32_t& value) override
    {
        ConfigFile f(files_[windows[at.range].function], false);
        value = f.get(at.offset & ~3u, 4);
        return Access::done;
    }

    Access write_at(Card& card, const Hit& at, uint32_t value) override
    {
        const LinkFunction function = windows[at.range].function;
        ConfigFile f(files_[function], true);
        if (!f.ok())
            return Access::done;
        const uint32_t off = at.offset & ~3u;
        f.put(off, config_write_result(card, function, f, off, f.get(off, 4), value), 4);
        return Access::done;
    }

private:
    std::string files_[LINK_FUNCTIONS];
};

// Every function on the card's path shows the configured link: what each end can
// do (Link Capabilities, the speeds of Link Capabilities 2, the target speed of Link
// Control 2) and what the link runs at (Link Status); the card's functions also the
// configured payload settings.
void create(Card& card, const nlohmann::json& cfg)
{
    PcieLinkCfg link = pcie_link_cfg(cfg);
    std::string files[LINK_FUNCTIONS];
    if (!link_function_files(card, files))
        return;
    for (int i = 0; i < LINK_FUNCTIONS; i++) {
        ConfigFile f(files[i], true);
        if (!f.ok())
            throw ConfigError("cannot open " + files[i]);
        apply_function_settings(cfg, LinkFunction(i), f);
        const uint32_t pcie = f.find_cap(CAP_ID_PCIE);
        if (!pcie)
            continue;
        const uint32_t max_speed = i == LINK_ROOT_PORT ? link.root_max_speed : link.max_speed;
        uint32_t lnkcap = f.get(pcie + PCIE_LINK_CAPABILITIES, 4) & ~0x3FFu;
        f.put(pcie + PCIE_LINK_CAPABILITIES, lnkcap | max_speed | MAX_WIDTH_X16 << 4, 4);
        uint32_t lnkcap2 = f.get(pcie + LINK_CAPABILITIES2, 4) & ~0xFEu;
        f.put(pcie + LINK_CAPABILITIES2, lnkcap2 | (((1u << std::min(max_speed, 7u)) - 1) << 1), 4);
        uint32_t lnkctl2 = f.get(pcie + PCIE_LINK_CONTROL2, 2) & ~0xFu;
        f.put(pcie + PCIE_LINK_CONTROL2, lnkctl2 | max_speed, 2);
        set_link_status(f, link.speed_code + 1, link.width_code, false);
        if (i == LINK_ROOT_PORT)
            continue;
        uint32_t devctl = f.get(pcie + DEVICE_CONTROL, 2) & ~0x70E0u;
        devctl |= link.max_payload_code << 5 | link.max_read_request_code << 12;
        f.put(pcie + DEVICE_CONTROL, devctl, 2);
        uint32_t lnkctl = f.get(pcie + PCIE_LINK_CONTROL, 2) & ~0x8u;
        f.put(pcie + PCIE_LINK_CONTROL, lnkctl | (link.rcb128 ? 0x8u : 0u), 2);
    }
}

std::unique_ptr<Model> open_model(Card& card, const nlohmann::json&)
{
    std::string files[LINK_FUNCTIONS];
    if (!link_function_files(card, files))
        return nullptr;
    return std::make_unique<ConfigSpaceModel>(files);
}

const ModelSpec spec{"pcie_config_space", create, open_model};
const ModelRegistrar registrar(spec);

}  // namespace
}  // namespace sim
