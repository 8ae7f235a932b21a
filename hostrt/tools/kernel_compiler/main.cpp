// hostrt_kc [-Idir]... [-Dname[=value]]... [-std=c++NN] [--block-functions]
// [--no-fission] [--depfile FILE] INPUT OUTPUT: writes INPUT compiled for
// hostrt (see kernel_compiler.hpp), and with --depfile the files the parse
// read as a Makefile rule for OUTPUT (the build converts again when one
// changes). The output starts with
// the includes nvcc makes implicitly (cuda_runtime.h, hostrt's on a host
// build) and the compiled launches need, then a #line directive so that
// compiler messages and __FILE__ name INPUT and its own line numbers. A file
// that does not parse is converted by tokens, with one line saying why.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "dependencies.hpp"
#include "kernel_compiler.hpp"

namespace {

std::string preamble(const std::string& path) {
    std::string quoted;
    for (char c : path) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return "#include <cuda_runtime.h>\n#include <hostrt/compiled_kernel.hpp>\n#line 1 \"" + quoted + "\"\n";
}

// Writes `text` to `path`, making its folder; says why when it cannot.
bool write_file(const std::string& path, const std::string& text) {
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cout << "hostrt_kc: cannot write " << path << std::endl;
    return static_cast<bool>(out);
}

int usage() {
    std::cout << "usage: hostrt_kc [-Idir]... [-Dname[=value]]... [-std=c++NN] [--block-functions] [--no-fission] [--depfile FILE] INPUT OUTPUT" << std::endl;
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    hostrt::kc::options opt;
    std::string files[2];
    std::string depfile;
    int nfiles = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a.rfind("-I", 0) == 0 && a.size() > 2) opt.include_dirs.push_back(a.substr(2));
        else if (a.rfind("-D", 0) == 0 && a.size() > 2) opt.defines.push_back(a.substr(2));
        else if (a.rfind("-std=", 0) == 0) opt.standard = a.substr(5);
        else if (a == "--block-functions") opt.block_functions = true;
        else if (a == "--no-fission") opt.loop_fission = false;
        else if (a == "--depfile" && i + 1 < argc) depfile = argv[++i];
        else if (nfiles < 2 && !a.empty() && a[0] != '-') files[nfiles++] = a;
        else return usage();
    }
    if (nfiles != 2) return usage();
    std::ifstream in(files[0], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cout << "hostrt_kc: cannot read " << files[0] << std::endl;
        return 1;
    }
    const std::string input = std::filesystem::absolute(files[0]).lexically_normal().string();
    const hostrt::kc::result r = hostrt::kc::compile(input, text.str(), opt);
    if (!r.compiled)
        std::cout << "hostrt_kc: " << files[0] << " not compiled, its launches converted by tokens (" << r.why << ")"
                  << std::endl;
    for (const std::string& n : r.notes) std::cout << "hostrt_kc: " << n << std::endl;
    if (!write_file(files[1], preamble(input) + r.text)) return 1;
    // The input is read even where the parse did not get to it.
    std::vector<std::string> read = r.read;
    if (std::find(read.begin(), read.end(), input) == read.end()) read.insert(read.begin(), input);
    if (!depfile.empty() && !write_file(depfile, hostrt::kc::make_rule(files[1], read))) return 1;
    return 0;
}
