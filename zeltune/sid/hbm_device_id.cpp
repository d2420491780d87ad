// HBM DEVICE_ID through the IEEE 1500 test wrapper: reset the wrapper, load
// instruction 14, shift the 96-bit window out and pick the ID field.
#include "zeltune/sid/hbm_device_id.h"

#include "libtune.h"
#include "log.h"
#include "util.h"

namespace {

constexpr uint32_t WIR_DEVICE_ID = 14;
constexpr uint32_t CMD_LOAD_INSTRUCTION = (WIR_DEVICE_ID << 16) | 0x301;  // channel 0
constexpr uint32_t CMD_SHIFT_96 = 96 * 64 + 4;
constexpr uint32_t MASTER_EVEN = 2;
constexpr uint32_t MASTER_ODD = 4;

// The wrapper normally finishes in a few polls; a wrapper that never does must
// not hang the command.
int hbm_wait_done(int tile, uint32_t cmd)
{
    for (int i = 0; i < HBM_WIR_DONE_POLLS; ++i) {
        if (HBM_WIR_DONE.test(smn_read32(hbm_tile_reg(tile, HBM_WIR_CMD))))
            return 0;
        delay_us(10);
    }
    LOG_ERROR("HBM test wrapper of tile %d: command 0x%x not done after %d polls!\n", tile, cmd,
              HBM_WIR_DONE_POLLS);
    return -1;
}

int hbm_command(int tile, uint32_t cmd)
{
    smn_write32(hbm_tile_reg(tile, HBM_WIR_CMD), cmd);
    return hbm_wait_done(tile, cmd);
}

}  // namespace

int master_tile_get(int t)
{
    // The master registers are taken from the first tile pair for every stack.
    const uint32_t even = smn_read32(HBM_WIR_MASTER);
    const uint32_t odd = smn_read32(HBM_WIR_MASTER_ODD);
    if (even == odd && even == MASTER_EVEN)
        return t;
    if (even == odd && even == MASTER_ODD)
        return t + 1;
    if (even == odd)
        LOG_ERROR("tile master register is not set !\n\n");
    else
        LOG_ERROR("tile master register error,not same value !\n\n");
    smn_write32(hbm_tile_reg(t, HBM_WIR_MASTER), MASTER_EVEN);
    smn_write32(hbm_tile_reg(t, HBM_WIR_MASTER_ODD), MASTER_EVEN);
    return t;
}

int hbm_read_device_id(int stack, uint64_t* id)
{
    const int channel = 8 * stack;
    const int pair = (channel >> 2) & 6;
    const int tile = master_tile_get(pair);
    const uint32_t ctrl_reg = hbm_tile_reg(tile, HBM_WIR_CTRL);

    // Reset pulse: bits 1..0 to 3, then 2, keeping bits 15..8.
    const uint32_t keep = HBM_WIR_CTRL_KEEP.place(HBM_WIR_CTRL_KEEP.get(smn_read32(ctrl_reg)));
    smn_write32(ctrl_reg, HBM_WIR_CTRL_RESET.set(keep, 3));
    delay_ms(1);
    smn_write32(ctrl_reg, HBM_WIR_CTRL_RESET.set(keep, 2));

    if (hbm_command(tile, CMD_LOAD_INSTRUCTION) < 0 || hbm_command(tile, CMD_SHIFT_96) < 0)
        return -1;

    uint32_t w[4];
    const uint32_t c = smn_read32(ctrl_reg);
    for (int sel = 3; sel >= 0; --sel) {
        smn_write32(ctrl_reg, HBM_WIR_CTRL_WORD_SELECT.set(c, sel));
        w[sel] = smn_read32(hbm_tile_reg(tile, HBM_WIR_DATA));
    }
    // DEVICE_ID bits 81..0 are w3[17..0]:w2:w1; the ID is bits 51..18.
    *id = (w[1] >> 18) | (uint64_t(w[2] & 0xFFFFF) << 14);
    return 0;
}
