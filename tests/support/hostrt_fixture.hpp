// The fixture of hostrt's runtime tests: a clean per-thread state at the start
// and, at the end, nothing left allocated, pinned, registered or created.
#pragma once

#include <gtest/gtest.h>

#include "hostrt/hostrt.hpp"

namespace hostrt_test {

inline void reset_state() {
    hostrt::set_device_count(1);
    hostrt::clear_faults();
    cudaSetDevice(0);
    cudaDeviceSynchronize();
    cudaGetLastError();
}

class Runtime : public ::testing::Test {
   protected:
    void SetUp() override {
        reset_state();
        allocations_ = hostrt::live_allocations();
        host_ranges_ = hostrt::live_host_ranges();
        streams_ = hostrt::live_streams();
        events_ = hostrt::live_events();
    }
    void TearDown() override {
        reset_state();
        EXPECT_EQ(hostrt::live_allocations(), allocations_) << "device allocations leaked";
        EXPECT_EQ(hostrt::live_host_ranges(), host_ranges_) << "pinned or registered ranges leaked";
        EXPECT_EQ(hostrt::live_streams(), streams_) << "streams leaked";
        EXPECT_EQ(hostrt::live_events(), events_) << "events leaked";
    }

   private:
    std::size_t allocations_ = 0, host_ranges_ = 0, streams_ = 0, events_ = 0;
};

}  // namespace hostrt_test
