// hostrt_chevron INPUT OUTPUT: writes INPUT with its <<<...>>> launches
// converted. The output starts with the include nvcc makes implicitly
// (cuda_runtime.h, hostrt's on a host build), then a #line directive so that
// compiler messages and __FILE__ name INPUT and its own line numbers.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "chevron_convert.hpp"

namespace {

std::string preamble(const std::string& path) {
    std::string quoted;
    for (char c : path) {
        if (c == '\\' || c == '"') quoted += '\\';
        quoted += c;
    }
    return "#include <cuda_runtime.h>\n#line 1 \"" + quoted + "\"\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cout << "usage: hostrt_chevron INPUT OUTPUT" << std::endl;
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::cout << "hostrt_chevron: cannot read " << argv[1] << std::endl;
        return 1;
    }
    std::error_code ec;
    const std::filesystem::path parent = std::filesystem::path(argv[2]).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << preamble(argv[1]) << hostrt::chevron::convert(text.str());
    out.close();
    if (!out) {
        std::cout << "hostrt_chevron: cannot write " << argv[2] << std::endl;
        return 1;
    }
    return 0;
}
