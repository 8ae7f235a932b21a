// What stops a launch on hostrt besides a guard hit: a failed assert() in a
// kernel (CUDA's line on standard error, sticky cudaErrorAssert) and an
// access to memory that is in no allocation at all (sticky
// cudaErrorIllegalAddress). The process lives on; cudaDeviceReset recovers.
#undef NDEBUG
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <string>

#include "hostrt/hostrt.hpp"
#include "stdout_capture.hpp"
#include "support/fault_reports.hpp"

namespace {

using tsupport::capture_stderr;
using tsupport::hex;
using tsupport::under_tsan;
using tsupport::under_sanitizer;

class KernelStop : public ::testing::Test {
   protected:
    void SetUp() override {
        cudaDeviceReset();
        cudaGetLastError();
        live_at_start_ = hostrt::live_allocations();
    }
    void TearDown() override {
        EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess) << "a test left its device stopped";
        cudaGetLastError();
        EXPECT_EQ(hostrt::live_allocations(), live_at_start_) << "device allocations leaked";
    }
    std::size_t live_at_start_ = 0;
};

// Which emulated thread misbehaves, by block and thread index.
struct culprit {
    uint3 block, thread;
    bool is_me() const {
        return blockIdx.x == block.x && blockIdx.y == block.y && blockIdx.z == block.z && threadIdx.x == thread.x &&
               threadIdx.y == thread.y && threadIdx.z == thread.z;
    }
};

std::atomic<unsigned long long> ran{0};
std::atomic<const char*> assert_function{nullptr};

// ---- failed assertions ----

enum class sync_kind { none, barrier, warp };

__global__ void assert_kf(culprit c, sync_kind sync) {
    ran.fetch_add(1, std::memory_order_relaxed);
    if (sync == sync_kind::barrier) __syncthreads();
    if (sync == sync_kind::warp) __syncwarp();
    if (c.is_me()) assert_function.store(__PRETTY_FUNCTION__);
    const bool healthy = !c.is_me();
    assert(healthy && "the culprit");
}
constexpr unsigned assert_line = __LINE__ - 2;

struct assert_case {
    const char* what;
    dim3 grid, block;
    culprit c;
    sync_kind sync;
    bool serial;  // small enough to run in order on the calling thread
};

const assert_case assert_cases[] = {
    {"one thread", 1, 1, {{0, 0, 0}, {0, 0, 0}}, sync_kind::none, true},
    {"the last thread of a small 1-d launch", 4, 64, {{3, 0, 0}, {63, 0, 0}}, sync_kind::none, true},
    {"3-d grid and block", dim3(2, 3, 2), dim3(4, 2, 3), {{1, 2, 1}, {3, 0, 2}}, sync_kind::none, true},
    {"a large launch on the team", 512, 256, {{300, 0, 0}, {17, 0, 0}}, sync_kind::none, false},
    {"after a barrier (the block on fibers)", 8, 128, {{5, 0, 0}, {100, 0, 0}}, sync_kind::barrier, true},
    {"after a warp sync", 64, 64, {{40, 0, 0}, {33, 0, 0}}, sync_kind::warp, false},
};

std::string assert_line_for(const assert_case& c, const char* function) {
    char line[1024];
    std::snprintf(line, sizeof line, "%s:%u: %s: block: [%u,%u,%u], thread: [%u,%u,%u] Assertion `%s` failed.\n",
                  __FILE__, assert_line, function, c.c.block.x, c.c.block.y, c.c.block.z, c.c.thread.x, c.c.thread.y,
                  c.c.thread.z, "healthy && \"the culprit\"");
    return line;
}

unsigned long long flat_index(const assert_case& c) {
    const auto lin = [](uint3 i, dim3 d) { return i.x + 1ull * d.x * (i.y + 1ull * d.y * i.z); };
    return lin(c.c.block, c.grid) * (1ull * c.block.x * c.block.y * c.block.z) + lin(c.c.thread, c.block);
}

TEST_F(KernelStop, AFailedAssertStopsTheLaunchWithCudasLineAndStickyAssertError) {
    for (const assert_case& c : assert_cases) {
        SCOPED_TRACE(c.what);
        if (under_tsan && c.sync != sync_kind::none) continue;  // ThreadSanitizer cannot follow the jump off an abandoned fiber
        ran = 0;
        assert_function = nullptr;
        cudaError_t got = cudaSuccess;
        const std::string err = capture_stderr([&] { got = hostrt::launch<assert_kf>(c.grid, c.block, c.c, c.sync); });
        EXPECT_EQ(got, cudaErrorAssert);
        const char* function = assert_function.load();
        ASSERT_NE(function, nullptr) << "the culprit never ran";
        EXPECT_EQ(err, assert_line_for(c, function));
        const unsigned long long total = 1ull * c.grid.x * c.grid.y * c.grid.z * c.block.x * c.block.y * c.block.z;
        if (c.serial && c.sync == sync_kind::none) {
            // No later block ran (the culprit's block may have run its first
            // stretch up to the barrier it may reach: the kernel is fissioned).
            const unsigned long long per_block = 1ull * c.block.x * c.block.y * c.block.z;
            EXPECT_GE(ran.load(), flat_index(c) + 1);
            EXPECT_LE(ran.load(), (flat_index(c) / per_block + 1) * per_block) << "blocks after the culprit's ran";
        } else {
            EXPECT_LT(ran.load(), total) << "the rest of the launch ran";
        }
        // Sticky for every call until the reset.
        EXPECT_EQ(cudaGetLastError(), cudaErrorAssert);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorAssert);
        void* p = nullptr;
        EXPECT_EQ(cudaMalloc(&p, 8), cudaErrorAssert);
        EXPECT_EQ(hostrt::launch<assert_kf>(1, 1, culprit{{9, 9, 9}, {0, 0, 0}}, sync_kind::none), cudaErrorAssert);
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        // The workers run the next launch whole.
        ran = 0;
        EXPECT_EQ(hostrt::launch<assert_kf>(c.grid, c.block, culprit{{9, 9, 9}, {0, 0, 0}}, c.sync), cudaSuccess);
        EXPECT_EQ(ran.load(), total);
    }
}

// A kernel whose every thread fails: one line, for the thread that stopped
// the launch.
__global__ void all_assert_kf(int* out) {
    out[0] = 1;
    assert(out == nullptr);
}

TEST_F(KernelStop, ManyFailingThreadsGiveOneLine) {
    int* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
    cudaError_t got = cudaSuccess;
    const std::string err = capture_stderr([&] { got = hostrt::launch<all_assert_kf>(256, 256, d); });
    EXPECT_EQ(got, cudaErrorAssert);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("Assertion `out == nullptr` failed."), std::string::npos) << err;
    EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
}

// On the host, assert() is the C library's: its message, then abort.
TEST(KernelStopDeathTest, HostAssertsKeepTheCLibrarysBehaviour) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    volatile int zero = 0;
    EXPECT_DEATH(assert(zero == 1), "kernel_stops_test.cu:[0-9]+: .*Assertion `zero == 1' failed");
    // Also after launches have run (the assertion entry is hostrt's then).
    EXPECT_EQ(hostrt::launch<assert_kf>(1, 1, culprit{{9, 9, 9}, {0, 0, 0}}, sync_kind::none), cudaSuccess);
    EXPECT_EXIT(assert(zero == 1), ::testing::KilledBySignal(SIGABRT), "Assertion `zero == 1' failed");
}

// ---- accesses outside every allocation ----

std::atomic<int> sink{0};

__global__ void wild_kf(culprit c, std::uintptr_t addr, bool write, bool barrier) {
    ran.fetch_add(1, std::memory_order_relaxed);
    if (barrier) __syncthreads();
    if (!c.is_me()) return;
    volatile char* p = reinterpret_cast<volatile char*>(addr);
    if (write) {
        *p = 1;
    } else {
        sink.fetch_add(*p, std::memory_order_relaxed);
    }
}

// A page hostrt never mapped: reserved inaccessible.
struct foreign_page {
    void* p = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ~foreign_page() {
        if (p != MAP_FAILED) munmap(p, 4096);
    }
    std::uintptr_t addr() const { return reinterpret_cast<std::uintptr_t>(p); }
};

// True when no mapping of the process holds addr's page.
bool unmapped(std::uintptr_t addr) {
    unsigned char v = 0;
    const long page = sysconf(_SC_PAGESIZE);
    return mincore(reinterpret_cast<void*>(addr & ~std::uintptr_t(page - 1)), 1, &v) != 0 && errno == ENOMEM;
}

TEST_F(KernelStop, AnAccessOutsideEveryAllocationIsAnIllegalAddress) {
    foreign_page foreign;
    ASSERT_NE(foreign.p, MAP_FAILED);
    char* d = nullptr;
    ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
    const std::uintptr_t gib_past = reinterpret_cast<std::uintptr_t>(d) + (std::uintptr_t(1) << 30);
    struct row {
        const char* what;
        std::uintptr_t addr;
        bool write, barrier;
        dim3 grid, block;
        culprit c;
    };
    const row rows[] = {
        {"read a null pointer", 0, false, false, 1, 1, {{0, 0, 0}, {0, 0, 0}}},
        {"write next to null", 0x18, true, false, 4, 32, {{2, 0, 0}, {5, 0, 0}}},
        {"write a page hostrt never mapped", foreign.addr() + 40, true, false, dim3(2, 2), dim3(8, 8),
         {{1, 1, 0}, {7, 3, 0}}},
        {"read 1 GiB past an allocation", gib_past, false, false, 512, 256, {{411, 0, 0}, {255, 0, 0}}},
        {"write null from a block on fibers", 8, true, true, 4, 64, {{3, 0, 0}, {0, 0, 0}}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        if (r.addr == gib_past && !unmapped(gib_past)) continue;  // something else lives there
        if (under_tsan && r.barrier) continue;  // ThreadSanitizer cannot follow the jump off an abandoned fiber
        if (under_sanitizer && r.addr == 0) continue;  // UndefinedBehaviorSanitizer's null check ends the process first
        ran = 0;
        cudaError_t got = cudaSuccess;
        const std::string err =
            capture_stderr([&] { got = hostrt::launch<wild_kf>(r.grid, r.block, r.c, r.addr, r.write, r.barrier); });
        EXPECT_EQ(got, cudaErrorIllegalAddress);
        char want[256];
        std::snprintf(want, sizeof want, "block (%u,%u,%u) thread (%u,%u,%u): address %s is not in any allocation\n",
                      r.c.block.x, r.c.block.y, r.c.block.z, r.c.thread.x, r.c.thread.y, r.c.thread.z,
                      hex(r.addr).c_str());
        EXPECT_EQ(err.rfind("hostrt: illegal memory access in kernel ", 0), 0u) << err;
        EXPECT_NE(err.find("wild_kf"), std::string::npos) << err;
        EXPECT_EQ(err.size() >= std::string(want).size() ? err.substr(err.size() - std::string(want).size()) : err,
                  want);
        EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
        EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress) << "sticky";
        EXPECT_EQ(cudaDeviceReset(), cudaSuccess);
        EXPECT_EQ(cudaGetLastError(), cudaSuccess);
        ASSERT_EQ(cudaMalloc(&d, 256), cudaSuccess);
    }
    EXPECT_EQ(cudaFree(d), cudaSuccess);
}

// Faults that are not a kernel's keep what they did: the process ends with
// SIGSEGV, also after launches installed hostrt's handler.
TEST(KernelStopDeathTest, HostFaultsKeepTheDefaultAction) {
    if (under_sanitizer) GTEST_SKIP() << "sanitizers end the process with their own report";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EQ(hostrt::launch<assert_kf>(1, 1, culprit{{9, 9, 9}, {0, 0, 0}}, sync_kind::none), cudaSuccess);
    foreign_page foreign;
    ASSERT_NE(foreign.p, MAP_FAILED);
    EXPECT_EXIT(*static_cast<volatile char*>(foreign.p) = 1, ::testing::KilledBySignal(SIGSEGV), "");
}

}  // namespace
