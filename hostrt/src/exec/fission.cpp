// The fissioned kernels' per-thread slots, a bump arena per worker thread,
// and their report of a partial barrier (detail/fission.hpp).
#include "hostrt/detail/fission.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace hostrt::detail {

namespace {

// Chunks of at least 1 MiB, kept for the thread's life: a chunk of blocks
// takes its slots again from where its frame began.
struct arena {
    static constexpr std::size_t chunk_bytes = std::size_t(1) << 20;
    std::vector<std::unique_ptr<unsigned char[]>> chunks;
    std::vector<std::size_t> sizes;
    std::size_t chunk = 0, offset = 0;
};

thread_local arena worker_arena;

}  // namespace

fission_frame::fission_frame(unsigned threads)
    : threads_(threads == 0 ? 1 : threads), chunk_(worker_arena.chunk), offset_(worker_arena.offset) {}

fission_frame::~fission_frame() {
    worker_arena.chunk = chunk_;
    worker_arena.offset = offset_;
}

void report_partial_barrier(const char* where, unsigned reached, unsigned live, const uint3& block) {
    std::fprintf(stderr,
                 "hostrt: __syncthreads() at %s reached by %u of the %u live threads of block (%u,%u,%u): undefined in "
                 "CUDA; here those %u go on together\n",
                 where, reached, live, block.x, block.y, block.z, reached);
}

void reset_worker_fission() {
    block_in_fission = false;
    worker_arena.chunk = 0;
    worker_arena.offset = 0;
}

void* fission_frame::take(std::size_t bytes, std::size_t align) {
    arena& a = worker_arena;
    for (;;) {
        if (a.chunk < a.chunks.size()) {
            const auto base = reinterpret_cast<std::uintptr_t>(a.chunks[a.chunk].get());
            const std::size_t at = std::size_t((base + a.offset + align - 1) / align * align - base);
            if (at + bytes <= a.sizes[a.chunk]) {
                a.offset = at + bytes;
                return a.chunks[a.chunk].get() + at;
            }
            ++a.chunk;
            a.offset = 0;
            continue;
        }
        const std::size_t size = bytes + align > arena::chunk_bytes ? bytes + align : arena::chunk_bytes;
        // zeroed: a flag read for a thread that no loop visited yet is still a value
        a.chunks.emplace_back(new unsigned char[size]());
        a.sizes.push_back(size);
        a.chunk = a.chunks.size() - 1;
        a.offset = 0;
    }
}

}  // namespace hostrt::detail
