// What the power-management firmware model was asked, for tests.
#pragma once

#include <cstdint>
#include <vector>

namespace sim {

class Card;

struct SmuMessage {
    int mailbox;        // 0 the SMU message mailbox, 1 the unit mailbox
    uint32_t message;
    uint32_t argument;
    uint32_t answer;    // 0: never answered
};

// Every message the card's firmware received, oldest first (the last 64).
std::vector<SmuMessage> smu_messages(Card& card);
// True while the firmware keeps off the SPI bus (message 0x50 with argument 0).
bool smu_spi_released(Card& card);
// True while the firmware drives the SPI bus itself: it runs, is new enough to
// share the bus (older ones leave it to the host), and has not given it up.
bool smu_owns_spi_bus(Card& card);

}  // namespace sim
