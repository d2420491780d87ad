// The PCIe eye command: eye pictures and reports of selected lanes of the current card.
#pragma once

int pcie_eye_handler(const char* arg);
