// In-process fixture: a virtual host opened by the library in this process.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "libtune.h"
#include "testsupport.h"

namespace testsupport {

class SimLibrary : public ::testing::Test {
protected:
    // Builds the virtual host and starts register access on it; the output of the
    // start-up goes to init_out.
    void open(const std::string& config_json = "{}")
    {
        host = std::make_unique<VirtualHost>(config_json);
        host->use_in_process();
        ::testing::internal::CaptureStdout();
        init_result = drv_smn_init();
        init_out = ::testing::internal::GetCapturedStdout();
    }
    void TearDown() override
    {
        if (host) {
            ::testing::internal::CaptureStdout();
            drv_smn_reinit();
            ::testing::internal::GetCapturedStdout();
        }
    }
    // Output of f() on standard output.
    template <typename F>
    std::string output_of(F f)
    {
        ::testing::internal::CaptureStdout();
        f();
        return ::testing::internal::GetCapturedStdout();
    }

    std::unique_ptr<VirtualHost> host;
    int init_result = -1;
    std::string init_out;
};

}  // namespace testsupport
