// libFuzzer target: fwrite_ndarray with random shapes (ranks, negative,
// zero and huge dimensions, products beyond 64 bits), buffer lengths,
// missing records, missing data and a missing file.
//
// An independent model of the record format predicts the result, the line
// printed and the bytes written: a whole record exactly as the format says,
// or nothing at all. Any crash, sanitizer report or difference is a finding.
#define FUZZ_TARGET "fwrite_ndarray_fuzz"
#include "fuzz_support.hpp"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vudevide3/kelcuarray.hpp"

namespace {

using fuzz::input;


// Buffers up to this many elements are real; a longer one has no data, so
// a matching shape must be refused rather than read.
constexpr int max_elements = 1 << 18;

// A dimension: mostly small, sometimes zero or negative, sometimes extreme.
int dimension(input& in) {
    const std::uint8_t c = in.byte();
    if (c < 140) return 1 + c % 9;
    if (c < 170) return -int(c % 5);
    if (c < 200) return int(in.u32());
    static const int extremes[] = {INT_MAX, INT_MIN, 65536, 46341, 1 << 30, -1};
    return extremes[c % 6];
}

// The model: the number of elements a shape describes, as the format
// defines it; `overflow` when the product leaves the 64-bit signed range.
long model_size(const std::vector<int>& dims, int rank, bool* overflow) {
    *overflow = false;
    if (rank <= 0) return 1;
    using u128 = unsigned __int128;
    u128 product = 1;
    bool empty = false;
    for (int d : dims) {
        if (d <= 0) {
            empty = true;
        } else if (!*overflow) {
            product *= unsigned(d);
            if (product > u128(LONG_MAX)) *overflow = true;
        }
    }
    if (empty) {
        *overflow = false;
        return 0;
    }
    return *overflow ? LONG_MAX : long(product);
}

template <typename T>
void append(std::string& s, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof v);
    s.append(b, sizeof v);
}

// Runs f with standard output going to a memory stream; returns what it
// printed.
template <typename F>
std::string printed(F&& f) {
    std::fflush(stdout);
    FILE* saved = stdout;
    char* buf = nullptr;
    std::size_t len = 0;
    stdout = open_memstream(&buf, &len);
    REQUIRE(stdout != nullptr);
    f();
    std::fclose(stdout);
    stdout = saved;
    std::string out(buf, len);
    std::free(buf);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    input in{data, size};
    const std::uint8_t flags = in.byte();
    const bool null_file = (flags & 0x01) != 0, null_shape = (flags & 0x02) != 0, null_buffer = (flags & 0x04) != 0;
    const bool null_dims = (flags & 0x08) != 0, null_values = (flags & 0x10) != 0;
    const bool negative_rank = (flags & 0x20) != 0, matching = (flags & 0x40) != 0;

    // The shape record: `ndims` dimensions in its data; its length is their
    // number, or a negative rank (a record with no dimensions to read).
    const int ndims = in.byte() % 40;
    std::vector<int> dims(static_cast<std::size_t>(ndims));
    for (int& d : dims) d = dimension(in);
    const int rank = negative_rank ? -1 - int(in.u32() & 0x7fffffff) : ndims;
    bool overflow = false;
    const long model = model_size(dims, rank, &overflow);

    // The buffer record: the shape's size when asked (if it is an int), or
    // a length of its own, mostly near it.
    int length = 0;
    const std::uint8_t lc = in.byte();
    if (matching && !overflow && model <= INT_MAX) {
        length = int(model);
    } else if (lc < 128) {
        const long long near = (model <= INT_MAX ? model : 0) + lc % 5 - 2;
        length = int(near > INT_MAX ? INT_MAX : near);
    } else {
        length = int(in.u32());
    }
    std::vector<float> values;
    if (length > 0 && length <= max_elements) {
        values.resize(static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < values.size(); ++i) values[i] = float(i) * 0.5f - float(lc);
    }

    didevad::cuarray<int> shape;
    didevad::cuarray<float> buffer;
    shape.length = rank;
    shape.data = null_dims || dims.empty() ? nullptr : dims.data();
    buffer.length = length;
    buffer.data = null_values || values.empty() ? nullptr : values.data();

    char* file_buf = nullptr;
    std::size_t file_len = 0;
    FILE* fp = null_file ? nullptr : open_memstream(&file_buf, &file_len);
    REQUIRE(null_file || fp != nullptr);

    int result = 99;
    const std::string out = printed([&] {
        result = didevad::fwrite_ndarray(fp, null_shape ? nullptr : &shape, null_buffer ? nullptr : &buffer);
    });
    std::string file;
    if (fp != nullptr) {
        std::fclose(fp);
        file.assign(file_buf, file_len);
        std::free(file_buf);
    }
    // The records do not own the fuzzer's vectors.
    shape.data = nullptr;
    buffer.data = nullptr;

    // What the model expects.
    const bool has_dims = rank > 0;
    const bool writes_values = has_dims && model != 0;
    // A length the fuzzer gave no data for counts as missing data: the
    // writer must refuse it, not read it.
    const bool values_missing = null_values || values.empty();
    int want = 0;
    std::string want_out, want_file;
    if (null_file) {
        want = -1;
        want_out = "fwrite_ndarray: fp=NULL\n";
    } else if (null_shape || null_buffer || (has_dims && null_dims)) {
        want = -3;
        want_out = "fwrite_ndarray: shape or buffer is NULL\n";
    } else if (overflow || long(length) != model) {
        want = -2;
        want_out = "fwrite_ndarray: buffer is size " + std::to_string(long(length)) + ", while shape is size " +
                   std::to_string(model) + "\n";
    } else if (writes_values && values_missing) {
        want = -3;
        want_out = "fwrite_ndarray: shape or buffer is NULL\n";
    } else {
        append(want_file, std::int32_t(rank));
        if (has_dims)
            for (int d : dims) append(want_file, std::int32_t(d));
        if (writes_values)
            for (float v : values) append(want_file, v);
    }
    REQUIRE(result == want);
    REQUIRE(out == want_out);
    REQUIRE(file == want_file);
    return 0;
}
