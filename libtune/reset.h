// Card reset (through the GPU driver's recovery entry or by register writes) and
// the host reboot that the flash program offers after flashing.
#pragma once

#include <cstdint>

constexpr uint32_t MP1_RESET_CNTL = 0x03A0008C;   // bit 1: MP1 reset, through MP0
constexpr uint32_t MP1_RESET_BIT = 1u << 1;
constexpr uint32_t FW_RESET_DONE = 0x03B10A68;    // non-zero when the firmware is back
constexpr uint32_t FW_RESET_REQUEST = 0x03B10A08;
constexpr uint32_t FW_RESET_REQUEST_VALUE = 100;
constexpr int RESET_DONE_POLLS = 20;
constexpr unsigned RESET_DONE_POLL_MS = 500;

constexpr const char* GPU_RECOVER_ENTRY = "/sys/kernel/debug/dri/%d/amdgpu_gpu_recover";

// Resets adapter n; always 0, the outcome is printed.
int process_zel_reset_board(int adapter);
// The register path for a card without driver; makes the adapter current. 0 or -1.
int smn_reset_board(int adapter);
// Resets MP1 of the current adapter through the MP0 mailbox; 0 or -1.
int reset_mp1_via_mp0();
// Syncs the file systems and runs "sudo reboot"; 0, or -1 when that failed.
int zel_system_reboot();
