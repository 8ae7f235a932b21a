// The tables of sources the two converters meet: launches that are easy to
// get wrong, dynamic shared memory declarations, clock() calls, and text to
// leave alone. `out` is the token converter's result (nullptr: the input
// as it is); `kc`, where set, the kernel compiler's, when its rewrite of
// a row differs on purpose. Every row keeps its line count both ways.
#pragma once

namespace chevron_cases {

struct conversion {
    const char* what;
    const char* in;
    const char* out;
    const char* kc = nullptr;
};

#define CFG "hostrt::chevron_config("
#define LAUNCH "hostrt_launch_chevron("

inline const conversion conversions[] = {
    {"plain", "k<<<g, b>>>(x, y);", LAUNCH "k, " CFG "g, b), x, y);"},
    {"no arguments", "k<<<1, 1>>>();", LAUNCH "k, " CFG "1, 1));"},
    {"no arguments, comment inside", "k<<<1, 1>>>( /* none */ );", LAUNCH "k, " CFG "1, 1) /* none */ );"},
    {"shared bytes and stream", "k<<<g, b, 64, s>>>(x);", LAUNCH "k, " CFG "g, b, 64, s), x);"},
    {"template kernel", "k<T, 256><<<g, b>>>(x);", LAUNCH "k<T, 256>, " CFG "g, b), x);"},
    {"nested templates, >> closing", "k<A<B<int>>><<<g, b>>>(x);", LAUNCH "k<A<B<int>>>, " CFG "g, b), x);"},
    {"comparison inside template parentheses", "k<(N > 2)><<<g, b>>>(x);", LAUNCH "k<(N > 2)>, " CFG "g, b), x);"},
    {"qualified names", "a::b::k<float><<<g, b>>>(x);", LAUNCH "a::b::k<float>, " CFG "g, b), x);"},
    {"global qualification", "::k<<<g, b>>>(x);", LAUNCH "::k, " CFG "g, b), x);"},
    {"pointer variable", "(*fp)<<<g, b>>>(x);", LAUNCH "(*fp), " CFG "g, b), x);"},
    {"table of kernels", "ks[i + 1]<<<g, b>>>(x);", LAUNCH "ks[i + 1], " CFG "g, b), x);"},
    {"member", "o.k<<<g, b>>>(x); p->k<<<g, b>>>(y);",
     LAUNCH "o.k, " CFG "g, b), x); " LAUNCH "p->k, " CFG "g, b), y);"},
    {"shift in the configuration", "k<<<n >> 1, 256>>>(x);", LAUNCH "k, " CFG "n >> 1, 256), x);"},
    {"calls and templates in the configuration", "k<<<dim3(f(a, b), 2), std::max<int>(c, d)>>>(x);",
     LAUNCH "k, " CFG "dim3(f(a, b), 2), std::max<int>(c, d)), x);"},
    {"argument expressions", "k<<<g, b>>>(f(a, b), v[i], (c ? d : e), \"s)\", ')');",
     LAUNCH "k, " CFG "g, b), f(a, b), v[i], (c ? d : e), \"s)\", ')');"},
    {"after a statement keyword", "if (x) k<<<g, b>>>(x); else return k2<<<1, 1>>>();",
     "if (x) " LAUNCH "k, " CFG "g, b), x); else return " LAUNCH "k2, " CFG "1, 1));"},
    {"multi-line", "k<<<g,\n    b>>>(x,\n      y);\n", LAUNCH "k, " CFG "g,\n    b), x,\n      y);\n"},
    {"space and comment before the arguments", "k<<<g, b>>> /* c */\n (x);", LAUNCH "k, " CFG "g, b) /* c */\n , x);"},
    {"in a macro", "#define RUN(k, n) k<<<1, n>>>(p)\n", "#define RUN(k, n) " LAUNCH "k, " CFG "1, n), p)\n"},
    {"in a continued macro", "#define RUN(k) \\\n  k<<<1, \\\n  2>>>()\n",
     "#define RUN(k) \\\n  " LAUNCH "k, " CFG "1, \\\n  2))\n"},
    {"two launches on one line", "a<<<1, 2>>>(x); b<<<3, 4>>>(y);",
     LAUNCH "a, " CFG "1, 2), x); " LAUNCH "b, " CFG "3, 4), y);"},
    {"quote characters before a launch", "char q = '\"'; k<<<1, 1>>>(q); // '",
     "char q = '\"'; " LAUNCH "k, " CFG "1, 1), q); // '"},
    {"digit separators are not quotes", "int n = 1'000; k<<<n, 1>>>(x);",
     "int n = 1'000; " LAUNCH "k, " CFG "n, 1), x);"},
};

// What the kernel compiler writes after a plain kernel's body: its entry in
// the registry of kernels by address.
#define KC_REG(k) " [[maybe_unused]] static const void* const hostrt_kc_kernel_" k "_0 = ::hostrt::detail::register_kernel(&" k ");"

#define DYN(T, name) T "* const " name " = ::hostrt::dynamic_shared<" T ">();"
#define NS_DYN(T, name) "[[maybe_unused]] static constexpr ::hostrt::dynamic_shared_array<" T "> " name "{};"

// Dynamic shared memory declarations: a pointer inside a function, an
// accessor object at namespace scope (evaluated at each use).
inline const conversion shared_declarations[] = {
    {"in a kernel", "__global__ void k() { extern __shared__ float s[]; s[0] = 1; }",
     "__global__ void k() { " DYN("float", "s") " s[0] = 1; }",
     "__global__ void k() { " DYN("float", "s") " s[0] = 1; }" KC_REG("k")},
    {"__align__, volatile, space in the brackets", "void k() { extern __shared__ __align__(16) volatile float s[ ]; }",
     "void k() { " DYN("volatile float", "s") " }"},
    {"qualifiers before __shared__", "void k() { extern __align__(8) __shared__ unsigned char s[]; }",
     "void k() { " DYN("unsigned char", "s") " }"},
    {"alignas of a dependent size, template parameter type",
     "template <class T> void k() { extern __shared__ alignas(sizeof(T)) T s[]; }",
     "template <class T> void k() { " DYN("T", "s") " }"},
    {"vector, struct and template element types",
     "void k() { extern __shared__ float2 a[]; extern __shared__ struct rec b[]; extern __shared__ ns::v<int, 3> c[]; }",
     "void k() { " DYN("float2", "a") " " DYN("struct rec", "b") " " DYN("ns::v<int, 3>", "c") " }"},
    {"const after the type, __attribute__", "void k() { extern __shared__ int const __attribute__((aligned(4))) s[]; }",
     "void k() { " DYN("int const", "s") " }", "void k() { " DYN("const int", "s") " }"},
    {"inside a member function and a lambda", "struct X { void f() { auto l = [] { extern __shared__ int s[]; }; } };",
     "struct X { void f() { auto l = [] { " DYN("int", "s") " }; } };"},
    {"spread over lines with a comment: lines kept", "void k() { extern\n __shared__ // dyn\n int s\n[]; }\nx",
     "void k() { " DYN("int", "s") "\n\n\n }\nx"},
    {"at namespace scope", "extern __shared__ float s[];\n__global__ void k() { s[0] = 1; }",
     NS_DYN("float", "s") "\n__global__ void k() { s[0] = 1; }",
     NS_DYN("float", "s") "\n__global__ void k() { s[0] = 1; }" KC_REG("k")},
    {"in namespaces and extern \"C\"",
     "namespace a { inline namespace b { namespace c::d { extern \"C\" { extern __shared__ int s[]; } } } }",
     "namespace a { inline namespace b { namespace c::d { extern \"C\" { " NS_DYN("int", "s") " } } } }"},
    {"after a function, not in it", "void f() { if (x) { } }\nextern __shared__ double s[];",
     "void f() { if (x) { } }\n" NS_DYN("double", "s")},
    {"in a struct's member function after the struct's braces", "namespace n { struct A { }; void f() { extern __shared__ int s[]; } }",
     "namespace n { struct A { }; void f() { " DYN("int", "s") " } }"},
    {"in a macro, with and without the semicolon",
     "#define SMEM(T, n) extern __shared__ T n[]\n#define S2 extern __shared__ int q[]; \\\n  x\n",
     "#define SMEM(T, n) T* const n = ::hostrt::dynamic_shared<T>()\n#define S2 " DYN("int", "q") " \\\n  x\n"},
    {"beside a launch", "void h() { extern __shared__ int s[]; k<<<1, 2, 8>>>(s); }",
     "void h() { " DYN("int", "s") " " LAUNCH "k, " CFG "1, 2, 8), s); }"},
};

inline const conversion untouched[] = {
    {"static shared array", "void k() { __shared__ float s[32]; }", nullptr},
    {"extern shared with a size", "void k() { extern __shared__ float s[32]; }", nullptr},
    {"extern without __shared__", "extern int s[]; extern \"C\" int t[];", nullptr},
    {"declaration in a comment and a string", "// extern __shared__ float s[];\n\"extern __shared__ float s[];\"", nullptr},
    {"two declarators (left for the compiler)", "void k() { extern __shared__ float a[], b[]; }", nullptr},
    {"not a declaration", "void k() { extern __shared__ float s[](); } int external;", nullptr},
    {"unterminated", "void k() { extern __shared__ float s[", nullptr},
    {"no name", "void k() { extern __shared__ float []; }", nullptr},
    {"line comment", "// k<<<g, b>>>(x);\n", nullptr},
    {"continued line comment", "// note \\\n k<<<g, b>>>(x);\n", nullptr},
    {"block comment", "/* k<<<g, b>>>(x);\n */", nullptr},
    {"string", "const char* s = \"k<<<g, b>>>(x)\";", nullptr},
    {"escaped quote in string", "const char* s = \"\\\" k<<<g, b>>>(x)\";", nullptr},
    {"char literals", "char c = '<'; char d = '\\''; s << '<' << \"<<<\";", nullptr},
    {"raw string", "auto r = R\"x(k<<<g, b>>>(x) )\" )x\";", nullptr},
    {"prefixed raw string", "auto r = u8R\"(k<<<g, b>>>(x))\";", nullptr},
    {"operator template", "a = operator<<<int>(s, 1);", nullptr},
    {"no argument list", "k<<<g, b>>>;", nullptr},
    {"no closing chevrons", "k<<<g, b;\nfoo();", nullptr},
    {"nothing before", "<<<g, b>>>(x);", nullptr},
    {"no name before the template arguments", "x = (<T><<<g, b>>>(x));", nullptr},
};

#define DCLK "hostrt_device_clock"

// clock() calls in device code become the device's counter; anywhere else
// (host functions, declarations, members, qualified names, clock64) they stay.
inline const conversion clock_calls[] = {
    {"in a kernel", "__global__ void k() { long t = clock(); }", "__global__ void k() { long t = " DCLK "(); }",
     "__global__ void k() { long t = " DCLK "(); }" KC_REG("k")},
    {"in a device function, spaced",
     "__device__ __forceinline__ unsigned f(int a = 2) {\n  return clock ( ) - clock();\n}",
     "__device__ __forceinline__ unsigned f(int a = 2) {\n  return " DCLK " ( ) - " DCLK "();\n}"},
    {"host device, with launch bounds and a template",
     "template <int N> __host__ __device__ void __launch_bounds__(N) g(T x) { if (x) { y = clock(); } }",
     "template <int N> __host__ __device__ void __launch_bounds__(N) g(T x) { if (x) { y = " DCLK "(); } }"},
    {"a device lambda inside a kernel", "__global__ void k() { auto l = [] __device__ (int i) { return clock(); }; l(clock()); }",
     "__global__ void k() { auto l = [] __device__ (int i) { return " DCLK "(); }; l(" DCLK "()); }",
     "__global__ void k() { auto l = [] __device__ (int i) { return " DCLK "(); }; l(" DCLK "()); }" KC_REG("k")},
    {"host code around a kernel", "void h() { clock(); }\n__global__ void k() { clock(); }\nvoid h2() { clock(); }",
     "void h() { clock(); }\n__global__ void k() { " DCLK "(); }\nvoid h2() { clock(); }",
     "void h() { clock(); }\n__global__ void k() { " DCLK "(); }" KC_REG("k") "\nvoid h2() { clock(); }"},
    {"members, qualified names, other names, literals",
     "__device__ void f() { o.clock(); p->clock(); std::clock(); ::clock(); clock64(); my_clock(); \"clock()\"; /* clock() */ }",
     nullptr},
    {"device variables and declarations", "__device__ int t[2] = {clock(), 1}; __device__ int v{clock()}; __device__ void d(); void h() { clock(); }",
     nullptr},
    {"a call with arguments (not the C function)", "__device__ void f() { clock(1); }", nullptr},
};

}  // namespace chevron_cases
