#include "reset.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "libtune.h"
#include "log.h"
#include "mailbox.h"
#include "platform/platform.h"
#include "util.h"

namespace {

// Child exit status when the recovery entry could not be read.
constexpr int RECOVER_FAILED = 1;

// Runs in the child: reading the first line of the entry makes the driver reset
// the card.
[[noreturn]] void read_recover_entry(int card_num)
{
    char path[128];
    std::snprintf(path, sizeof path, GPU_RECOVER_ENTRY, card_num);
    FILE* f = plat::get().open_file(path, "r");
    if (!f) {
        log_syserr("Error opening file");
        std::fflush(nullptr);
        _exit(RECOVER_FAILED);
    }
    char line[256];
    int status = 0;
    if (!std::fgets(line, sizeof line, f)) {
        log_syserr("Failed to read debug file for reset board. \n");
        status = RECOVER_FAILED;
    }
    std::fclose(f);
    std::fflush(nullptr);
    _exit(status);
}

enum class Recovery { done, not_read, no_child };

// Has a child process read the recovery entry of DRM card card_num.
Recovery recover_through_driver(int card_num)
{
    // Without this the child would print our buffered output a second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return Recovery::no_child;
    if (pid == 0)
        read_recover_entry(card_num);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Recovery::done : Recovery::not_read;
}

}  // namespace

int reset_mp1_via_mp0()
{
    // The reset bit is set in the value read: never in one made up after a failed read.
    uint32_t v = 0;
    if (fw_read_checked(MP1_RESET_CNTL, FW_OP_READ, &v) != 0) {
        LOG_ERROR("Reset MP1 Failed!\n");
        return -1;
    }
    delay_ms(100);
    if (fw_write(MP1_RESET_CNTL, v | MP1_RESET_BIT, FW_OP_WRITE) != 0) {
        LOG_ERROR("Reset MP1 Failed!\n");
        return -1;
    }
    if (fw_write(MP1_RESET_CNTL, v & ~MP1_RESET_BIT, FW_OP_WRITE) != 0) {
        LOG_ERROR("Reset MP1 failed!\n");
        return -1;
    }
    std::printf("Reset MP1 by MP0 success!\n");
    return 0;
}

int smn_reset_board(int adapter)
{
    std::printf("Smn reset ZEL board(dieid:%d):\n", adapter);
    drv_smn_set_current_adapter(adapter);
    if (reset_mp1_via_mp0() != 0)
        return -1;
    smn_write32(FW_RESET_DONE, 0);
    smn_write32(FW_RESET_REQUEST, FW_RESET_REQUEST_VALUE);
    for (int i = 0; i < RESET_DONE_POLLS; ++i) {
        delay_ms(RESET_DONE_POLL_MS);
        std::printf(".");
        std::fflush(stdout);
        if (smn_read32(FW_RESET_DONE) != 0) {
            std::printf("\nSmn reset ZEL board successful! \n");
            return 0;
        }
    }
    std::printf("\n");
    LOG_ERROR("Wait vbios reset done timeout!\n");
    return -1;
}

int process_zel_reset_board(int adapter)
{
    std::printf("---------------- Reset ZEL%d Start -------------\n", adapter);
    int card_num = -1, ordinal = -1;
    if (get_adpt_node_info(adapter, &card_num, &ordinal) != 0) {
        smn_reset_board(adapter);
    } else {
        std::printf("Driver reset ZEL device(dieid:%d, bus_path_idx:%d)...\n", adapter, card_num);
        switch (recover_through_driver(card_num)) {
        case Recovery::no_child:
            LOG_ERROR("Fork process failed. Reset ZEL card Failed!\n");
            break;
        case Recovery::not_read:
            // The child has already said why; do not claim a reset that was not asked for.
            LOG_ERROR("Driver recovery entry not read. Reset ZEL card Failed!\n");
            break;
        case Recovery::done:
            log_success("Reset process Complete. Reset ZEL card success!\n");
            break;
        }
    }
    std::printf("%s\n\n", std::string(64, '-').c_str());
    return 0;
}

int zel_system_reboot()
{
    std::printf("---------------- System reboot Start ------------- \n");
    delay_us(200);
    std::fflush(nullptr);
    sync();
    FILE* p = plat::get().popen("sudo reboot");
    int rc = -1;
    if (p) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p))
            std::fputs(buf, stdout);
        rc = plat::get().pclose(p);
    }
    if (rc != 0) {
        log_syserr("Error: reboot the board system");
        return -1;
    }
    return 0;
}
