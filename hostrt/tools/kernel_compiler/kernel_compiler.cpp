// The kernel compiler's front end: clang parses the file as CUDA (host side,
// no CUDA installation) with a prelude that gives hostrt's empty __global__,
// __device__, ... macros back their CUDA meaning, so that the tree knows
// kernels, device functions and launches; the rewrite edits the original
// text (clang's Rewriter), and the token converter takes what is left.
#include "kernel_compiler.hpp"

#include <clang/AST/ASTConsumer.h>
#include <clang/AST/ASTContext.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/Diagnostic.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Frontend/CompilerInstance.h>
#include <clang/Frontend/FrontendAction.h>
#include <clang/Lex/Lexer.h>
#include <clang/Rewrite/Core/Rewriter.h>
#include <clang/Tooling/Tooling.h>
#include <llvm/ADT/SmallString.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/VirtualFileSystem.h>

#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "chevron_convert.hpp"
#include "dependencies.hpp"
#include "fission.hpp"

#ifndef HOSTRT_KC_HOST_INCLUDE
#define HOSTRT_KC_HOST_INCLUDE ""
#endif
#ifndef HOSTRT_KC_RESOURCE_DIR
#error "HOSTRT_KC_RESOURCE_DIR must name clang's resource folder"
#endif

namespace hostrt::kc {

namespace {

// Included ahead of the file. hostrt's headers come first (their macros are
// empty, as the host compiler sees them), then the CUDA attributes are
// restored for the parse. <new> is read with __device__ defined so that
// clang's CUDA wrapper of it declares its device operators once.
// __hipstdpar (a flag of the parse) lets device code call host functions,
// which on hostrt is what every device function is.
constexpr const char* prelude_path = "/hostrt_kc/prelude.h";
constexpr const char* prelude = R"(#pragma once
#include <cstdlib>
#define __device__ __attribute__((device))
#include <new>
#undef __device__
#include <cuda_runtime.h>
#include <hostrt/compiled_kernel.hpp>
#undef __global__
#define __global__ __attribute__((global))
#undef __device__
#define __device__ __attribute__((device))
#undef __host__
#define __host__ __attribute__((host))
#undef __shared__
#define __shared__ __attribute__((shared))
#undef __constant__
#define __constant__ __attribute__((constant))
unsigned __cudaPushCallConfiguration(dim3 grid, dim3 block, size_t shared = 0, cudaStream_t stream = 0);
)";

// Records the first error; prints nothing.
class first_error : public clang::DiagnosticConsumer {
   public:
    std::string message;
    void HandleDiagnostic(clang::DiagnosticsEngine::Level level, const clang::Diagnostic& d) override {
        clang::DiagnosticConsumer::HandleDiagnostic(level, d);
        if (level < clang::DiagnosticsEngine::Error || !message.empty()) return;
        llvm::SmallString<256> text;
        d.FormatDiagnostic(text);
        message = text.str().str();
        if (d.hasSourceManager() && d.getLocation().isValid()) {
            const clang::PresumedLoc p = d.getSourceManager().getPresumedLoc(d.getLocation());
            if (p.isValid()) message = std::string(p.getFilename()) + ":" + std::to_string(p.getLine()) + ": " + message;
        }
    }
};

bool is_device_code(const clang::FunctionDecl* f) {
    if (f == nullptr) return false;
    if (f->hasAttr<clang::CUDAGlobalAttr>()) return true;
    const auto* dev = f->getAttr<clang::CUDADeviceAttr>();
    const auto* host = f->getAttr<clang::CUDAHostAttr>();
    return dev != nullptr && !dev->isImplicit() && (host == nullptr || host->isImplicit());
}

// What the call graph says about a kernel's sync points (block barriers,
// warp syncs, shuffles, votes, reductions, matches): the codes of hostrt's
// sync knowledge, so that the runtime knows before the first launch.
enum class reach { unknown = 0, none = 1, may = 2 };

bool is_sync_primitive(const clang::FunctionDecl* f) {
    static const std::set<std::string> names = {
        "__syncthreads", "__syncthreads_count", "__syncthreads_and", "__syncthreads_or", "__syncwarp",
        "__shfl_sync", "__shfl_up_sync", "__shfl_down_sync", "__shfl_xor_sync", "__ballot_sync", "__any_sync",
        "__all_sync", "__reduce_add_sync", "__reduce_min_sync", "__reduce_max_sync", "__reduce_and_sync",
        "__reduce_or_sync", "__reduce_xor_sync", "__match_any_sync", "__match_all_sync",
        // hostrt's own entries, which the functions above call
        "hostrt::detail::block_barrier", "hostrt::detail::warp_exchange"};
    if (f->getIdentifier() == nullptr) return false;
    return names.count(f->getName().str()) > 0 || names.count(f->getQualifiedNameAsString()) > 0;
}

bool in_namespace(const clang::Decl* d, llvm::StringRef name) {
    for (const clang::DeclContext* c = d->getDeclContext(); c != nullptr; c = c->getParent())
        if (const auto* n = llvm::dyn_cast<clang::NamespaceDecl>(c); n != nullptr && n->getName() == name && n->getParent()->isTranslationUnit())
            return true;
    return false;
}

reach worst(reach a, reach b) {
    if (a == reach::may || b == reach::may) return reach::may;
    return a == reach::unknown || b == reach::unknown ? reach::unknown : reach::none;
}

class sync_analysis {
   public:
    sync_analysis(clang::ASTContext& ctx, std::string hostrt_dir) : ctx_(ctx), hostrt_dir_(std::move(hostrt_dir)) {}

    reach of(const clang::FunctionDecl* f) {
        if (f == nullptr) return reach::unknown;
        f = f->getCanonicalDecl();
        if (const auto it = memo_.find(f); it != memo_.end()) return it->second;
        memo_[f] = reach::none;  // a recursive call adds nothing new
        const reach r = compute(f);
        memo_[f] = r;
        return r;
    }

   private:
    clang::ASTContext& ctx_;
    std::string hostrt_dir_;
    std::map<const clang::FunctionDecl*, reach> memo_;

    bool in_hostrt_header(const clang::Decl* d) const {
        const clang::SourceManager& sm = ctx_.getSourceManager();
        const clang::SourceLocation l = sm.getExpansionLoc(d->getLocation());
        const llvm::StringRef file = sm.getFilename(l);
        return !hostrt_dir_.empty() && file.starts_with(hostrt_dir_);
    }

    reach compute(const clang::FunctionDecl* f) {
        if (is_sync_primitive(f)) return reach::may;
        // The C and C++ libraries call no sync point (a callable they are
        // given is looked at where it is written).
        const bool library = ctx_.getSourceManager().isInSystemHeader(f->getLocation()) || f->isInStdNamespace() ||
                             in_namespace(f, "std") || in_namespace(f, "__gnu_cxx");
        if (library) return reach::none;
        const bool hostrt = in_hostrt_header(f) || in_namespace(f, "hostrt");
        const clang::FunctionDecl* def = nullptr;
        if (!f->hasBody(def) || def == nullptr || def->getBody() == nullptr) {
            // Declared only: hostrt's runtime entries are no sync points; a
            // user's function defined elsewhere is not known.
            return hostrt ? reach::none : reach::unknown;
        }
        return body(def->getBody(), hostrt);
    }

    reach body(const clang::Stmt* s, bool trusted);

    friend class call_walker;
};

// The calls in a body, lambdas' bodies included.
class call_walker : public clang::RecursiveASTVisitor<call_walker> {
   public:
    call_walker(sync_analysis& a, bool trusted) : a_(a), trusted_(trusted) {}
    reach result = reach::none;

    bool VisitCallExpr(clang::CallExpr* e) {
        if (const clang::FunctionDecl* f = e->getDirectCallee()) {
            const auto* m = llvm::dyn_cast<clang::CXXMethodDecl>(f);
            const bool virtual_call = m != nullptr && m->isVirtual() && !llvm::isa<clang::CXXOperatorCallExpr>(e);
            result = worst(result, virtual_call && !trusted_ ? reach::unknown : a_.of(f));
        } else if (!trusted_) {
            result = worst(result, reach::unknown);  // through a pointer
        }
        return result != reach::may;
    }
    bool VisitCXXConstructExpr(clang::CXXConstructExpr* e) {
        result = worst(result, a_.of(e->getConstructor()));
        return result != reach::may;
    }
    bool shouldVisitTemplateInstantiations() const { return true; }

   private:
    sync_analysis& a_;
    bool trusted_;
};

reach sync_analysis::body(const clang::Stmt* s, bool trusted) {
    call_walker w(*this, trusted);
    w.TraverseStmt(const_cast<clang::Stmt*>(s));
    return w.result;
}

class rewrite_visitor : public clang::RecursiveASTVisitor<rewrite_visitor> {
   public:
    rewrite_visitor(clang::ASTContext& ctx, clang::Rewriter& rw, sync_analysis& sync, const options& opt)
        : ctx_(ctx), sm_(ctx.getSourceManager()), rw_(rw), sync_(sync), block_functions_wanted_(opt.block_functions),
          fission_wanted_(opt.loop_fission) {}
    std::vector<std::string> notes;  // kernels left to the fibers

    bool TraverseFunctionDecl(clang::FunctionDecl* f) { return traverse_function(f, [&] { return Base::TraverseFunctionDecl(f); }); }
    bool TraverseCXXMethodDecl(clang::CXXMethodDecl* f) { return traverse_function(f, [&] { return Base::TraverseCXXMethodDecl(f); }); }

    bool VisitCUDAKernelCallExpr(clang::CUDAKernelCallExpr* e) {
        if (in_main_file(e->getBeginLoc()) && !launch_macro(e)) launch(e);
        return true;
    }

    bool VisitCallExpr(clang::CallExpr* e) {
        if (device_depth_ > 0 && in_main_file(e->getBeginLoc())) device_clock(e);
        return true;
    }

    bool VisitFunctionDecl(clang::FunctionDecl* f) {
        if (!in_main_file(f->getLocation())) return true;
        if (fission_wanted_) consider_fission(f);
        if (block_functions_wanted_ && !fissioned_.count(f)) consider_block_function(f);
        register_at_start(f);
        return true;
    }

    bool VisitVarDecl(clang::VarDecl* d) {
        if (in_main_file(d->getLocation())) dynamic_shared(d);
        return true;
    }

    // Writes the block functions of the kernels launched through them, each
    // right after its kernel (with #line directives: messages inside name
    // the kernel's own lines).
    void emit_block_functions() {
        for (const auto& [f, name] : block_functions_) emit_block_function(f, name);
        for (const auto& [f, name] : fissioned_) emit_fission(f);
    }

   private:
    using Base = clang::RecursiveASTVisitor<rewrite_visitor>;
    std::map<const clang::FunctionDecl*, std::string> block_functions_;

    // A kernel gets a block function (its threads of a row run as a loop
    // with threadIdx a local) when the call graph shows no sync point, it is
    // a plain function defined in this file before the launch, and it keeps
    // no __shared__ variables (whose storage the copy would not share).
    std::string block_function_for(const clang::CUDAKernelCallExpr* e) {
        const clang::FunctionDecl* f = e->getDirectCallee();
        const clang::FunctionDecl* def = nullptr;
        if (f == nullptr || !f->hasBody(def) || def == nullptr) return "";
        const auto it = block_functions_.find(def);
        if (it == block_functions_.end() || !sm_.isBeforeInTranslationUnit(def->getEndLoc(), e->getBeginLoc()))
            return "";
        return namespaces_of(def) + it->second;
    }

    // Every kernel defined here that can have a block function gets one
    // (launches through pointers find it by the kernel's address).
    void consider_block_function(const clang::FunctionDecl* def) {
        if (!def->hasAttr<clang::CUDAGlobalAttr>() || !def->isThisDeclarationADefinition() || def->getBody() == nullptr)
            return;
        if (def->isTemplateInstantiation() || def->isTemplated() || def->isVariadic()) return;
        if (!def->getDeclContext()->getRedeclContext()->isFileContext()) return;
        if (block_functions_.count(def) || sync_.of(def) != reach::none || !fits_block_function(def)) return;
        block_functions_[def] = "hostrt_kc_block_" + def->getName().str() + "_" + std::to_string(block_functions_.size());
    }

    // ---- loop fission (fission.hpp) ----
    std::map<const clang::FunctionDecl*, std::string> fissioned_;
    bool fission_wanted_;

    reaches_sync reaches() {
        return [this](const clang::FunctionDecl* f) { return f == nullptr || sync_.of(f) != reach::none; };
    }

    // A kernel defined here that reaches sync points, or has a grid-stride
    // loop, is fissioned; one that reaches sync points and cannot be says so.
    void consider_fission(const clang::FunctionDecl* def) {
        if (!def->hasAttr<clang::CUDAGlobalAttr>() || !def->isThisDeclarationADefinition() || def->getBody() == nullptr)
            return;
        if (def->isTemplateInstantiation() || def->isVariadic() || fissioned_.count(def)) return;
        if (!def->getDeclContext()->getRedeclContext()->isFileContext()) return;
        const bool needed = sync_.of(def) == reach::may;
        const fission f = fission_of(ctx_, rw_, def, needed, reaches());
        if (!f.text.empty()) {
            fissioned_[def] = f.name;
        } else if (needed && !f.why.empty()) {
            const clang::PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(def->getLocation()));
            notes.push_back(std::string(p.isValid() ? p.getFilename() : "") + ":" + std::to_string(p.isValid() ? p.getLine() : 0) +
                            ": kernel " + def->getNameAsString() + " runs on fibers: " + f.why);
        }
    }

    // Written after the kernel (its text now has the file's other rewrites),
    // with its entry by kernel address where the address names one function.
    void emit_fission(const clang::FunctionDecl* def) {
        const fission f = fission_of(ctx_, rw_, def, sync_.of(def) == reach::may, reaches());
        const clang::SourceLocation end = def->getBody()->getEndLoc();
        if (f.text.empty() || end.isMacroID()) return;
        std::string reg;
        const auto found = def->getDeclContext()->getRedeclContext()->lookup(def->getDeclName());
        if (!def->getDescribedFunctionTemplate() && std::distance(found.begin(), found.end()) == 1)
            reg = " [[maybe_unused]] static const bool " + f.name + "_registered = ::hostrt::detail::register_fission_of<&" +
                  f.name + ">(&" + def->getName().str() + ");";
        rw_.InsertTextAfterToken(end, "\n" + f.text + reg + " /* end of " + f.name + " */\n#line " +
                                          std::to_string(sm_.getPresumedLineNumber(end)) +
                                          " \"" + file_name_of(end) + "\"\n");
    }

    // The fissioned function a launch by name calls: its callee with the
    // kernel's name replaced, when the kernel is fissioned and defined before.
    std::string fission_callee(const clang::CUDAKernelCallExpr* e, const std::string& flat, clang::SourceLocation begin) {
        const clang::FunctionDecl* f = e->getDirectCallee();
        if (f == nullptr) return "";
        if (const clang::FunctionDecl* pattern = f->getTemplateInstantiationPattern()) f = pattern;
        const clang::FunctionDecl* def = nullptr;
        if (!f->hasBody(def) || def == nullptr) return "";
        const auto it = fissioned_.find(def);
        if (it == fissioned_.end() || !sm_.isBeforeInTranslationUnit(def->getEndLoc(), e->getBeginLoc())) return "";
        clang::SourceLocation name_loc;
        const clang::Expr* callee = e->getCallee()->IgnoreImplicit();
        if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(callee)) name_loc = r->getLocation();
        else return "";
        const auto at = name_loc.isMacroID() && sm_.isMacroArgExpansion(name_loc)
                            ? std::optional<clang::SourceLocation>(sm_.getSpellingLoc(name_loc))
                            : written(name_loc);
        if (!at || sm_.getFileOffset(*at) < sm_.getFileOffset(begin)) return "";
        const unsigned offset = sm_.getFileOffset(*at) - sm_.getFileOffset(begin), length = unsigned(def->getName().size());
        if (offset + length > flat.size() || flat.compare(offset, length, def->getName().str()) != 0) return "";
        return flat.substr(0, offset) + it->second + flat.substr(offset + length);
    }

    // A plain kernel defined here is registered by its address at start-up,
    // so the calls that name a kernel only by address (cudaLaunchKernel with
    // (void*)k, cudaFuncGetAttributes, graph kernel nodes) know it before
    // any launch. Written after its closing brace, on the same line.
    void register_at_start(const clang::FunctionDecl* def) {
        if (!def->hasAttr<clang::CUDAGlobalAttr>() || !def->isThisDeclarationADefinition() || def->getBody() == nullptr)
            return;
        if (def->isTemplateInstantiation() || def->isTemplated() || def->isVariadic()) return;
        if (!def->getDeclContext()->getRedeclContext()->isFileContext()) return;
        // &k must name one function: no overloads in its scope.
        const auto found = def->getDeclContext()->lookup(def->getDeclName());
        if (std::distance(found.begin(), found.end()) != 1) return;
        const clang::SourceLocation end = def->getBody()->getEndLoc();
        if (end.isMacroID() || !sm_.isInMainFile(end)) return;
        const std::string name = def->getName().str();
        rw_.InsertTextAfterToken(end, " [[maybe_unused]] static const void* const hostrt_kc_kernel_" + name + "_" +
                                          std::to_string(registered_++) + " = ::hostrt::detail::register_kernel(&" +
                                          name + ");");
    }
    unsigned registered_ = 0;

    // "::a::b::" for a declaration in namespace a::b (unnamed and inline
    // namespaces left out: names in them are found through the outer one).
    static std::string namespaces_of(const clang::Decl* d) {
        std::string out;
        for (const clang::DeclContext* c = d->getDeclContext(); c != nullptr; c = c->getParent())
            if (const auto* n = llvm::dyn_cast<clang::NamespaceDecl>(c); n != nullptr && !n->isAnonymousNamespace() && !n->isInline())
                out = "::" + n->getName().str() + out;
        return out + "::";
    }

    bool fits_block_function(const clang::FunctionDecl* def) const {
        const clang::SourceLocation b = def->getBody()->getBeginLoc(), e = def->getBody()->getEndLoc();
        if (b.isMacroID() || e.isMacroID() || !sm_.isInMainFile(b) || !sm_.isInMainFile(e)) return false;
        for (const clang::ParmVarDecl* p : def->parameters())
            if (p->getBeginLoc().isMacroID() || p->getEndLoc().isMacroID()) return false;
        // The parameters are copied onto one line: no line comments among them.
        if (def->getNumParams() > 0) {
            const std::string params = text(clang::CharSourceRange::getTokenRange(
                def->getParamDecl(0)->getBeginLoc(), def->getParamDecl(def->getNumParams() - 1)->getEndLoc()));
            if (params.find("//") != std::string::npos) return false;
        }
        struct shared_finder : clang::RecursiveASTVisitor<shared_finder> {
            bool found = false;
            bool VisitVarDecl(clang::VarDecl* v) {
                found = found || (v->hasAttr<clang::CUDASharedAttr>() && !v->hasExternalStorage()) || v->isStaticLocal();
                return !found;
            }
        } finder;
        finder.TraverseStmt(def->getBody());
        return !finder.found;
    }

    // The block function's entry in hostrt's registry by kernel address,
    // unless the kernel's name is overloaded (its address would be ambiguous).
    static std::string registration(const clang::FunctionDecl* def, const std::string& name) {
        const auto found = def->getDeclContext()->getRedeclContext()->lookup(def->getDeclName());
        if (std::distance(found.begin(), found.end()) != 1) return "";
        return " [[maybe_unused]] static const bool " + name + "_registered = ::hostrt::detail::register_block_function<" +
               name + ">(&" + def->getName().str() + ");";
    }

    std::string file_name_of(clang::SourceLocation l) const {
        const clang::PresumedLoc p = sm_.getPresumedLoc(l);
        std::string out;
        for (const char c : std::string(p.isValid() ? p.getFilename() : "")) {
            if (c == '\\' || c == '"') out += '\\';
            out += c;
        }
        return out;
    }

    void emit_block_function(const clang::FunctionDecl* def, const std::string& name) {
        const clang::Stmt* body = def->getBody();
        const std::string body_text = rw_.getRewrittenText(body->getSourceRange());
        std::string params;
        if (def->getNumParams() > 0)
            params = split_lines(rw_.getRewrittenText(clang::SourceRange(
                                     def->getParamDecl(0)->getBeginLoc(),
                                     def->getParamDecl(def->getNumParams() - 1)->getEndLoc())))
                         .first;
        const std::string file = file_name_of(body->getBeginLoc());
        const unsigned body_line = sm_.getPresumedLineNumber(body->getBeginLoc());
        const unsigned end_line = sm_.getPresumedLineNumber(body->getEndLoc());
        // The blocks' coordinates are fixed during a block: local copies, so
        // that stores through the kernel's pointers cannot change them. The
        // thread-local threadIdx stays current for device functions and for
        // fault reports, whose signal handler must see it before the
        // thread's first access (the signal fence).
        const std::string text =
            "\n#line " + std::to_string(body_line) + " \"" + file + "\"\n" +
            "struct " + name + " { template <typename... HostrtKcA> static void run(unsigned hostrt_kc_x0, " +
            "unsigned hostrt_kc_x1, HostrtKcA&... hostrt_kc_a) { " +
            "const uint3 blockIdx = ::blockIdx; const dim3 blockDim = ::blockDim, gridDim = ::gridDim; " +
            "const uint3 hostrt_kc_row = ::threadIdx; " +
            "for (unsigned hostrt_kc_x = hostrt_kc_x0; hostrt_kc_x < hostrt_kc_x1; ++hostrt_kc_x) { " +
            "::threadIdx.x = hostrt_kc_x; std::atomic_signal_fence(std::memory_order_seq_cst); " +
            "const uint3 threadIdx{hostrt_kc_x, hostrt_kc_row.y, hostrt_kc_row.z}; " +
            "[&](" + params + ")" + body_text + "(hostrt_kc_a...); } " +
            "(void)blockIdx; (void)blockDim; (void)gridDim; } };" + registration(def, name) + "\n" +
            "#line " + std::to_string(end_line) + " \"" + file + "\"\n";
        rw_.InsertTextAfterToken(body->getEndLoc(), text);
    }

    clang::ASTContext& ctx_;
    clang::SourceManager& sm_;
    clang::Rewriter& rw_;
    sync_analysis& sync_;
    int device_depth_ = 0;

    template <typename F>
    bool traverse_function(clang::FunctionDecl* f, F base) {
        const bool dev = is_device_code(f);
        device_depth_ += dev;
        const bool ok = base();
        device_depth_ -= dev;
        return ok;
    }

    bool in_main_file(clang::SourceLocation l) const { return l.isValid() && sm_.isInMainFile(sm_.getExpansionLoc(l)); }

    // The file range of a node's text, when all of it is in the file as
    // written (not in a macro's body).
    std::optional<clang::CharSourceRange> file_range(clang::SourceRange r) const {
        const clang::CharSourceRange c =
            clang::Lexer::makeFileCharRange(clang::CharSourceRange::getTokenRange(r), sm_, ctx_.getLangOpts());
        if (c.isInvalid() || !sm_.isInMainFile(c.getBegin())) return std::nullopt;
        return c;
    }
    std::string text(clang::CharSourceRange r) const {
        return clang::Lexer::getSourceText(r, sm_, ctx_.getLangOpts()).str();
    }
    // The token at l, if it is `spelling`.
    bool token_is(clang::SourceLocation l, const char* spelling) const {
        clang::Token t;
        if (clang::Lexer::getRawToken(l, t, sm_, ctx_.getLangOpts(), true)) return false;
        return clang::Lexer::getSpelling(t, sm_, ctx_.getLangOpts()) == spelling;
    }
    // The first token after the one at l.
    std::optional<clang::Token> next_token(clang::SourceLocation l) const {
        return clang::Lexer::findNextToken(l, sm_, ctx_.getLangOpts());
    }

    // A callee that names a function (a kernel or an overload set of them):
    // the launch may call it by name.
    static bool names_function(const clang::Expr* callee) {
        callee = callee->IgnoreImplicit();
        if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(callee)) return llvm::isa<clang::FunctionDecl>(r->getDecl());
        return llvm::isa<clang::UnresolvedLookupExpr>(callee);
    }

    // `&kernel` where the launch names one plain function (not a template,
    // not an overload set): the key its attributes (cudaFuncSetAttribute) are
    // kept under. Empty otherwise.
    static std::string kernel_address(const clang::CUDAKernelCallExpr* e, const std::string& flat) {
        const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(e->getCallee()->IgnoreImplicit());
        const clang::FunctionDecl* f = e->getDirectCallee();
        if (r == nullptr || f == nullptr || r->hadMultipleCandidates() || r->hasExplicitTemplateArgs() ||
            f->isTemplateInstantiation() || f->getDescribedFunctionTemplate() != nullptr)
            return "";
        return ".kernel_key(reinterpret_cast<const void*>(&" + flat + "))";
    }

    // The name a fault report gives the kernel.
    std::string kernel_name(const clang::CUDAKernelCallExpr* e, const std::string& callee_text) const {
        const clang::FunctionDecl* f = e->getDirectCallee();
        if (f == nullptr) return callee_text;
        std::string name;
        llvm::raw_string_ostream os(name);
        clang::PrintingPolicy policy(ctx_.getLangOpts());
        policy.SuppressTagKeyword = true;
        policy.SuppressUnwrittenScope = true;  // no "(anonymous namespace)::"
        f->getNameForDiagnostic(os, policy, /*Qualified=*/true);
        return os.str();
    }

    // The kernel's sync points as the runtime's sync knowledge spells them.
    std::string sync_code(const clang::CUDAKernelCallExpr* e) {
        const clang::FunctionDecl* f = e->getDirectCallee();
        switch (f == nullptr ? reach::unknown : sync_.of(f)) {
            case reach::none: return "hostrt::kc_sync::none";
            case reach::may: return "hostrt::kc_sync::may";
            default: return "hostrt::kc_sync::unknown";
        }
    }

    static std::string quoted(const std::string& s) {
        std::string out = "\"";
        for (char c : s) {
            if (c == '\\' || c == '"') out += '\\';
            out += c == '\n' ? ' ' : c;
        }
        return out + "\"";
    }

    // Text moved to another place, its line breaks left where it was.
    static std::pair<std::string, std::string> split_lines(const std::string& s) {
        std::string flat, breaks;
        for (char c : s) {
            if (c == '\n') breaks += '\n';
            flat += c == '\n' || c == '\r' ? ' ' : c;
        }
        return {flat, breaks};
    }

    // Where the text at l is written, if in the main file: l itself, or the
    // body of the macro that l was expanded from.
    std::optional<clang::SourceLocation> written(clang::SourceLocation l) const {
        if (l.isMacroID()) {
            if (!sm_.isMacroBodyExpansion(l)) return std::nullopt;
            l = sm_.getSpellingLoc(l);
        }
        if (l.isInvalid() || !sm_.isInMainFile(l)) return std::nullopt;
        return l;
    }

    // A launch is rewritten where it is written: in the file, or in the body
    // of a macro (once for all its expansions), when the kernel, "<<<",
    // ">>>" and the argument list are all written in that one place.
    void launch(clang::CUDAKernelCallExpr* e) {
        const clang::CallExpr* cfg = e->getConfig();
        if (cfg == nullptr) return;
        const auto begin = written(e->getCallee()->getBeginLoc()), end = written(e->getCallee()->getEndLoc()),
                   close = written(cfg->getRParenLoc());
        if (!begin || !end || !close || !(*begin <= *end) || !(*end < *close)) return;
        if (!done_.insert(begin->getRawEncoding()).second) return;
        const clang::CharSourceRange callee = clang::CharSourceRange::getTokenRange(*begin, *end);
        // "<<<" is the token after the kernel, ">>>" closes the configuration.
        const auto open_tok = next_token(*end);
        if (!open_tok || !open_tok->is(clang::tok::lesslessless) || !token_is(*close, ">>>")) return;
        const auto paren = next_token(*close);
        if (!paren || !paren->is(clang::tok::l_paren)) return;
        const bool no_args = e->getNumArgs() == 0 || llvm::isa<clang::CXXDefaultArgExpr>(e->getArg(0));

        const std::string callee_text = text(callee);
        std::string head, key;
        if (names_function(e->getCallee())) {
            const auto [flat, breaks] = split_lines(callee_text);
            key = kernel_address(e, flat);
            head = compiled_launch_head(e, flat, *begin) + breaks;
        } else {
            head = "hostrt_launch_chevron(" + callee_text + ", hostrt::chevron_config(";
        }
        rw_.ReplaceText(clang::CharSourceRange::getCharRange(*begin, open_tok->getEndLoc()), head);
        rw_.ReplaceText(clang::CharSourceRange::getTokenRange(*close, *close), ")" + key);
        rw_.ReplaceText(clang::CharSourceRange::getTokenRange(paren->getLocation(), paren->getLocation()),
                        no_args ? "" : ", ");
        null_arguments(e);
    }
    std::set<unsigned> done_;
    bool block_functions_wanted_;

    // A launch by name up to its configuration's values: the kernel called
    // by name, its block function and fissioned form where it has them.
    // begin: where the callee's text `flat` is written.
    std::string compiled_launch_head(const clang::CUDAKernelCallExpr* e, const std::string& flat, clang::SourceLocation begin) {
        const std::string rows = block_function_for(e), blocks = fission_callee(e, flat, begin);
        return "hostrt_kc_launch([](auto&... hostrt_kc_args) { " + flat + "(hostrt_kc_args...); }, " +
               (rows.empty() ? "" : "[](unsigned hostrt_kc_x0, unsigned hostrt_kc_x1, auto&... hostrt_kc_args) { " + rows +
                                        "::run(hostrt_kc_x0, hostrt_kc_x1, hostrt_kc_args...); }, ") +
               (blocks.empty() ? "" : "::hostrt::detail::fission_blocks{[](::hostrt::detail::fission_frame& hostrt_kc_f, "
                                      "auto&... hostrt_kc_args) { " + blocks + "(hostrt_kc_f, hostrt_kc_args...); }}, ") +
               quoted(kernel_name(e, flat)) + ", " + sync_code(e) + ", hostrt::chevron_config(";
    }

    // The text of a macro argument as written, if it is all in the file.
    std::optional<std::string> argument_text(const clang::Expr* a) const {
        const auto r = file_range(a->getSourceRange());
        if (!r) return std::nullopt;
        return text(*r);
    }

    // kelcu_launch_kernel(kernel, grid, block, shared_bytes, stream, args...)
    // written in the file: the whole use becomes the launch <<<>>> gets (the
    // macro's own form calls the kernel through a lambda, which names no
    // kernel: its fissioned form and block function would go unused).
    bool launch_macro(clang::CUDAKernelCallExpr* e) {
        const clang::SourceLocation at = e->getBeginLoc();
        const clang::CallExpr* cfg = e->getConfig();
        if (!at.isMacroID() || cfg == nullptr || cfg->getNumArgs() < 4 || !names_function(e->getCallee()) ||
            clang::Lexer::getImmediateMacroName(at, sm_, ctx_.getLangOpts()) != "kelcu_launch_kernel")
            return false;
        const clang::CharSourceRange use = sm_.getExpansionRange(at);
        if (use.getBegin().isMacroID() || !sm_.isInMainFile(use.getBegin()) || !done_.insert(use.getBegin().getRawEncoding()).second)
            return true;
        const auto callee = argument_text(e->getCallee());
        const auto name_begin = sm_.getSpellingLoc(e->getCallee()->getBeginLoc());
        if (!callee) return true;
        std::string config;
        for (unsigned i = 0; i < 4; ++i) {
            // the macro's body writes each as (x), converted to the parameter's type
            const clang::Expr* x = cfg->getArg(i)->IgnoreImplicit();
            while (const auto* k = llvm::dyn_cast<clang::CXXConstructExpr>(x)) {
                if (k->getNumArgs() == 0) break;
                x = k->getArg(0)->IgnoreImplicit();
            }
            const auto* p = llvm::dyn_cast<clang::ParenExpr>(x);
            const auto part = p ? argument_text(p->getSubExpr()) : std::nullopt;
            if (!part) return true;
            config += (i ? ", " : "") + *part;
        }
        std::string args;
        for (const clang::Expr* a : e->arguments()) {
            if (llvm::isa<clang::CXXDefaultArgExpr>(a)) break;
            const auto part = null_argument(a) ? std::optional<std::string>("nullptr") : argument_text(a);
            if (!part) return true;
            args += ", " + *part;
        }
        const std::string whole = text(use);
        const auto [flat, breaks] = split_lines(*callee);
        std::string out = "static_cast<void>(" + compiled_launch_head(e, flat, name_begin) + config + ")" +
                          kernel_address(e, flat) + args + "))";
        for (char c : whole)
            if (c == '\n') out += '\n';  // the lines after keep their numbers
        rw_.ReplaceText(use, out);
        return true;
    }

    // 0 or NULL as an argument: the launch copies arguments as their own
    // types, and an int copy would not convert to the pointer parameter.
    bool null_argument(const clang::Expr* a) const {
        const clang::Expr* bare = a->IgnoreParenImpCasts();
        if (bare->getType().isNull() || bare->getType()->isPointerType() || bare->getType()->isNullPtrType() ||
            bare->isTypeDependent() || bare->isValueDependent())
            return false;
        if (!bare->getType()->isIntegerType() ||
            a->isNullPointerConstant(ctx_, clang::Expr::NPC_ValueDependentIsNotNull) == clang::Expr::NPCK_NotNull)
            return false;
        // Only a null constant that the parameter takes as a pointer.
        return a->getType()->isPointerType() || a->getType()->isDependentType();
    }
    void null_arguments(const clang::CUDAKernelCallExpr* e) {
        for (const clang::Expr* a : e->arguments()) {
            if (llvm::isa<clang::CXXDefaultArgExpr>(a)) break;
            if (!null_argument(a)) continue;
            // A literal where the launch is written, or a macro (NULL) used there.
            const auto b = written(a->getBeginLoc()), e2 = written(a->getEndLoc());
            if (b && e2 && *b == *e2) rw_.ReplaceText(clang::CharSourceRange::getTokenRange(*b, *b), "nullptr");
            else if (const auto r = file_range(a->getSourceRange())) rw_.ReplaceText(*r, "nullptr");
        }
    }

    // clock() and clock64() in a kernel or __device__ function.
    void device_clock(const clang::CallExpr* e) {
        const clang::FunctionDecl* f = e->getDirectCallee();
        if (f == nullptr || e->getNumArgs() != 0) return;
        const std::string name = f->getName().str();
        if (name != "clock" && name != "clock64") return;
        if (!f->getDeclContext()->getRedeclContext()->isTranslationUnit() && !f->isInStdNamespace()) return;
        if (const auto r = file_range(e->getCallee()->getSourceRange()))
            rw_.ReplaceText(*r, name == "clock" ? "hostrt_device_clock" : "hostrt_device_clock64");
    }

    // One of several declarators (extern __shared__ T a[], b[]), whose
    // ranges overlap: left for the compiler, as the token converter leaves it.
    std::set<unsigned> declarator_lists_;
    bool in_declarator_list(const clang::VarDecl* d) {
        const unsigned begin = d->getBeginLoc().getRawEncoding();
        const auto after = next_token(d->getEndLoc());
        if (after && after->is(clang::tok::comma)) declarator_lists_.insert(begin);
        return declarator_lists_.count(begin) > 0;
    }

    // extern __shared__ T name[]: in a function a pointer fixed at the
    // declaration (a block runs the whole function); at namespace scope an
    // object that finds the running block's memory at each use.
    void dynamic_shared(const clang::VarDecl* d) {
        if (!d->hasAttr<clang::CUDASharedAttr>() || !d->hasExternalStorage()) return;
        const clang::ArrayType* a = ctx_.getAsArrayType(d->getType());
        if (a == nullptr || !llvm::isa<clang::IncompleteArrayType>(a)) return;
        if (in_declarator_list(d)) return;
        const auto r = file_range(d->getSourceRange());
        if (!r) return;
        clang::PrintingPolicy policy(ctx_.getLangOpts());
        policy.SuppressTagKeyword = true;
        const std::string type = a->getElementType().getAsString(policy), name = d->getName().str();
        // (A block-scope extern's semantic context is the namespace.)
        std::string out = d->getLexicalDeclContext()->isFunctionOrMethod()
                              ? type + "* const " + name + " = ::hostrt::dynamic_shared<" + type + ">()"
                              : "[[maybe_unused]] static constexpr ::hostrt::dynamic_shared_array<" + type + "> " +
                                    name + "{}";
        out += split_lines(text(*r)).second;
        rw_.ReplaceText(*r, out);
    }
};

// The folder of hostrt's headers: where threadIdx is declared.
std::string hostrt_header_dir(clang::ASTContext& ctx) {
    const auto found = ctx.getTranslationUnitDecl()->lookup(&ctx.Idents.get("threadIdx"));
    if (found.empty()) return "";
    const clang::SourceManager& sm = ctx.getSourceManager();
    const llvm::StringRef file = sm.getFilename(sm.getExpansionLoc(found.front()->getLocation()));
    return llvm::sys::path::parent_path(file).str();
}

class consumer : public clang::ASTConsumer {
   public:
    consumer(std::string* out, std::vector<std::string>* notes, const options& opt) : out_(out), notes_(notes), opt_(opt) {}
    void HandleTranslationUnit(clang::ASTContext& ctx) override {
        if (ctx.getDiagnostics().hasErrorOccurred()) return;
        clang::Rewriter rw(ctx.getSourceManager(), ctx.getLangOpts());
        sync_analysis sync(ctx, hostrt_header_dir(ctx));
        rewrite_visitor v(ctx, rw, sync, opt_);
        v.TraverseDecl(ctx.getTranslationUnitDecl());
        v.emit_block_functions();
        *notes_ = v.notes;
        const clang::FileID main = ctx.getSourceManager().getMainFileID();
        if (const clang::RewriteBuffer* b = rw.getRewriteBufferFor(main)) {
            *out_ = std::string(b->begin(), b->end());
        } else {
            *out_ = ctx.getSourceManager().getBufferData(main).str();
        }
    }

   private:
    std::string* out_;
    std::vector<std::string>* notes_;
    options opt_;
};

class action : public clang::ASTFrontendAction {
   public:
    action(std::string* out, std::vector<std::string>* notes, const options& opt) : out_(out), notes_(notes), opt_(opt) {}
    std::unique_ptr<clang::ASTConsumer> CreateASTConsumer(clang::CompilerInstance&, llvm::StringRef) override {
        return std::make_unique<consumer>(out_, notes_, opt_);
    }

   private:
    std::string* out_;
    std::vector<std::string>* notes_;
    options opt_;
};

std::vector<std::string> parse_args(const std::string& path, const options& opt) {
    std::vector<std::string> args = {"hostrt_kc",
                                     "-fsyntax-only",
                                     "-x",
                                     "cuda",
                                     "--cuda-host-only",
                                     "-nocudainc",
                                     "-nocudalib",
                                     "-Wno-unknown-cuda-version",
                                     "-Xclang",
                                     "--hipstdpar",
                                     "-std=" + opt.standard,
                                     "-resource-dir",
                                     HOSTRT_KC_RESOURCE_DIR,
                                     "-w",
                                     "-fno-caret-diagnostics",  // (and no "N errors generated")
                                     // What the host compile of the output defines for a CUDA source.
                                     "-D__CUDACC__",
                                     "-D__CUDACC_VER_MAJOR__=12",
                                     "-D__CUDACC_VER_MINOR__=0"};
    for (const std::string& d : opt.include_dirs) args.push_back("-I" + d);
    if (std::string(HOSTRT_KC_HOST_INCLUDE) != "") args.insert(args.end(), {"-idirafter", HOSTRT_KC_HOST_INCLUDE});
    for (const std::string& d : opt.defines) args.push_back("-D" + d);
    args.insert(args.end(), {"-include", prelude_path, path});
    return args;
}

// The files that `text` (of the file at `path`) includes with #include "x",
// found beside it: their spaced chevrons would stop the parse too.
std::vector<std::string> quoted_includes(const std::string& path, const std::string& text) {
    std::vector<std::string> out;
    const std::string dir = llvm::sys::path::parent_path(path).str();
    std::size_t at = 0;
    while ((at = text.find("#", at)) != std::string::npos) {
        std::size_t k = at + 1;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        at = k;
        if (text.compare(k, 7, "include") != 0) continue;
        k += 7;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
        if (k >= text.size() || text[k] != '"') continue;
        const std::size_t end = text.find('"', k + 1);
        if (end == std::string::npos || text.find('\n', k) < end) continue;
        llvm::SmallString<256> file(dir);
        llvm::sys::path::append(file, text.substr(k + 1, end - k - 1));
        out.push_back(file.str().str());
    }
    return out;
}

// Maps the joined text of every file reached through quoted includes from
// `path` whose chevrons needed joining.
void join_included(const std::string& path, const std::string& text, llvm::vfs::InMemoryFileSystem& memory,
                   std::set<std::string>& seen) {
    for (const std::string& f : quoted_includes(path, text)) {
        if (!seen.insert(f).second) continue;
        auto buf = llvm::MemoryBuffer::getFile(f);
        if (!buf) continue;
        const std::string original = (*buf)->getBuffer().str(), joined = join_chevrons(original);
        if (joined != original) memory.addFile(f, 0, llvm::MemoryBuffer::getMemBufferCopy(joined, f));
        join_included(f, original, memory, seen);
    }
}

// GCC's omp.h names a deallocator in __malloc__(omp_free), which clang
// does not take: the parse reads it without that argument.
void map_host_omp_header(llvm::vfs::InMemoryFileSystem& memory) {
    if (std::string(HOSTRT_KC_HOST_INCLUDE).empty()) return;
    llvm::SmallString<256> file(HOSTRT_KC_HOST_INCLUDE);
    llvm::sys::path::append(file, "omp.h");
    auto buf = llvm::MemoryBuffer::getFile(file);
    if (!buf) return;
    std::string text = (*buf)->getBuffer().str();
    const std::string arg = "__malloc__ (omp_free)";
    for (std::size_t at = text.find(arg); at != std::string::npos; at = text.find(arg, at))
        text.replace(at, arg.size(), "__malloc__");
    memory.addFile(file, 0, llvm::MemoryBuffer::getMemBufferCopy(text, file));
}

}  // namespace

result compile(const std::string& path, const std::string& source, const options& opt) {
    result r;
    const std::string joined = join_chevrons(source);
    auto overlay = llvm::makeIntrusiveRefCnt<llvm::vfs::OverlayFileSystem>(llvm::vfs::getRealFileSystem());
    auto memory = llvm::makeIntrusiveRefCnt<llvm::vfs::InMemoryFileSystem>();
    overlay->pushOverlay(memory);
    memory->addFile(path, 0, llvm::MemoryBuffer::getMemBufferCopy(joined, path));
    std::set<std::string> seen{path};
    join_included(path, source, *memory, seen);
    map_host_omp_header(*memory);
    memory->addFile(prelude_path, 0, llvm::MemoryBuffer::getMemBufferCopy(prelude, prelude_path));
    auto files = llvm::makeIntrusiveRefCnt<clang::FileManager>(clang::FileSystemOptions(), overlay);
    std::string rewritten;
    read_files read;
    clang::tooling::ToolInvocation run(parse_args(path, opt), read.watch(std::make_unique<action>(&rewritten, &r.notes, opt)), files.get());
    first_error diag;
    run.setDiagnosticConsumer(&diag);
    const bool ok = run.run() && diag.getNumErrors() == 0 && diag.message.empty();
    r.read = read.files();
    if (ok) {
        r.compiled = true;
        r.text = hostrt::chevron::convert(rewritten);
    } else {
        r.why = diag.message.empty() ? "the parser did not run" : diag.message;
        r.text = hostrt::chevron::convert(joined);
    }
    return r;
}

}  // namespace hostrt::kc
