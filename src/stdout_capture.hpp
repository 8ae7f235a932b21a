// Capturing what a piece of code prints on standard output.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

namespace didevad::detail {

// Runs body with standard output redirected, at the file descriptor, to a
// temporary file, so printf from any layer is caught; returns what it wrote.
// Without a temporary file the body runs uncaptured.
template <typename Body>
std::string capture_stdout(Body&& body) {
    std::fflush(stdout);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        body();
        return {};
    }
    const int saved = dup(fileno(stdout));
    dup2(fileno(sink), fileno(stdout));
    body();
    std::fflush(stdout);
    dup2(saved, fileno(stdout));
    close(saved);
    std::string out;
    std::rewind(sink);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) out.append(buf, n);
    std::fclose(sink);
    return out;
}

}  // namespace didevad::detail
