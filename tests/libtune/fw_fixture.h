// A virtual host opened by the library in this process, for the mailbox, reset
// and flash tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "host/host.h"
#include "libtune.h"
#include "mailbox.h"
#include "spi_flash.h"
#include "testsupport.h"

class FwSim : public ::testing::Test {
protected:
    // Builds the virtual host from a configuration and starts the library on it.
    void start(const std::string& config = "{}")
    {
        vh_ = std::make_unique<testsupport::VirtualHost>(config);
        vh_->use_in_process();
        ::testing::internal::CaptureStdout();
        const int rc = drv_smn_init();
        ::testing::internal::GetCapturedStdout();
        ASSERT_EQ(rc, 0);
        host_ = std::make_unique<sim::Host>(vh_->dir());
    }

    void TearDown() override
    {
        if (!vh_)
            return;
        ::testing::internal::CaptureStdout();
        if (drv_spi_pmfw_owned())
            drv_spi_bus_release();
        drv_smn_reinit();
        ::testing::internal::GetCapturedStdout();
        mailbox_set_kaflash_build(false);
        host_.reset();
        vh_.reset();
    }

    // Standard output of f, with source line numbers masked.
    static std::string output_of(const std::function<void()>& f)
    {
        ::testing::internal::CaptureStdout();
        f();
        return testsupport::mask_lines(::testing::internal::GetCapturedStdout());
    }

    sim::Card& card(size_t i = 0) { return *host_->card_at(i); }
    const std::string& dir() const { return vh_->dir(); }

    std::unique_ptr<testsupport::VirtualHost> vh_;
    std::unique_ptr<sim::Host> host_;
};
