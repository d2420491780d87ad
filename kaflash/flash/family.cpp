// The family table.
#include "kaflash/flash/family.h"

// One row per family in family_id order (Palen, RT, GRV), so families[FAMILY_RT] is the RT row,
// and module ids run 3, 4, 5. In each refusal list, entry n-1 answers board type n and the last
// entry answers any other board. The family's own board types hold null: Palen's row has null in
// the Palen slot, RT's row in the R740 and R740_AI slots, and GRV's row in the GRV slot.
const family_desc families[FAMILY_COUNT] = {
    {FAMILY_PALEN, "pnflash", 3, "PALEN", "Displays options for flash operations on Palen board",
     "parse_pn_argument", "do_pn_flash", 0xC0000, 0x200000, true, 0x100000, false, {}, false,
     "Incorrect password!\n", "Incorrect password!\n", true, "Incorrect password!\n",
     "Incorrect password!\n",
     {"Filename is too long!\n", "Filename is too long!\n", "Filename is too long!\n"},
     "log is too long!\n", "adapter[%d] unrecognized......\n",
     "---------------- Update vbios Exit! ----------------\n",
     {nullptr,
      "R740 board[Efuse chipid: %x]. Can't update R740 vbios by Romflash_PN code flow\n",
      "R740_AI board[Efuse chipid: %x]. Can't update R740_AI vbios by Romflash_PN code flow\n",
      "GRV board[Efuse chipid: %x]. Can't update R740 vbios by Romflash_PN code flow\n",
      "Unknown board[Efuse chipid: %x]\n"},
     "adapter %d verify %s Unusable, Don't update firmware!\n",
     {false, true, false, false, false}},
    {FAMILY_RT, "rtflash", 4, "RATHLOW", "Displays options for flash operations on RT/WX board",
     "parse_rt_argument", "do_rt_flash", 0xC0000, 0x200000, false, 0x100000, false, {}, false,
     "Incorrect password!\n", "Incorrect password!!!\n", true, "Incorrect password!\n",
     "Incorrect password!!!\n",
     {"Filename is too long!\n", "Filename is too long!\n", "Filename is too long!!!\n"},
     "log is too long!!\n", "adapter[%d] unrecognized......\n",
     "---------------- Update vbios Exit! ---------------- \n\n",
     {"Palen board[Efuse chipid: %x]. Can't update Palen vbios by Romflash_RT code flow\n", nullptr,
      nullptr, "GRV board[Efuse chipid: %x]. Can't update Palen vbios by Romflash_RT code flow\n",
      "Unknown board[Efuse chipid: %x]\n"},
     "adapter %d verify %s Unusable, Don't update firmware! \n",
     {false, false, true, true, false}},
    {FAMILY_GRV, "rvflash", 5, "GRAVELUND", "Displays options for flash operations on GRV/HRV board",
     "parse_rv_argument", "access_flash_prepare", 0x200000, 0x400000, false, RV_FLASH_SIZE, true, {1, 1, 0, 1}, true,
     "Incorrect password!!!\n", "Incorrect password!!! \n", false, "Incorrect password!!!\n\n",
     nullptr,
     {"Filename is too long!!!\n", "Filename is too long!!!\n", "Filename is too long!!!\n"},
     "log is too long!!!\n", "adapter[%d] unrecognized! \n",
     "---------------- Update vbios Exit! ----------------\n",
     {"Palen board[Efuse chipid: %x]. Can't update Palen vbios by Romflash_RV code flow\n",
      "R740 board[Efuse chipid: %x]. Can't update RT vbios by Romflash_RV code flow\n",
      "R740_AI board[Efuse chipid: %x]. Can't update WX vbios by Romflash_RV code flow\n", nullptr,
      "Unknown board[Efuse chipid: %x]\n"},
     "adapter %d verify %s Unusable, Don't update firmware!!!!!! \n",
     {false, false, false, false, true}},
};

// Searches the rows in table order and returns the first whose module_id matches. A module id of 5
// yields the GRV row, for example.
const family_desc& family_of_module_id(int module_id)
{
    // A linear scan is enough because there are only FAMILY_COUNT rows. The result is a reference
    // into the static table, so callers may keep it for the whole run.
    for (const family_desc& f : families)
        if (f.module_id == module_id)
            return f;
    // Any id that matches no row, such as 7, falls back to the RT row instead of failing, so the
    // caller always gets a usable family.
    return families[FAMILY_RT];
}
