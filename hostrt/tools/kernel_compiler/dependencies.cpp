#include "dependencies.hpp"

#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Frontend/Utils.h>
#include <llvm/Support/FileSystem.h>

namespace hostrt::kc {

class read_files::collector : public clang::DependencyCollector {
   public:
    bool sawDependency(llvm::StringRef file, bool from_module, bool is_system, bool is_module_file,
                       bool is_missing) override {
        return !is_missing && !is_module_file &&
               clang::DependencyCollector::sawDependency(file, from_module, is_system, is_module_file, is_missing) &&
               llvm::sys::fs::exists(file);
    }
};

namespace {

// Attaches the collector before the preprocessor exists, as -MD would.
class watched : public clang::WrapperFrontendAction {
   public:
    watched(std::unique_ptr<clang::FrontendAction> parse, std::shared_ptr<clang::DependencyCollector> c)
        : clang::WrapperFrontendAction(std::move(parse)), collector_(std::move(c)) {}

   protected:
    bool BeginInvocation(clang::CompilerInstance& ci) override {
        ci.addDependencyCollector(collector_);
        return clang::WrapperFrontendAction::BeginInvocation(ci);
    }

   private:
    std::shared_ptr<clang::DependencyCollector> collector_;
};

}  // namespace

read_files::read_files() : collector_(std::make_shared<collector>()) {}
read_files::~read_files() = default;

std::unique_ptr<clang::FrontendAction> read_files::watch(std::unique_ptr<clang::FrontendAction> parse) {
    return std::make_unique<watched>(std::move(parse), collector_);
}

std::vector<std::string> read_files::files() const {
    const auto deps = collector_->getDependencies();
    return {deps.begin(), deps.end()};
}

namespace {

std::string escaped(const std::string& name) {
    std::string out;
    for (const char c : name) {
        if (c == ' ' || c == '#') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

}  // namespace

std::string make_rule(const std::string& target, const std::vector<std::string>& files) {
    std::string out = escaped(target) + ":";
    for (const std::string& f : files) out += " \\\n  " + escaped(f);
    return out + "\n";
}

}  // namespace hostrt::kc
