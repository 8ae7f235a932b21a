// The element types the library's compiled templates exist for. Their code is
// in the library, instantiated for these types only, so another type would
// compile and then fail at link time with a bare missing symbol. These checks
// stop the compile instead, with a message naming the types there are.
//
// A class template checks in its body (`element_type`); a function template
// through its return type, `detail::checked_result<Check, T, R>`, which is R
// once Check<T> has passed.
#pragma once

#include <type_traits>

namespace didevad::detail {

template <typename T>
struct cuarray_element {
    static_assert(std::is_same<T, float>::value || std::is_same<T, int>::value,
                  "didevad: cuarray<T> and its functions are compiled for T = float and T = int only");
    using type = T;
};

template <typename T>
struct curarray_element {
    static_assert(std::is_same<T, int>::value, "didevad: curarray<T> and its functions are compiled for T = int only");
    using type = T;
};

template <typename T>
struct ndarray_element {
    static_assert(std::is_same<T, float>::value, "didevad: fwrite_ndarray<T> is compiled for T = float only");
    using type = T;
};

template <typename T>
struct buffer_element {
    static_assert(std::is_same<T, float>::value,
                  "didevad: dbuff_sum, dbuff_minmax and dbuff_setall are compiled for T = float only");
    using type = T;
};

template <typename Check, typename R>
struct result_after {
    using type = R;
};

template <template <typename> class Check, typename T, typename R>
using checked_result = typename result_after<typename Check<T>::type, R>::type;

}  // namespace didevad::detail
