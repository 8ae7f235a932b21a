// Capturing what a piece of code prints on standard output (or error), and splitting
// it into lines.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace didevad::detail {

// Runs body with `stream` (stdout or stderr) redirected, at the file
// descriptor, to a temporary file, so output from any layer (printf,
// write(2)) is caught; returns what it wrote. Without a temporary file the
// body runs uncaptured.
template <typename Body>
std::string capture_stream(std::FILE* stream, Body&& body) {
    std::fflush(stream);
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) {
        body();
        return {};
    }
    const int fd = fileno(stream);
    const int saved = dup(fd);
    dup2(fileno(sink), fd);
    body();
    std::fflush(stream);
    dup2(saved, fd);
    close(saved);
    std::string out;
    std::rewind(sink);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, sink)) > 0;) out.append(buf, n);
    std::fclose(sink);
    return out;
}

template <typename Body>
std::string capture_stdout(Body&& body) {
    return capture_stream(stdout, std::forward<Body>(body));
}

// The lines of a text, without their newlines; a last line without one
// counts too, an empty text has none.
inline std::vector<std::string> split_lines(const std::string& s) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(s.substr(start, nl - start));
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

}  // namespace didevad::detail
