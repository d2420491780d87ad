/*
 * Merges a written value into a register while holding its read-only fields, and reports through
 * misuse the fields a write would change.
 */
#include "models/read_only_fields.h"

#include "host/card.h"

namespace sim {

uint32_t keep_read_only(Card& card, const std::string& model, const std::vector<ReadOnlyField>& fields,
                        uint32_t old, uint32_t value, const std::string& where, uint32_t written)
{
    uint32_t kept = 0;
    std::string changed;
    for (const ReadOnlyField& f : fields) {
        kept |= f.mask;
        if ((old ^ value) & written & f.mask)
            changed += (changed.empty() ? "" : ", ") + f.name;
    }
    if (!changed.empty())
        card.misuse(model, "write of 0x%08x to the read-only %s %s", value, changed.c_str(), where.c_str());
    // Field bits come from old and the rest from value: old 0x70, value 0x101 and mask 0x70 give
    // 0x171.
    return (value & ~kept) | (old & kept);
}

}  // namespace sim
