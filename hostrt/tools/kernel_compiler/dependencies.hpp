// The files a parse reads, for the build's dependency file: an edit to a
// header the source includes must convert the source again.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace clang {
class FrontendAction;
}

namespace hostrt::kc {

class read_files {
   public:
    read_files();
    ~read_files();
    read_files(const read_files&) = delete;
    read_files& operator=(const read_files&) = delete;

    // `parse` with the list attached: every file its preprocessor enters.
    std::unique_ptr<clang::FrontendAction> watch(std::unique_ptr<clang::FrontendAction> parse);

    // What the parse read, in order, once each: files on disk outside the
    // system headers (the parse's own in-memory files are no dependencies).
    std::vector<std::string> files() const;

   private:
    class collector;
    std::shared_ptr<collector> collector_;
};

// `target: files...` in Makefile syntax (what make and ninja read as a
// dependency file), names escaped where a space, '#' or '$' would end or
// change them.
std::string make_rule(const std::string& target, const std::vector<std::string>& files);

}  // namespace hostrt::kc
