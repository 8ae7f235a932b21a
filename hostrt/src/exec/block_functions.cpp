// The kernel compiler's compiled forms of kernels by kernel address, for
// launches through a kernel pointer: block functions (thread_loop.hpp) and
// fissioned kernels (fission.hpp). Registered during static initialisation.
#include <map>
#include <mutex>

#include "hostrt/detail/fission.hpp"
#include "hostrt/detail/thread_loop.hpp"

namespace hostrt::detail {

namespace {

template <typename Form>
class by_address {
   public:
    void put(const void* kernel, Form f) {
        const std::lock_guard<std::mutex> hold(lock_);
        forms_[kernel] = f;
    }
    Form get(const void* kernel) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto it = forms_.find(kernel);
        return it == forms_.end() ? nullptr : it->second;
    }

   private:
    std::mutex lock_;
    std::map<const void*, Form> forms_;
};

by_address<erased_rows>& block_functions() {
    static by_address<erased_rows> r;
    return r;
}
by_address<erased_blocks>& fissioned() {
    static by_address<erased_blocks> r;
    return r;
}

}  // namespace

void register_block_function(const void* kernel, erased_rows rows) { block_functions().put(kernel, rows); }
erased_rows registered_block_function(const void* kernel) { return block_functions().get(kernel); }

void register_fission(const void* kernel, erased_blocks blocks) { fissioned().put(kernel, blocks); }
erased_blocks registered_fission(const void* kernel) { return fissioned().get(kernel); }

}  // namespace hostrt::detail
