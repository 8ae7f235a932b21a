#include "vudevide3/kelcurarray.hpp"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>

#include "scratch_record.hpp"
#include "vudevide3/kelcu_cudafunctions.hpp"

namespace didevad {

template <typename T>
void reset_fields(curarray<T>& r) {
    r.device = -1;
    r.devptr = nullptr;
    r.count = 0;
    r.sizes = nullptr;
    r.hostarrays = nullptr;
    r.devarrays = nullptr;
}

namespace {

constexpr const char* push_label = "curarray_push cuda error:";
constexpr const char* no_image = "no device image";
constexpr const char* count_changed = "sub-array count differs from the device image's";
constexpr const char* host_alloc_failed = "host allocation failed";

// A failure that is not a runtime error, in the error trap's line shape.
void report(const char* label, const char* reason) { std::printf("%s :%s\n", label, reason); }

template <typename E>
std::size_t bytes_of(int n) {
    return sizeof(E) * std::size_t(n);  // n >= 0 at every caller
}

// Copies nothing (and asks the runtime nothing) for an empty range, so empty
// tables may be null.
bool copy_bytes(void* dst, const void* src, std::size_t bytes, cudaMemcpyKind kind) {
    return bytes == 0 || cudaMemcpy(dst, src, bytes, kind) == cudaSuccess;
}

// Allocates n elements of device memory; *p is null when it fails.
template <typename E>
bool device_alloc(E** p, int n) {
    if (cudaMalloc(p, bytes_of<E>(n)) == cudaSuccess) return true;
    *p = nullptr;
    return false;
}

// A device table holding a copy of a host table of n entries.
template <typename E>
bool device_table(E** table, const E* host, int n) {
    return device_alloc(table, n) && copy_bytes(*table, host, bytes_of<E>(n), cudaMemcpyHostToDevice);
}

template <typename T>
bool tables_ok(const curarray<T>& q) {
    return q.count >= 0 && (q.count == 0 || (q.sizes && q.hostarrays && q.devarrays));
}

// Saves the calling thread's current device, switches to `device`, and
// switches back when it goes out of scope.
class device_scope {
   public:
    explicit device_scope(int device)
        : saved_ok_(cudaGetDevice(&saved_) == cudaSuccess), ok_(saved_ok_ && cudaSetDevice(device) == cudaSuccess) {}
    ~device_scope() {
        if (saved_ok_) cudaSetDevice(saved_);
    }
    device_scope(const device_scope&) = delete;
    device_scope& operator=(const device_scope&) = delete;
    bool ok() const { return ok_; }

   private:
    int saved_ = 0;
    bool saved_ok_;
    bool ok_;
};

// Host copies of an image's size and pointer tables.
template <typename T>
struct image_tables {
    std::unique_ptr<int[]> sizes;
    std::unique_ptr<T*[]> ptrs;

    bool allocate(int n) {
        sizes.reset(new (std::nothrow) int[std::size_t(n)]);
        ptrs.reset(new (std::nothrow) T*[std::size_t(n)]);
        return sizes && ptrs;
    }
    bool read(const curarray<T>& image, int n) {
        return copy_bytes(ptrs.get(), image.devarrays, bytes_of<T*>(n), cudaMemcpyDeviceToHost) &&
               copy_bytes(sizes.get(), image.sizes, bytes_of<int>(n), cudaMemcpyDeviceToHost);
    }
};

// The image record and tables of q, read for push and pull, after the checks
// both share: an image exists, it was built for q's count, both are readable.
// On failure a line has been printed with `label` (or, for runtime errors,
// `trap_label`).
template <typename T>
bool read_image(const curarray<T>& q, detail::scratch_record<curarray<T>>& img, image_tables<T>& t,
                const char* label, const char* trap_label) {
    if (!img.read(q.devptr)) {
        cuda_errortrap(trap_label);
        return false;
    }
    if (img.rec.count != q.count || !tables_ok(q)) {
        report(label, count_changed);
        return false;
    }
    if (!t.allocate(q.count)) {
        report(label, host_alloc_failed);
        return false;
    }
    return true;
}

// ---- curarray_device_new ----

// Releases whatever a failed image build had made.
template <typename T>
void release_partial_image(curarray<T>& q, curarray<T>& rec) {
    for (int i = 0; i < q.count; ++i) {
        cudaFree(q.devarrays[i]);
        q.devarrays[i] = nullptr;
    }
    cudaFree(rec.devarrays);
    cudaFree(rec.sizes);
    cudaFree(q.devptr);
    q.devptr = nullptr;
    q.device = -1;
}

// Gives sub-array i device storage holding its elements. False only when the
// allocation fails; a failed element copy leaves undefined elements.
template <typename T>
bool new_device_storage(curarray<T>& q, int i) {
    cudaFree(q.devarrays[i]);
    q.devarrays[i] = nullptr;
    if (q.sizes[i] <= 0) return true;
    if (!device_alloc(&q.devarrays[i], q.sizes[i])) return false;
    copy_bytes(q.devarrays[i], q.hostarrays[i], bytes_of<T>(q.sizes[i]), cudaMemcpyHostToDevice);
    return true;
}

template <typename T>
bool build_image(curarray<T>& q, detail::scratch_record<curarray<T>>& img) {
    curarray<T>& rec = img.rec;
    if (!device_table(&rec.sizes, q.sizes, q.count)) return false;
    for (int i = 0; i < q.count; ++i)
        if (!new_device_storage(q, i)) return false;
    if (!device_table(&rec.devarrays, q.devarrays, q.count)) return false;
    if (!device_alloc(&q.devptr, 1)) return false;
    return img.write(q.devptr);
}

// ---- curarray_push ----

// True when sub-array i needs new device storage: its size or its storage
// differs from what the image lists, or it is empty but still has storage
// (a kernel shrank it to nothing).
template <typename T>
bool storage_changed(const curarray<T>& q, const image_tables<T>& t, int i) {
    return q.sizes[i] != t.sizes[i] || q.devarrays[i] != t.ptrs[i] || (q.sizes[i] <= 0 && q.devarrays[i] != nullptr);
}

// Releases sub-array i's device storage (the host table owns it) and
// allocates storage of its new size; on failure it has none.
template <typename T>
bool replace_device_storage(curarray<T>& q, int i) {
    const bool freed = cudaFree(q.devarrays[i]) == cudaSuccess;
    q.devarrays[i] = nullptr;
    return (q.sizes[i] <= 0 || device_alloc(&q.devarrays[i], q.sizes[i])) && freed;
}

template <typename T>
bool copy_to_device(const curarray<T>& q, int i) {
    if (q.sizes[i] <= 0 || q.devarrays[i] == nullptr) return true;
    return copy_bytes(q.devarrays[i], q.hostarrays[i], bytes_of<T>(q.sizes[i]), cudaMemcpyHostToDevice);
}

// Writes the host's pointer table and then the sizes the device storage
// really has (0 where an allocation failed). The sizes go last: until they
// are written the image lists the changed sub-arrays as empty, so a failure
// here never leaves it listing released storage.
template <typename T>
bool write_tables(const curarray<T>& q, const curarray<T>& image, image_tables<T>& t) {
    const int n = q.count;
    if (!copy_bytes(image.devarrays, q.devarrays, bytes_of<T*>(n), cudaMemcpyHostToDevice)) return false;
    for (int i = 0; i < n; ++i) t.sizes[i] = q.devarrays[i] != nullptr ? q.sizes[i] : 0;
    return copy_bytes(image.sizes, t.sizes.get(), bytes_of<int>(n), cudaMemcpyHostToDevice);
}

template <typename T>
int push_into(curarray<T>& q, detail::scratch_record<curarray<T>>& img, image_tables<T>& t) {
    const int n = q.count;
    std::unique_ptr<bool[]> changed(new (std::nothrow) bool[std::size_t(n)]);
    if (!changed) {
        report(push_label, host_alloc_failed);
        return curarray_refused;
    }
    bool any = false;
    for (int i = 0; i < n; ++i) {
        changed[i] = storage_changed(q, t, i);
        if (changed[i]) t.sizes[i] = 0;
        any = any || changed[i];
    }
    // Before any storage is released, the image stops listing it.
    if (any && !copy_bytes(img.rec.sizes, t.sizes.get(), bytes_of<int>(n), cudaMemcpyHostToDevice)) {
        cuda_errortrap(push_label);
        return curarray_refused;
    }
    bool ok = true;
    for (int i = 0; i < n; ++i) {
        if (changed[i]) ok = replace_device_storage(q, i) && ok;
        ok = copy_to_device(q, i) && ok;
    }
    if (any) {
        ok = write_tables(q, img.rec, t) && ok;
        img.rec.device = q.device;
        img.rec.count = n;
        ok = img.write(q.devptr) && ok;
    }
    return ok ? curarray_done : curarray_partial;
}

// ---- curarray_pull ----

// Gives host sub-array i n elements, keeping it unchanged if that fails.
template <typename T>
bool resize_for_pull(curarray<T>& q, int i, int n) {
    if (q.sizes[i] == n) return true;
    T* fresh = nullptr;
    if (n > 0) {
        fresh = new (std::nothrow) T[std::size_t(n)]();
        if (fresh == nullptr) return false;
    }
    delete[] q.hostarrays[i];
    q.hostarrays[i] = fresh;
    q.sizes[i] = n;
    return true;
}

// Brings sub-array i back from the image's entry (n elements at p).
template <typename T>
bool pull_one(curarray<T>& q, int i, int n, const T* p) {
    // An entry without storage is empty, whatever size it lists.
    if (n < 0 || p == nullptr) n = 0;
    char label[50];
    if (!resize_for_pull(q, i, n)) {
        std::snprintf(label, sizeof label, "%d dbg %d", i, q.sizes[i]);
        report(label, host_alloc_failed);
        return false;
    }
    if (n == 0) return true;
    if (copy_bytes(q.hostarrays[i], p, bytes_of<T>(n), cudaMemcpyDeviceToHost)) return true;
    // Only a failed copy can have left an error: the trap before the loop
    // cleared the thread's state, and nothing else here asks the runtime.
    std::snprintf(label, sizeof label, "%d dbg %d", i, q.sizes[i]);
    cuda_errortrap(label);
    return false;
}

}  // namespace

// ---- the record ----

template <typename T>
void curarray<T>::release() {
    if (devptr != nullptr) curarray_device_delete(this);
    device = -1;
    if (hostarrays != nullptr)
        for (int i = 0; i < count; ++i) delete[] hostarrays[i];
    delete[] sizes;
    delete[] hostarrays;
    delete[] devarrays;
    sizes = nullptr;
    hostarrays = nullptr;
    devarrays = nullptr;
    count = 0;
}

template <typename T>
void curarray<T>::allocate(int n) {
    if (devptr != nullptr || sizes != nullptr || hostarrays != nullptr || devarrays != nullptr) release();
    count = 0;
    if (n <= 0) return;
    std::unique_ptr<int[]> s(new (std::nothrow) int[std::size_t(n)]());
    std::unique_ptr<T*[]> h(new (std::nothrow) T*[std::size_t(n)]());
    std::unique_ptr<T*[]> d(new (std::nothrow) T*[std::size_t(n)]());
    if (!s || !h || !d) return;
    sizes = s.release();
    hostarrays = h.release();
    devarrays = d.release();
    count = n;
}

template <typename T>
void curarray<T>::resize(int index, int n) {
    if (index < 0 || index >= count || sizes == nullptr || hostarrays == nullptr) return;
    const int old = sizes[index];
    if (old == n) return;
    T*& storage = hostarrays[index];
    if (n <= 0) {
        delete[] storage;
        storage = nullptr;
        sizes[index] = 0;
        return;
    }
    T* fresh = new (std::nothrow) T[std::size_t(n)];
    if (fresh == nullptr) return;
    const int keep = storage != nullptr ? std::min(std::max(old, 0), n) : 0;
    if (keep > 0) std::copy(storage, storage + keep, fresh);
    std::fill(fresh + keep, fresh + n, T(0));
    delete[] storage;
    storage = fresh;
    sizes[index] = n;
}

// ---- the mirror ----

template <typename T>
detail::checked_result<detail::curarray_element, T, void> curarray_device_new(curarray<T>* q) {
    if (q == nullptr) return;
    if (q->devptr != nullptr) curarray_device_delete(q);
    q->device = -1;
    if (!tables_ok(*q)) return;
    int current = 0;
    if (cudaGetDevice(&current) != cudaSuccess) return;
    q->device = current;
    detail::scratch_record<curarray<T>> img;
    img.rec.device = current;
    img.rec.count = q->count;
    if (!build_image(*q, img)) release_partial_image(*q, img.rec);
}

template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_push(curarray<T>* q) {
    if (q == nullptr) return curarray_nothing;
    if (q->devptr == nullptr) {
        report(push_label, no_image);
        return curarray_refused;
    }
    device_scope on(q->device);
    if (!on.ok()) {
        cuda_errortrap(push_label);
        return curarray_refused;
    }
    detail::scratch_record<curarray<T>> img;
    image_tables<T> t;
    if (!read_image(*q, img, t, push_label, push_label)) return curarray_refused;
    if (!t.read(img.rec, q->count)) {
        cuda_errortrap(push_label);
        return curarray_refused;
    }
    const int result = push_into(*q, img, t);
    cuda_errortrap(push_label);
    return result;
}

template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_pull(curarray<T>* q) {
    if (q == nullptr) return curarray_nothing;
    if (q->devptr == nullptr) {
        report("dbg1", no_image);
        return curarray_refused;
    }
    device_scope on(q->device);
    cuda_errortrap("dbg1");
    if (!on.ok()) return curarray_refused;
    detail::scratch_record<curarray<T>> img;
    image_tables<T> t;
    if (!read_image(*q, img, t, "dbg2", "dbg2")) return curarray_refused;
    cuda_errortrap("dbg2");
    const bool read = t.read(img.rec, q->count);
    cuda_errortrap("dbg3");
    if (!read) return curarray_refused;
    bool ok = true;
    for (int i = 0; i < q->count; ++i) ok = pull_one(*q, i, t.sizes[i], t.ptrs[i]) && ok;
    return ok ? curarray_done : curarray_partial;
}

template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_device_delete(curarray<T>* q) {
    if (q == nullptr || q->devptr == nullptr) return curarray_nothing;
    // Released even when the switch fails: keeping the memory would leak it.
    device_scope on(q->device);
    detail::scratch_record<curarray<T>> img;
    bool ok = img.read(q->devptr) && on.ok();
    if (q->devarrays != nullptr) {
        for (int i = 0; i < q->count; ++i) {
            ok = cudaFree(q->devarrays[i]) == cudaSuccess && ok;
            q->devarrays[i] = nullptr;
        }
    }
    ok = cudaFree(img.rec.devarrays) == cudaSuccess && ok;
    ok = cudaFree(img.rec.sizes) == cudaSuccess && ok;
    ok = cudaFree(q->devptr) == cudaSuccess && ok;
    q->devptr = nullptr;
    q->device = -1;
    return ok ? curarray_done : curarray_partial;
}

template <typename T>
detail::checked_result<detail::curarray_element, T, int> curarray_device_view(const curarray<T>* q,
                                                                              curarray_view<T>* view) {
    if (view == nullptr) return image_no_image;
    *view = curarray_view<T>();
    if (q == nullptr || q->devptr == nullptr) return image_no_image;
    device_scope on(q->device);
    detail::scratch_record<curarray<T>> img;
    if (!on.ok() || !img.read(q->devptr)) return image_unreadable;
    if (img.rec.count != q->count || img.rec.count < 0) return image_inconsistent;
    *view = curarray_view<T>(img.rec.count, img.rec.sizes, img.rec.devarrays);
    return image_done;
}

template int curarray_device_view<int>(const curarray<int>*, curarray_view<int>*);
template class curarray<int>;
template void curarray_device_new<int>(curarray<int>*);
template int curarray_push<int>(curarray<int>*);
template int curarray_pull<int>(curarray<int>*);
template int curarray_device_delete<int>(curarray<int>*);

}  // namespace didevad
