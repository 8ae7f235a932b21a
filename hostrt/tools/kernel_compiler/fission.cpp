// Loop fission (fission.hpp): the plan is made on clang's tree of the kernel,
// the text is the kernel's own (with the other rewrites of the file) cut and
// wrapped in thread loops, each piece under a #line of its own.
#include "fission.hpp"

#include <clang/AST/ASTContext.h>
#include <clang/AST/ExprCXX.h>
#include <clang/AST/ParentMapContext.h>
#include <clang/AST/RecursiveASTVisitor.h>
#include <clang/Basic/SourceManager.h>
#include <clang/Lex/Lexer.h>
#include <clang/Rewrite/Core/Rewriter.h>
#include <llvm/ADT/SmallString.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hostrt::kc {

namespace {

// ---- the sync points fission knows ----

enum class sync_kind { barrier, block_value, warp_cut, warp_value };

struct sync_info {
    sync_kind kind;
    const char* helper;  // the function of detail/fission.hpp (warp values) or the block value's form
    int value_arg;       // the operand other lanes read (-1: none)
};

const std::map<std::string, sync_info>& sync_table() {
    static const std::map<std::string, sync_info> t = {
        {"__syncthreads", {sync_kind::barrier, "", -1}},
        {"__syncthreads_count", {sync_kind::block_value, "count", 0}},
        {"__syncthreads_and", {sync_kind::block_value, "and", 0}},
        {"__syncthreads_or", {sync_kind::block_value, "or", 0}},
        {"__syncwarp", {sync_kind::warp_cut, "", -1}},
        {"__shfl_sync", {sync_kind::warp_value, "shfl", 1}},
        {"__shfl_up_sync", {sync_kind::warp_value, "shfl_up", 1}},
        {"__shfl_down_sync", {sync_kind::warp_value, "shfl_down", 1}},
        {"__shfl_xor_sync", {sync_kind::warp_value, "shfl_xor", 1}},
        {"__ballot_sync", {sync_kind::warp_value, "ballot", 1}},
        {"__any_sync", {sync_kind::warp_value, "any", 1}},
        {"__all_sync", {sync_kind::warp_value, "all", 1}},
        {"__reduce_add_sync", {sync_kind::warp_value, "reduce_add", 1}},
        {"__reduce_min_sync", {sync_kind::warp_value, "reduce_min", 1}},
        {"__reduce_max_sync", {sync_kind::warp_value, "reduce_max", 1}},
        {"__reduce_and_sync", {sync_kind::warp_value, "reduce_and", 1}},
        {"__reduce_or_sync", {sync_kind::warp_value, "reduce_or", 1}},
        {"__reduce_xor_sync", {sync_kind::warp_value, "reduce_xor", 1}},
        {"__match_any_sync", {sync_kind::warp_value, "match_any", 1}},
        {"__match_all_sync", {sync_kind::warp_value, "match_all", 1}},
        {"__activemask", {sync_kind::warp_value, "activemask", -1}},
    };
    return t;
}

std::string callee_name(const clang::CallExpr* c) {
    const clang::Expr* callee = c->getCallee()->IgnoreParenImpCasts();
    if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(callee))
        return r->getDecl()->getIdentifier() ? r->getDecl()->getName().str() : "";
    if (const auto* u = llvm::dyn_cast<clang::UnresolvedLookupExpr>(callee)) return u->getName().getAsString();
    return "";
}

// The sync of a cooperative group whose threads are known from its type: a
// thread_block's is __syncthreads(), a tile's of up to a warp __syncwarp().
const sync_info* group_sync_of(const clang::CallExpr* c) {
    static const sync_info block{sync_kind::barrier, "", -1}, warp{sync_kind::warp_cut, "", -1};
    const clang::FunctionDecl* f = c->getDirectCallee();
    if (f == nullptr || f->getNameAsString() != "sync") return nullptr;
    const clang::CXXRecordDecl* group = nullptr;
    if (const auto* m = llvm::dyn_cast<clang::CXXMethodDecl>(f); m && m->getNumParams() == 0) {
        group = m->getParent();
    } else if (f->getNumParams() == 1 && f->getQualifiedNameAsString() == "cooperative_groups::sync") {
        group = f->getParamDecl(0)->getType().getNonReferenceType()->getAsCXXRecordDecl();
    }
    if (group == nullptr) return nullptr;
    const std::string name = group->getQualifiedNameAsString();
    if (name == "cooperative_groups::thread_block") return &block;
    if (name != "cooperative_groups::thread_block_tile") return nullptr;
    const auto* tile = llvm::dyn_cast<clang::ClassTemplateSpecializationDecl>(group);
    if (tile == nullptr || tile->getTemplateArgs().size() == 0 ||
        tile->getTemplateArgs()[0].getKind() != clang::TemplateArgument::Integral)
        return nullptr;
    return tile->getTemplateArgs()[0].getAsIntegral().getZExtValue() <= 32 ? &warp : nullptr;
}

const sync_info* sync_of(const clang::CallExpr* c) {
    if (const sync_info* g = group_sync_of(c)) return g;
    const std::string n = callee_name(c);
    if (n.empty()) return nullptr;
    // Only CUDA's own: a user's function of the same name in a namespace is not one.
    if (const clang::FunctionDecl* f = c->getDirectCallee(); f && !f->getDeclContext()->getRedeclContext()->isTranslationUnit())
        return nullptr;
    const auto it = sync_table().find(n);
    return it == sync_table().end() ? nullptr : &it->second;
}

// A local taken as one value for the block that turns out to be changed
// where only some threads run: the plan is made again with it per thread.
struct per_thread_after_all {
    const clang::VarDecl* var;
};

// A construct fission does not cover: the kernel goes to the fibers.
struct unsupported : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What a statement holds: its sync points and what stops fission.
class scan : public clang::RecursiveASTVisitor<scan> {
   public:
    explicit scan(const reaches_sync& reaches) : reaches_(reaches) {}
    std::vector<const clang::CallExpr*> syncs;
    std::vector<const clang::CallExpr*> inlined;  // calls of __device__ functions that reach sync points
    std::string blocker;  // why fission cannot cut through this statement

    // A __device__ function defined here whose body fission can take in.
    static bool inlinable(const clang::FunctionDecl* f) {
        const clang::FunctionDecl* def = nullptr;
        if (!f->hasBody(def) || def == nullptr || def->isVariadic() || llvm::isa<clang::CXXMethodDecl>(def)) return false;
        if (!def->hasAttr<clang::CUDADeviceAttr>() || def->hasAttr<clang::CUDAGlobalAttr>()) return false;
        for (const clang::ParmVarDecl* p : def->parameters())
            if (p->getType()->isReferenceType() && !p->getType().getNonReferenceType().isConstQualified()) return false;
        return true;
    }

    bool VisitCallExpr(clang::CallExpr* c) {
        if (sync_of(c) != nullptr) {
            if (lambda_depth_ > 0) blocker = "a sync point inside a lambda";
            syncs.push_back(c);
        } else if (const clang::FunctionDecl* f = c->getDirectCallee()) {
            if (reaches_(f)) {
                if (lambda_depth_ == 0 && inlinable(f)) inlined.push_back(c);
                else blocker = "a call to " + f->getNameAsString() + ", which may reach a sync point";
            }
        } else {
            const clang::Expr* callee = c->getCallee()->IgnoreParenImpCasts();
            if (const auto* o = llvm::dyn_cast<clang::OverloadExpr>(callee)) {
                // a call in a template: any of the functions it may name
                for (const clang::NamedDecl* d : o->decls()) {
                    const clang::NamedDecl* u = d->getUnderlyingDecl();
                    const clang::FunctionDecl* f = llvm::isa<clang::FunctionTemplateDecl>(u)
                                                       ? llvm::cast<clang::FunctionTemplateDecl>(u)->getTemplatedDecl()
                                                       : llvm::dyn_cast<clang::FunctionDecl>(u);
                    if (f != nullptr && reaches_(f))
                        blocker = "a call to " + f->getNameAsString() + ", which may reach a sync point";
                }
            } else if (const auto* m = llvm::dyn_cast<clang::CXXDependentScopeMemberExpr>(callee)) {
                static const std::set<std::string> group_calls = {"sync", "shfl", "shfl_down", "shfl_up", "shfl_xor",
                                                                  "ballot", "any", "all", "match_any", "match_all"};
                if (group_calls.count(m->getMember().getAsString()))
                    blocker = "a group's " + m->getMember().getAsString() + "()";
            } else if (!llvm::isa<clang::CXXPseudoDestructorExpr>(callee) && reaches_(nullptr)) {
                blocker = "a call through a pointer, which may reach a sync point";
            }
        }
        return true;
    }
    bool VisitCXXConstructExpr(clang::CXXConstructExpr* e) {
        if (reaches_(e->getConstructor())) blocker = "a constructor that reaches a sync point";
        return true;
    }
    bool TraverseLambdaExpr(clang::LambdaExpr* l) {
        ++lambda_depth_;
        const bool ok = clang::RecursiveASTVisitor<scan>::TraverseLambdaExpr(l);
        --lambda_depth_;
        return ok;
    }
    bool VisitGotoStmt(clang::GotoStmt*) { return note_goto(); }
    bool VisitIndirectGotoStmt(clang::IndirectGotoStmt*) { return note_goto(); }
    bool VisitLabelStmt(clang::LabelStmt*) { return note_goto(); }
    bool VisitCXXTryStmt(clang::CXXTryStmt*) {
        has_try = true;
        return true;
    }
    bool has_goto = false, has_try = false;

   private:
    bool note_goto() {
        has_goto = true;
        return true;
    }
    const reaches_sync& reaches_;
    int lambda_depth_ = 0;
};

// ---- the plan's text pieces ----

// An item of a region: a statement of the kernel (with its own replacements),
// or text the plan adds (operands deposited before a sync point).
struct edit {
    clang::CharSourceRange range;
    std::string text;
};
struct item {
    const clang::Stmt* stmt = nullptr;
    std::vector<edit> edits;              // replacements inside stmt
    std::string text;                     // or: added text
    std::vector<const clang::Expr*> uses; // what the added text reads
    bool raw = false;                     // its returns and breaks stay as written
    std::vector<const clang::VarDecl*> declares;  // what the added text declares
};

// A loop that holds cuts, as the regions in it see it.
struct loop_frame {
    const clang::Stmt* loop;
    std::string exit_flag, skip_flag;  // empty for a uniform loop
    std::string cont_label;            // a merged loop's: continue goes to its increment
    bool is_switch = false;            // a uniform switch: only break leaves it
    std::size_t entry_flags = 0;       // a uniform one's: the flags_ of the threads in it
};

class writer {
   public:
    writer(clang::ASTContext& ctx, clang::Rewriter& rw, const clang::FunctionDecl* def, const reaches_sync& reaches,
           const std::set<const clang::VarDecl*>& per_thread)
        : ctx_(ctx), sm_(ctx.getSourceManager()), rw_(rw), def_(def), reaches_(reaches), per_thread_(per_thread) {}

    // The body of the fissioned function; throws unsupported.
    std::string body();
    bool interleaves() const { return interleaved_ > 0; }
    bool has_cuts() const { return cuts_ > 0; }

   private:
    clang::ASTContext& ctx_;
    clang::SourceManager& sm_;
    clang::Rewriter& rw_;
    const clang::FunctionDecl* def_;
    const reaches_sync& reaches_;
    const std::set<const clang::VarDecl*>& per_thread_;  // not block values, whatever they look like
    // Locals whose every change is a whole statement of their own (x = e;
    // ++x;): one variable for the block if each change is reached by every
    // thread and computes one value for all.
    std::map<const clang::VarDecl*, std::vector<const clang::Stmt*>> block_values_;  // with their changes
    std::set<const clang::Stmt*> block_updates_done_;  // changes run outside the thread loops
    void find_block_values();
    const clang::VarDecl* block_value_update(const clang::Stmt* s) const;

    unsigned next_slot_ = 1;  // slot 0: the exited threads' flags
    unsigned next_label_ = 0;
    int cuts_ = 0, interleaved_ = 0;
    bool has_done_ = false;

    std::map<const clang::VarDecl*, std::vector<const clang::DeclRefExpr*>> refs_;
    std::set<const clang::ValueDecl*> written_;
    std::set<const clang::VarDecl*> uniform_;           // one value for the block
    std::map<const clang::VarDecl*, std::string> slot_; // kept per thread: its slot's name
    // Locals computed from the thread's and block's indices alone, never
    // changed: declared again where used instead of kept, so each region's
    // compiler sees them as functions of its loop's index. In declaration
    // order, each with the locals of the kind its value reads.
    struct recomputed {
        const clang::VarDecl* var;
        std::string decl;
        std::vector<const clang::VarDecl*> reads;
    };
    std::vector<recomputed> recomputed_;
    std::map<std::string, int> local_names_;  // how many variables of the kernel bear each name
    bool thread_values_ = false;              // uniform() accepts threadIdx and recomputed locals
    std::vector<const clang::VarDecl*>* thread_reads_ = nullptr;
    std::vector<std::string> flags_;                     // threads excluded: any flag set
    // Inside a branch on the thread: the labels of the [x0, x1) of threadIdx.x
    // that holds every thread that took it (in 1-d blocks; all of x else).
    std::vector<std::string> ranges_;
    std::string branch_flags(const std::string& test, const clang::Expr* cond);
    bool is_thread_x(const clang::Expr* e) const;
    std::string prefix_test(const std::vector<item>& run);
    std::vector<loop_frame> loops_;

    std::string out_;

    // ---- analysis ----
    void collect_refs();
    void collect_refs_in(const clang::Stmt* body);
    bool is_written(const clang::DeclRefExpr* r);
    bool uniform(const clang::Expr* e, bool reads);
    bool uniform_stmt(const clang::Stmt* s, bool reads);
    const recomputed* recomputed_of(const clang::VarDecl* v) const {
        for (const recomputed& r : recomputed_)
            if (r.var == v) return &r;
        return nullptr;
    }
    void consider_recomputing(const clang::VarDecl* v);
    // A value of the thread's and block's indices alone (no memory read);
    // `reads`: the recomputed locals it reads.
    bool thread_value(const clang::Expr* e, std::vector<const clang::VarDecl*>& reads) {
        thread_values_ = true;
        thread_reads_ = &reads;
        const bool pure = uniform(e, false);
        thread_values_ = false;
        thread_reads_ = nullptr;
        return pure;
    }
    std::string recomputed_bindings(const std::set<const clang::VarDecl*>& used,
                                    const std::vector<const clang::VarDecl*>& declared) const;
    scan scanned(const clang::Stmt* s) const {
        scan sc(reaches_);
        sc.TraverseStmt(const_cast<clang::Stmt*>(s));
        return sc;
    }
    bool has_sync(const clang::Stmt* s) const {
        if (s == nullptr) return false;
        const scan sc = scanned(s);
        return !sc.syncs.empty() || !sc.inlined.empty();
    }
    // ---- __device__ functions that reach sync points, taken into the kernel ----
    struct function_frame {
        std::string result;  // the slot of its value, if any
        std::string left;    // the flag of threads that returned
    };
    std::vector<function_frame> funcs_;
    std::map<const clang::ValueDecl*, std::string> rename_;  // const reference parameters: the argument
    std::set<const clang::FunctionDecl*> inlined_bodies_;
    std::vector<const clang::FunctionDecl*> inlined_stack_;
    bool inline_call(const clang::Stmt* s, std::vector<item>& run);

    // ---- text ----
    std::string text(clang::SourceLocation b, clang::SourceLocation e) const;  // [b, e) rewritten
    clang::CharSourceRange range_of(const clang::Stmt* s) const;
    struct label_uses {
        bool ret = false, brk = false, cnt = false, fret = false, next = false;
    };
    std::string stmt_text(const item& it, const std::string& id, label_uses& uses);
    std::string line_of(const clang::Stmt* s) const;
    std::string type_of(clang::QualType t) const;

    // ---- emission ----
    void emit_list(const std::vector<const clang::Stmt*>& stmts);
    void flush(std::vector<item>& run);
    void region(const std::vector<item>& run, const std::vector<std::string>& flags, const std::string& head,
                const std::string& tail, bool check_flags = true, const std::string& first = "");
    void emit_control(const clang::Stmt* s);
    void emit_if(const clang::IfStmt* s);
    void emit_loop(const clang::Stmt* s);
    void emit_predicated_loop(const clang::Stmt* s, const clang::Stmt* init, const clang::Expr* cond,
                              const clang::Expr* inc, const clang::Stmt* body, bool is_do, bool merged);
    clang::CharSourceRange range_of_expr(const clang::Expr* e) const;
    std::optional<std::string> written_text(const clang::Expr* e) const;
    bool predicated() const;
    void check_barrier(const clang::Stmt* s);
    const loop_frame* continue_target() const {
        for (auto it = loops_.rbegin(); it != loops_.rend(); ++it)
            if (!it->is_switch) return &*it;
        return nullptr;
    }
    void emit_switch(const clang::SwitchStmt* s);
    bool calls_out(const clang::Stmt* s) const;
    bool value_sync(const clang::Stmt* s, std::vector<item>& run);
    bool uniform_exit(const clang::Stmt* s) const;
    bool hoistable(const clang::Stmt* s);
    bool grid_stride(const clang::Stmt* s);
    bool affine_stride_loop(const clang::ForStmt* f);
    std::string flag_test(const std::vector<std::string>& flags, const std::string& index) const;
    std::string slot(const std::string& type) {
        const unsigned k = next_slot_++;
        if (k >= 64) throw unsupported("more than 64 values kept across sync points");
        const std::string name = "hostrt_kc_s" + std::to_string(k);
        out_ += "auto* const " + name + " = hostrt_kc_f.slot<" + type + ">(" + std::to_string(k) + "); ";
        return name;
    }
    std::string label() { return std::to_string(next_label_++); }
    static std::vector<const clang::Stmt*> children_of(const clang::Stmt* s) {
        if (const auto* c = llvm::dyn_cast_or_null<clang::CompoundStmt>(s)) return {c->body_begin(), c->body_end()};
        if (s == nullptr) return {};
        return {s};
    }
};

// ---- analysis ----

// The uses of variables in a statement, and the variables it declares.
class ref_collector : public clang::RecursiveASTVisitor<ref_collector> {
   public:
    std::vector<const clang::DeclRefExpr*> refs;
    std::vector<const clang::VarDecl*> vars;
    bool VisitDeclRefExpr(clang::DeclRefExpr* r) {
        refs.push_back(r);
        return true;
    }
    bool VisitVarDecl(clang::VarDecl* v) {
        vars.push_back(v);
        return true;
    }
};

std::vector<const clang::DeclRefExpr*> refs_in(const clang::Stmt* s) {
    ref_collector c;
    c.TraverseStmt(const_cast<clang::Stmt*>(s));
    return c.refs;
}

void writer::collect_refs() { collect_refs_in(def_->getBody()); }

void writer::collect_refs_in(const clang::Stmt* body) {
    ref_collector c;
    c.TraverseStmt(const_cast<clang::Stmt*>(body));
    for (const clang::VarDecl* v : c.vars) ++local_names_[v->getName().str()];
    for (const clang::DeclRefExpr* r : c.refs) {
        if (const auto* v = llvm::dyn_cast<clang::VarDecl>(r->getDecl())) {
            refs_[v].push_back(r);
            if (is_written(r)) written_.insert(v);
        }
    }
}

// A use that may change the variable (or lets something else change it);
// anything not known to be a plain read counts as a write.
bool writer::is_written(const clang::DeclRefExpr* r) {
    const clang::Stmt* cur = r;
    for (;;) {
        const auto parents = ctx_.getParents(*cur);
        if (parents.empty()) return true;
        if (const auto* v = parents[0].get<clang::VarDecl>())
            return v->getType()->isReferenceType() && !v->getType().getNonReferenceType().isConstQualified();
        const clang::Stmt* p = parents[0].get<clang::Stmt>();
        if (p == nullptr) return true;
        if (llvm::isa<clang::ParenExpr>(p) || llvm::isa<clang::ConditionalOperator>(p)) {
            cur = p;
            continue;
        }
        if (const auto* c = llvm::dyn_cast<clang::ImplicitCastExpr>(p)) {
            switch (c->getCastKind()) {
                case clang::CK_LValueToRValue: return false;
                case clang::CK_NoOp: cur = p; continue;
                case clang::CK_ArrayToPointerDecay: {
                    // a[i]: what happens to the element; the array passed on: a write
                    const auto up = ctx_.getParents(*c);
                    const auto* sub = up.empty() ? nullptr : up[0].get<clang::ArraySubscriptExpr>();
                    if (sub == nullptr || sub->getBase()->IgnoreParens() != c) return true;
                    cur = sub;
                    continue;
                }
                default: return false;  // a conversion of the value
            }
        }
        if (const auto* sub = llvm::dyn_cast<clang::ArraySubscriptExpr>(p)) {
            if (sub->getIdx() == cur) return false;
            cur = p;  // a pointer or array object of class type used as the base
            continue;
        }
        if (const auto* m = llvm::dyn_cast<clang::MemberExpr>(p)) {
            if (m->isArrow()) return false;
            cur = p;
            continue;
        }
        if (const auto* u = llvm::dyn_cast<clang::UnaryOperator>(p))
            return u->isIncrementDecrementOp() || u->getOpcode() == clang::UO_AddrOf;
        if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(p)) return b->isAssignmentOp() && b->getLHS() == cur;
        if (const auto* call = llvm::dyn_cast<clang::CXXMemberCallExpr>(p)) {
            const clang::CXXMethodDecl* m = call->getMethodDecl();
            if (call->getImplicitObjectArgument() == cur) return m == nullptr || !m->isConst();
        }
        if (const auto* call = llvm::dyn_cast<clang::CallExpr>(p)) {
            const clang::FunctionDecl* f = call->getDirectCallee();
            for (unsigned i = 0; i < call->getNumArgs(); ++i)
                if (call->getArg(i) == cur) {
                    if (f == nullptr || i >= f->getNumParams()) return true;
                    const clang::QualType t = f->getParamDecl(i)->getType();
                    return t->isReferenceType() && !t.getNonReferenceType().isConstQualified();
                }
            return true;
        }
        if (const auto* k = llvm::dyn_cast<clang::CXXConstructExpr>(p)) {
            const clang::CXXConstructorDecl* c = k->getConstructor();
            for (unsigned i = 0; i < k->getNumArgs(); ++i)
                if (k->getArg(i) == cur && c != nullptr && i < c->getNumParams()) {
                    const clang::QualType t = c->getParamDecl(i)->getType();
                    return t->isReferenceType() && !t.getNonReferenceType().isConstQualified();
                }
            return true;
        }
        if (llvm::isa<clang::InitListExpr>(p) || llvm::isa<clang::ReturnStmt>(p)) return false;
        return true;
    }
}

bool is_min_max(const std::string& n) {
    static const std::set<std::string> pure = {"min", "max", "umin", "umax", "llmin", "llmax", "ullmin", "ullmax",
                                               "fminf", "fmaxf", "fmin", "fmax", "abs", "labs", "llabs"};
    return pure.count(n) > 0;
}

// The same value in every thread of the block. `reads`: memory may be read
// (the expression stays where it is, evaluated once); without, it must be
// computable anywhere before (a declaration moved out of a region).
bool writer::uniform(const clang::Expr* e, bool reads) {
    if (e == nullptr) return true;
    e = e->IgnoreParens();
    if (llvm::isa<clang::IntegerLiteral, clang::FloatingLiteral, clang::CharacterLiteral, clang::CXXBoolLiteralExpr,
                  clang::CXXNullPtrLiteralExpr, clang::StringLiteral, clang::UnaryExprOrTypeTraitExpr,
                  clang::SizeOfPackExpr, clang::DependentScopeDeclRefExpr, clang::CXXScalarValueInitExpr,
                  clang::ImplicitValueInitExpr>(e))
        return true;
    if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(e)) {
        const clang::ValueDecl* d = r->getDecl();
        if (llvm::isa<clang::EnumConstantDecl, clang::NonTypeTemplateParmDecl, clang::FunctionDecl>(d)) return true;
        const auto* v = llvm::dyn_cast<clang::VarDecl>(d);
        if (v == nullptr) return false;
        if (uniform_.count(v)) return true;
        const std::string name = v->getName().str();
        if (thread_values_) {
            // Declared again elsewhere: the name must mean this variable there too.
            const bool body_local = v->hasLocalStorage() && !llvm::isa<clang::ParmVarDecl>(v);
            if (local_names_[name] != (body_local ? 1 : 0) && name != "threadIdx") return false;
            if (llvm::isa<clang::ParmVarDecl>(v) && v->getDeclContext() != def_) return false;
            if (recomputed_of(v) != nullptr) {
                thread_reads_->push_back(v);
                return true;
            }
            if (name == "threadIdx" && !v->hasLocalStorage()) return true;
        }
        if (llvm::isa<clang::ParmVarDecl>(v)) return written_.count(v) == 0;
        if (v->hasLocalStorage()) return false;
        if (name == "threadIdx") return false;
        if (name == "blockIdx" || name == "blockDim" || name == "gridDim") return true;
        return reads || v->isConstexpr() || (v->getType().isConstQualified() && v->hasInit());
    }
    if (const auto* c = llvm::dyn_cast<clang::CastExpr>(e)) return uniform(c->getSubExpr(), reads);
    if (const auto* m = llvm::dyn_cast<clang::MemberExpr>(e))
        return (!m->isArrow() || reads) && uniform(m->getBase(), reads);
    if (const auto* a = llvm::dyn_cast<clang::ArraySubscriptExpr>(e))
        return reads && uniform(a->getBase(), reads) && uniform(a->getIdx(), reads);
    if (const auto* u = llvm::dyn_cast<clang::UnaryOperator>(e)) {
        if (u->isIncrementDecrementOp()) return false;
        if (u->getOpcode() == clang::UO_Deref && !reads) return false;
        return uniform(u->getSubExpr(), reads);
    }
    if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(e))
        return !b->isAssignmentOp() && b->getOpcode() != clang::BO_Comma && uniform(b->getLHS(), reads) &&
               uniform(b->getRHS(), reads);
    if (const auto* c = llvm::dyn_cast<clang::ConditionalOperator>(e))
        return uniform(c->getCond(), reads) && uniform(c->getTrueExpr(), reads) && uniform(c->getFalseExpr(), reads);
    if (const auto* c = llvm::dyn_cast<clang::CallExpr>(e)) {
        const clang::FunctionDecl* f = c->getDirectCallee();
        if (f == nullptr || !(f->isConstexpr() || is_min_max(f->getNameAsString()))) return false;
        for (const clang::Expr* a : c->arguments())
            if (!uniform(a, reads)) return false;
        return true;
    }
    if (const auto* k = llvm::dyn_cast<clang::CXXConstructExpr>(e)) {
        for (const clang::Expr* a : k->arguments())
            if (!uniform(a, reads)) return false;
        return true;
    }
    if (const auto* l = llvm::dyn_cast<clang::InitListExpr>(e)) {
        for (const clang::Expr* a : l->inits())
            if (!uniform(a, reads)) return false;
        return true;
    }
    if (const auto* d = llvm::dyn_cast<clang::CXXDefaultArgExpr>(e)) return uniform(d->getExpr(), reads);
    if (const auto* w = llvm::dyn_cast<clang::ExprWithCleanups>(e)) return uniform(w->getSubExpr(), reads);
    if (const auto* m = llvm::dyn_cast<clang::MaterializeTemporaryExpr>(e)) return uniform(m->getSubExpr(), reads);
    return false;
}

bool writer::uniform_stmt(const clang::Stmt* s, bool reads) {
    if (s == nullptr) return true;
    if (const auto* e = llvm::dyn_cast<clang::Expr>(s)) return uniform(e, reads);
    if (const auto* d = llvm::dyn_cast<clang::DeclStmt>(s)) {
        for (const clang::Decl* x : d->decls()) {
            const auto* v = llvm::dyn_cast<clang::VarDecl>(x);
            if (v == nullptr || v->getType()->isReferenceType() || !uniform(v->getInit(), reads)) return false;
        }
        return true;
    }
    return false;
}

// ---- text ----

std::string writer::text(clang::SourceLocation b, clang::SourceLocation e) const {
    return rw_.getRewrittenText(clang::CharSourceRange::getCharRange(b, e));
}

clang::CharSourceRange writer::range_of(const clang::Stmt* s) const {
    clang::CharSourceRange r = clang::Lexer::makeFileCharRange(clang::CharSourceRange::getTokenRange(s->getSourceRange()),
                                                               sm_, ctx_.getLangOpts());
    if (r.isInvalid() || !sm_.isInMainFile(r.getBegin())) throw unsupported("a statement that a macro writes in part");
    if (!llvm::isa<clang::CompoundStmt>(s) && !llvm::isa<clang::DeclStmt>(s)) {
        // the statement's own semicolon, after its last token (or macro use)
        const llvm::StringRef rest = sm_.getCharacterData(r.getEnd());
        std::size_t k = 0;
        while (k < rest.size() && (rest[k] == ' ' || rest[k] == '\t' || rest[k] == '\n' || rest[k] == '\r')) ++k;
        if (k < rest.size() && rest[k] == ';') r.setEnd(r.getEnd().getLocWithOffset(int(k) + 1));
    }
    return r;
}

// Text inside a C string literal.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

std::string writer::line_of(const clang::Stmt* s) const {
    const clang::PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(s->getBeginLoc()));
    if (p.isInvalid()) return "\n";
    return "\n#line " + std::to_string(p.getLine()) + " \"" + escaped(p.getFilename()) + "\"\n";
}

std::string writer::type_of(clang::QualType t) const {
    clang::PrintingPolicy policy(ctx_.getLangOpts());
    policy.SuppressUnwrittenScope = true;
    policy.FullyQualifiedName = true;
    const std::string s = t.getNonReferenceType().getUnqualifiedType().getAsString(policy);
    for (const char* bad : {"lambda", "(unnamed", "(anonymous", "auto", "<dependent", "type-parameter"})
        if (s.find(bad) != std::string::npos) throw unsupported("a value of type " + s + " kept across a sync point");
    if (!t->isDependentType() && !t.isTriviallyCopyableType(ctx_))
        throw unsupported("a value of type " + s + ", which is not trivially copyable, kept across a sync point");
    const clang::Type* base = t->getPointeeOrArrayElementType();
    const clang::Decl* d = nullptr;
    if (const auto* tt = base->getAs<clang::TypedefType>()) d = tt->getDecl();
    else if (const auto* tag = base->getAsTagDecl()) d = tag;
    if (d != nullptr && d->getDeclContext()->isFunctionOrMethod())
        throw unsupported("a value of a type declared in the kernel kept across a sync point");
    return "::std::remove_cv_t<" + s + ">";
}

// The returns, breaks and continues of a region's statement that leave it.
class exits : public clang::RecursiveASTVisitor<exits> {
   public:
    std::vector<const clang::Stmt*> found;
    bool TraverseLambdaExpr(clang::LambdaExpr*) { return true; }
    bool TraverseForStmt(clang::ForStmt* s) { return nested(s, true); }
    bool TraverseWhileStmt(clang::WhileStmt* s) { return nested(s, true); }
    bool TraverseDoStmt(clang::DoStmt* s) { return nested(s, true); }
    bool TraverseCXXForRangeStmt(clang::CXXForRangeStmt* s) { return nested(s, true); }
    bool TraverseSwitchStmt(clang::SwitchStmt* s) { return nested(s, false); }
    bool VisitReturnStmt(clang::ReturnStmt* s) {
        found.push_back(s);
        return true;
    }
    bool VisitBreakStmt(clang::BreakStmt* s) {
        if (loops_ == 0 && switches_ == 0) found.push_back(s);
        return true;
    }
    bool VisitContinueStmt(clang::ContinueStmt* s) {
        if (loops_ == 0) found.push_back(s);
        return true;
    }

   private:
    template <typename S>
    bool nested(S* s, bool loop) {
        (loop ? loops_ : switches_)++;
        const bool ok = clang::RecursiveASTVisitor<exits>::TraverseStmt(s->getBody());
        (loop ? loops_ : switches_)--;
        // the loop's own parts (its condition, init) are not inside it
        for (clang::Stmt* c : s->children())
            if (c != s->getBody() && c != nullptr) clang::RecursiveASTVisitor<exits>::TraverseStmt(c);
        return ok;
    }
    int loops_ = 0, switches_ = 0;
};

std::vector<const clang::Stmt*> exits_of(const clang::Stmt* s) {
    exits x;
    x.TraverseStmt(const_cast<clang::Stmt*>(s));
    return x.found;
}

const std::set<std::string>& atomic_names() {
    static const std::set<std::string> names = {"atomicAdd", "atomicSub", "atomicExch", "atomicMin",
                                                "atomicMax", "atomicAnd", "atomicOr",   "atomicXor",
                                                "atomicInc", "atomicDec", "atomicCAS"};
    return names;
}

// The variable a pointer expression points into, if it is written as one
// (&a[i], a + i, a, &s.f).
const clang::VarDecl* pointee_variable(const clang::Expr* e) {
    for (;;) {
        e = e->IgnoreParenImpCasts();
        if (const auto* u = llvm::dyn_cast<clang::UnaryOperator>(e); u && u->getOpcode() == clang::UO_AddrOf) {
            e = u->getSubExpr();
        } else if (const auto* a = llvm::dyn_cast<clang::ArraySubscriptExpr>(e)) {
            e = a->getBase();
        } else if (const auto* m = llvm::dyn_cast<clang::MemberExpr>(e); m && !m->isArrow()) {
            e = m->getBase();
        } else if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(e); b && b->isAdditiveOp()) {
            e = b->getLHS()->getType()->isPointerType() ? b->getLHS() : b->getRHS();
        } else if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(e)) {
            return llvm::dyn_cast<clang::VarDecl>(r->getDecl());
        } else {
            return nullptr;
        }
    }
}

// Calls of CUDA's atomics on __shared__ memory in a statement.
class atomic_calls : public clang::RecursiveASTVisitor<atomic_calls> {
   public:
    std::vector<const clang::CallExpr*> shared;
    bool VisitCallExpr(clang::CallExpr* c) {
        const clang::FunctionDecl* f = c->getDirectCallee();
        if (f == nullptr || f->getIdentifier() == nullptr || !atomic_names().count(f->getName().str()) ||
            !f->getDeclContext()->getRedeclContext()->isTranslationUnit() || c->getNumArgs() == 0)
            return true;
        const clang::VarDecl* v = pointee_variable(c->getArg(0));
        if (v != nullptr && v->hasAttr<clang::CUDASharedAttr>()) shared.push_back(c);
        return true;
    }
};

atomic_calls atomics_in(const clang::Stmt* s) {
    atomic_calls a;
    a.TraverseStmt(const_cast<clang::Stmt*>(s));
    return a;
}

std::string writer::stmt_text(const item& it, const std::string& id, label_uses& uses) {
    if (it.stmt == nullptr) return it.text;
    const clang::CharSourceRange whole = range_of(it.stmt);
    std::vector<edit> edits = it.edits;
    for (const clang::Stmt* x : it.raw ? std::vector<const clang::Stmt*>() : exits_of(it.stmt)) {
        const clang::CharSourceRange r = clang::Lexer::makeFileCharRange(
            clang::CharSourceRange::getTokenRange(x->getSourceRange()), sm_, ctx_.getLangOpts());
        if (r.isInvalid()) throw unsupported("a return, break or continue that a macro writes");
        if (const auto* ret = llvm::dyn_cast<clang::ReturnStmt>(x)) {
            const clang::Expr* v = ret->getRetValue();
            const std::string value = v ? text(range_of_expr(v).getBegin(), range_of_expr(v).getEnd()) : "";
            if (!funcs_.empty()) {  // leaves the inlined function, with its value
                uses.fret = true;
                const function_frame& f = funcs_.back();
                std::string go = "goto hostrt_kc_fret" + id;
                if (v != nullptr)
                    go = "if ((" + (f.result.empty() ? "(void)(" + value + ")" : f.result + "[hostrt_kc_t] = (" + value + ")") +
                         ", true)) " + go;
                edits.push_back({r, go});
                continue;
            }
            uses.ret = true;
            std::string go = "goto hostrt_kc_ret" + id;
            if (v != nullptr) go = "if (((void)(" + value + "), true)) " + go;
            edits.push_back({r, go});
            continue;
        }
        const bool is_break = llvm::isa<clang::BreakStmt>(x);
        const loop_frame* target = is_break ? (loops_.empty() ? nullptr : &loops_.back()) : continue_target();
        if (target == nullptr) throw unsupported("a break or continue outside any loop");
        const loop_frame& l = *target;
        if (l.exit_flag.empty()) throw unsupported("a break or continue across a sync point in a uniform loop or switch");
        if (is_break) {
            uses.brk = true;
            edits.push_back({r, "goto hostrt_kc_brk" + id});
        } else if (!l.cont_label.empty()) {
            uses.next = true;
            edits.push_back({r, "goto " + l.cont_label});
        } else {
            uses.cnt = true;
            edits.push_back({r, "goto hostrt_kc_cnt" + id});
        }
    }
    for (const clang::CallExpr* c : atomics_in(it.stmt).shared) {
        const clang::CharSourceRange r = clang::Lexer::makeFileCharRange(
            clang::CharSourceRange::getTokenRange(c->getCallee()->getSourceRange()), sm_, ctx_.getLangOpts());
        if (r.isValid())
            edits.push_back({r, "::hostrt::detail::fission::shared_" + c->getDirectCallee()->getName().str()});
    }
    for (const clang::DeclRefExpr* d : refs_in(it.stmt))
        if (const auto found = rename_.find(d->getDecl()); found != rename_.end()) {
            const clang::CharSourceRange r = clang::Lexer::makeFileCharRange(
                clang::CharSourceRange::getTokenRange(d->getSourceRange()), sm_, ctx_.getLangOpts());
            if (r.isInvalid()) throw unsupported("a parameter that a macro uses");
            edits.push_back({r, found->second});
        }
    std::sort(edits.begin(), edits.end(), [&](const edit& a, const edit& b) {
        return sm_.isBeforeInTranslationUnit(a.range.getBegin(), b.range.getBegin());
    });
    std::string out;
    clang::SourceLocation at = whole.getBegin();
    for (const edit& e : edits) {
        if (sm_.isBeforeInTranslationUnit(e.range.getBegin(), at)) throw unsupported("overlapping rewrites");
        out += text(at, e.range.getBegin()) + e.text;
        at = e.range.getEnd();
    }
    out += text(at, whole.getEnd());
    return line_of(it.stmt) + out;
}

std::string writer::flag_test(const std::vector<std::string>& flags, const std::string& index) const {
    std::string out;
    for (const std::string& f : flags) out += (out.empty() ? "" : " | ") + f + "[" + index + "]";
    return out.empty() ? "false" : out;
}

// A barrier under control that depends on the thread: whether all the
// block's live threads reached it, checked (cheaply: two counts) at run time.
void writer::check_barrier(const clang::Stmt* s) {
    const auto* c = llvm::dyn_cast<clang::CallExpr>(llvm::cast<clang::Expr>(s)->IgnoreParenCasts());
    if (c == nullptr || sync_of(c)->kind != sync_kind::barrier) return;
    const clang::PresumedLoc p = sm_.getPresumedLoc(sm_.getExpansionLoc(s->getBeginLoc()));
    const std::string where =
        escaped(std::string(p.isValid() ? p.getFilename() : "") + ":" + std::to_string(p.isValid() ? p.getLine() : 0));
    std::vector<std::string> alive;
    for (const std::string& f : flags_)
        if (f == "hostrt_kc_done") alive.push_back(f);
    const std::string id = label();
    out_ += "{ static ::std::atomic<bool> hostrt_kc_said" + id + "{false}; ::hostrt::detail::fission_check_barrier("
            "[&](unsigned hostrt_kc_u) { return !(" + flag_test(flags_, "hostrt_kc_u") + "); }, "
            "[&](unsigned hostrt_kc_u) { (void)hostrt_kc_u; return !(" + flag_test(alive, "hostrt_kc_u") + "); }, "
            "hostrt_kc_n, \"" + where + "\", hostrt_kc_said" + id + "); } ";
}

bool writer::predicated() const {
    for (const std::string& f : flags_)
        if (f != "hostrt_kc_done") return true;
    return false;
}

// Whether a statement calls a function that may read threadIdx or report:
// any but the pure ones of hostrt's headers (atomics, math, intrinsics,
// vector operators, the fission helpers) and the C++ library's.
class outside_calls : public clang::RecursiveASTVisitor<outside_calls> {
   public:
    explicit outside_calls(const clang::SourceManager& sm) : sm_(sm) {}
    bool found = false;
    bool VisitCallExpr(clang::CallExpr* c) {
        const clang::FunctionDecl* f = c->getDirectCallee();
        // a sync point's call is replaced by fission's own, which reads no threadIdx
        found = found || f == nullptr || (sync_of(c) == nullptr && !pure(f));
        return !found;
    }
    bool VisitCXXConstructExpr(clang::CXXConstructExpr* e) {
        const clang::CXXConstructorDecl* k = e->getConstructor();
        found = found || (k != nullptr && !k->isTrivial() && !pure(k));
        return !found;
    }

   private:
    bool pure(const clang::FunctionDecl* f) const {
        if (f->isInStdNamespace() || f->isConstexpr()) return true;
        const std::string name = f->getNameAsString();
        if (name.rfind("__assert", 0) == 0) return false;
        const llvm::StringRef file = sm_.getFilename(sm_.getExpansionLoc(f->getLocation()));
        for (const char* h : {"/hostrt/atomics.hpp", "/hostrt/math_api.hpp", "/hostrt/intrinsics.hpp",
                              "/hostrt/vector_types.hpp", "/hostrt/detail/fission.hpp", "/hostrt/detail/warp_rules.hpp",
                              "/hostrt/types.hpp"})
            if (file.ends_with(h)) return true;
        return sm_.isInSystemHeader(sm_.getExpansionLoc(f->getLocation())) && name.rfind("printf", 0) != 0;
    }
    const clang::SourceManager& sm_;
};

bool writer::calls_out(const clang::Stmt* s) const {
    outside_calls v(sm_);
    v.TraverseStmt(const_cast<clang::Stmt*>(s));
    return v.found;
}

void writer::region(const std::vector<item>& run, const std::vector<std::string>& flags, const std::string& head,
                    const std::string& tail, bool check_flags, const std::string& first) {
    std::set<const clang::DeclRefExpr*> inside;
    std::vector<const clang::VarDecl*> declared;
    for (const item& it : run) {
        std::vector<const clang::Stmt*> roots(it.uses.begin(), it.uses.end());
        if (it.stmt != nullptr) roots.push_back(it.stmt);
        for (const clang::Stmt* r : roots)
            for (const clang::DeclRefExpr* d : refs_in(r)) inside.insert(d);
        if (const auto* d = llvm::dyn_cast_or_null<clang::DeclStmt>(it.stmt))
            for (const clang::Decl* x : d->decls())
                if (const auto* v = llvm::dyn_cast<clang::VarDecl>(x); v && v->hasLocalStorage()) declared.push_back(v);
        declared.insert(declared.end(), it.declares.begin(), it.declares.end());
    }
    std::vector<const clang::VarDecl*> keep;
    for (const clang::VarDecl* v : declared) {
        consider_recomputing(v);
        const auto& all = refs_[v];
        if (recomputed_of(v) == nullptr &&
            std::any_of(all.begin(), all.end(), [&](const clang::DeclRefExpr* r) { return inside.count(r) == 0; })) {
            if (v->getType()->isReferenceType()) throw unsupported("a reference kept across a sync point");
            slot_[v] = slot(type_of(v->getType()));
            keep.push_back(v);
        }
    }
    std::set<const clang::VarDecl*> bound, used;
    for (const clang::DeclRefExpr* r : inside)
        if (const auto* v = llvm::dyn_cast<clang::VarDecl>(r->getDecl())) used.insert(v);
    std::string bindings = recomputed_bindings(used, declared);
    for (const clang::DeclRefExpr* r : inside) {
        const auto* v = llvm::dyn_cast<clang::VarDecl>(r->getDecl());
        if (v == nullptr || !slot_.count(v) || std::find(declared.begin(), declared.end(), v) != declared.end() ||
            !bound.insert(v).second)
            continue;
        bindings += "[[maybe_unused]] auto& " + v->getName().str() + " = " + slot_[v] + "[hostrt_kc_t]; ";
    }
    const std::string id = label();
    label_uses uses;
    std::string body;
    for (const item& it : run) body += stmt_text(it, id, uses);
    // A merged loop's increment label, when nothing continues to it.
    std::string tail_text = tail;
    if (!uses.next && !loops_.empty() && !loops_.back().cont_label.empty())
        if (const std::size_t at = tail_text.find(loops_.back().cont_label + ":"); at != std::string::npos)
            tail_text.erase(at, loops_.back().cont_label.size() + 1);
    for (const clang::VarDecl* v : keep)
        body += " ::hostrt::detail::fission_store(" + slot_[v] + "[hostrt_kc_t], " + v->getName().str() + ");";
    // Functions the region calls may read threadIdx (and a fault report
    // wants it): kept current where it calls any but hostrt's pure ones.
    bool keeps_index = false;
    for (const item& it : run) {
        std::vector<const clang::Stmt*> roots(it.uses.begin(), it.uses.end());
        if (it.stmt != nullptr) roots.push_back(it.stmt);
        for (const clang::Stmt* r : roots) keeps_index = keeps_index || calls_out(r);
    }
    if (!keeps_index) out_ += "::threadIdx = ::hostrt::detail::unknown_thread; ";
    out_ += "\nfor (unsigned hostrt_kc_z = 0; hostrt_kc_z < blockDim.z; ++hostrt_kc_z) "
            "for (unsigned hostrt_kc_y = 0; hostrt_kc_y < blockDim.y; ++hostrt_kc_y) "
            "for (unsigned hostrt_kc_x = " + (ranges_.empty() ? "0" : "hostrt_kc_x0" + ranges_.back()) +
            "; hostrt_kc_x < " + (ranges_.empty() ? "blockDim.x" : "hostrt_kc_x1" + ranges_.back()) +
            "; ++hostrt_kc_x) { "
            "const unsigned hostrt_kc_t = (hostrt_kc_z * blockDim.y + hostrt_kc_y) * blockDim.x + hostrt_kc_x; ";
    out_ += first;
    if (check_flags && !flags.empty()) out_ += "if (" + flag_test(flags, "hostrt_kc_t") + ") continue; ";
    out_ += "const uint3 threadIdx{hostrt_kc_x, hostrt_kc_y, hostrt_kc_z}; (void)threadIdx; ";
    if (keeps_index) out_ += "::threadIdx = threadIdx; ::std::atomic_signal_fence(::std::memory_order_seq_cst); ";
    out_ += bindings + (head.empty() && tail.empty() ? prefix_test(run) : "") + head + "{" + body + "\n} " + tail_text;
    if (uses.ret) out_ += " continue; hostrt_kc_ret" + id + ": hostrt_kc_done[hostrt_kc_t] = 1;";
    if (uses.fret) out_ += " continue; hostrt_kc_fret" + id + ": " + funcs_.back().left + "[hostrt_kc_t] = 1;";
    if (uses.brk) out_ += " continue; hostrt_kc_brk" + id + ": " + loops_.back().exit_flag + "[hostrt_kc_t] = 1;";
    if (uses.cnt) out_ += " continue; hostrt_kc_cnt" + id + ": " + continue_target()->skip_flag + "[hostrt_kc_t] = 1;";
    out_ += " }\n";
}

// A scalar local of the kernel, never changed, whose value is computed from
// the indices, parameters and such locals alone (no memory is read): each
// region that uses it declares it again.
void writer::consider_recomputing(const clang::VarDecl* v) {
    const clang::Expr* init = v->getInit();
    if (init == nullptr || llvm::isa<clang::ParmVarDecl>(v) || v->getDeclContext() != def_ || written_.count(v) ||
        !v->getType()->isScalarType() || v->getType().isVolatileQualified() || local_names_[v->getName().str()] != 1 ||
        v->isStaticLocal() || v->hasAttr<clang::CUDASharedAttr>() || recomputed_of(v) != nullptr)
        return;
    const std::optional<std::string> value = written_text(init);
    if (!value) return;
    std::vector<const clang::VarDecl*> reads;
    if (!thread_value(init, reads)) return;
    std::string type;
    try {
        type = type_of(v->getType());
    } catch (const unsupported&) {
        return;
    }
    recomputed_.push_back({v, "[[maybe_unused]] const " + type + " " + v->getName().str() + " = (" +
                                  *value + "); ",
                           reads});
}

// The declarations again of the recomputed locals a region reads (and of
// those their values read), in the kernel's order.
std::string writer::recomputed_bindings(const std::set<const clang::VarDecl*>& used,
                                        const std::vector<const clang::VarDecl*>& declared) const {
    std::set<const clang::VarDecl*> need;
    for (auto it = recomputed_.rbegin(); it != recomputed_.rend(); ++it)
        if (used.count(it->var) || need.count(it->var)) {
            need.insert(it->var);
            need.insert(it->reads.begin(), it->reads.end());
        }
    std::string out;
    for (const recomputed& r : recomputed_)
        if (need.count(r.var) && std::find(declared.begin(), declared.end(), r.var) == declared.end()) out += r.decl;
    return out;
}

// threadIdx.x, or a local recomputed from it alone, as a type that keeps
// the order of 0..1023.
bool writer::is_thread_x(const clang::Expr* e) const {
    const clang::QualType t = e->getType();
    if (!(t->isFloatingType() || (t->isIntegerType() && ctx_.getTypeSize(t) >= 16))) return false;
    e = e->IgnoreParens();
    while (const auto* c = llvm::dyn_cast<clang::CastExpr>(e)) {
        const clang::QualType to = c->getType();
        const clang::CastKind k = c->getCastKind();
        if (!(k == clang::CK_LValueToRValue || k == clang::CK_NoOp || k == clang::CK_IntegralCast ||
              k == clang::CK_IntegralToFloating) ||
            !(to->isFloatingType() || (to->isIntegerType() && ctx_.getTypeSize(to) >= 16)))
            return false;
        e = c->getSubExpr()->IgnoreParens();
    }
    if (const auto* m = llvm::dyn_cast<clang::MemberExpr>(e)) {
        const auto* base = llvm::dyn_cast<clang::DeclRefExpr>(m->getBase()->IgnoreParenImpCasts());
        return !m->isArrow() && base != nullptr && base->getDecl()->getName() == "threadIdx" &&
               !llvm::cast<clang::VarDecl>(base->getDecl())->hasLocalStorage() && m->getMemberDecl()->getName() == "x";
    }
    if (const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(e))
        if (const auto* v = llvm::dyn_cast<clang::VarDecl>(r->getDecl()); v && recomputed_of(v) != nullptr)
            return is_thread_x(v->getInit());
    return false;
}

// A region that is one `if (x < e)` (x: threadIdx.x, e the same for the
// block): the threads that take it are a prefix of each row of x, so the
// row's loop stops at the first that does not.
std::string writer::prefix_test(const std::vector<item>& run) {
    if (run.size() != 1 || !run[0].edits.empty() || !run[0].text.empty()) return "";
    const auto* i = llvm::dyn_cast_or_null<clang::IfStmt>(run[0].stmt);
    if (i == nullptr || i->getElse() != nullptr || i->getInit() != nullptr || i->getConditionVariable() != nullptr)
        return "";
    const auto* b = llvm::dyn_cast<clang::BinaryOperator>(i->getCond()->IgnoreParenImpCasts());
    if (b == nullptr) return "";
    const clang::BinaryOperatorKind op = b->getOpcode();
    const bool left = (op == clang::BO_LT || op == clang::BO_LE) && is_thread_x(b->getLHS()) && uniform(b->getRHS(), false);
    const bool right = (op == clang::BO_GT || op == clang::BO_GE) && is_thread_x(b->getRHS()) && uniform(b->getLHS(), false);
    if (!left && !right) return "";
    const std::optional<std::string> cond = written_text(i->getCond());
    return cond ? "if (!(" + *cond + ")) break; " : "";
}

void writer::flush(std::vector<item>& run) {
    if (run.empty()) return;
    region(run, flags_, "", "");
    run.clear();
}

bool is_plain_cut(const clang::Stmt* s) {
    const auto* e = llvm::dyn_cast<clang::Expr>(s);
    if (e == nullptr) return false;
    const auto* c = llvm::dyn_cast<clang::CallExpr>(e->IgnoreParenCasts());
    const sync_info* i = c ? sync_of(c) : nullptr;
    return i != nullptr && (i->kind == sync_kind::barrier || i->kind == sync_kind::warp_cut);
}

void writer::emit_list(const std::vector<const clang::Stmt*>& stmts) {
    std::vector<item> run;
    for (const clang::Stmt* s : stmts) {
        if (llvm::isa<clang::NullStmt>(s)) continue;
        if (!has_sync(s)) {
            if (uniform_exit(s)) {
                flush(run);
                label_uses none;
                out_ += stmt_text(item{s, {}, "", {}, true}, "", none) + "\n";
                continue;
            }
            if (hoistable(s)) {
                label_uses none;
                out_ += stmt_text(item{s, {}, "", {}}, "", none) + "\n";
                continue;
            }
            if (const clang::VarDecl* v = block_value_update(s)) {
                const clang::Expr* e = llvm::cast<clang::Expr>(s)->IgnoreParens();
                const auto* b = llvm::dyn_cast<clang::BinaryOperator>(e);
                if (predicated() || (b != nullptr && !uniform(b->getRHS(), true))) throw per_thread_after_all{v};
                block_updates_done_.insert(s);
                flush(run);
                label_uses none;
                out_ += stmt_text(item{s, {}, "", {}}, "", none) + "\n";
                continue;
            }
            if (grid_stride(s)) {
                flush(run);
                const auto* f = llvm::cast<clang::ForStmt>(s);
                if (!affine_stride_loop(f))
                    emit_predicated_loop(f, f->getInit(), f->getCond(), f->getInc(), f->getBody(), false, true);
                ++interleaved_;
                continue;
            }
            run.push_back(item{s, {}, "", {}});
            continue;
        }
        ++cuts_;
        if (is_plain_cut(s)) {
            flush(run);
            if (predicated()) check_barrier(s);
            continue;
        }
        if (inline_call(s, run)) continue;
        if (value_sync(s, run)) continue;
        flush(run);
        emit_control(s);
    }
    flush(run);
}

// e's text (with the file's other rewrites), if all of it is written in the
// file (not in part by a macro).
std::optional<std::string> writer::written_text(const clang::Expr* e) const {
    const clang::CharSourceRange r = clang::Lexer::makeFileCharRange(
        clang::CharSourceRange::getTokenRange(e->getSourceRange()), sm_, ctx_.getLangOpts());
    if (r.isInvalid() || !sm_.isInMainFile(r.getBegin())) return std::nullopt;
    return text(r.getBegin(), r.getEnd());
}

clang::CharSourceRange writer::range_of_expr(const clang::Expr* e) const {
    const clang::CharSourceRange r = clang::Lexer::makeFileCharRange(
        clang::CharSourceRange::getTokenRange(e->getSourceRange()), sm_, ctx_.getLangOpts());
    if (r.isInvalid() || !sm_.isInMainFile(r.getBegin())) throw unsupported("a sync point that a macro writes");
    return r;
}

// A statement whose sync points are all in its own expression (not in a
// statement inside it, nor under &&, || or ?:): the operands are deposited in
// the region before, the statement runs in the region after.
bool writer::value_sync(const clang::Stmt* s, std::vector<item>& run) {
    std::vector<const clang::Expr*> heads;
    if (const auto* e = llvm::dyn_cast<clang::Expr>(s)) {
        heads.push_back(e);
    } else if (const auto* d = llvm::dyn_cast<clang::DeclStmt>(s)) {
        for (const clang::Decl* x : d->decls())
            if (const auto* v = llvm::dyn_cast<clang::VarDecl>(x); v && v->getInit()) heads.push_back(v->getInit());
    } else if (const auto* i = llvm::dyn_cast<clang::IfStmt>(s); i && !i->getInit() && !i->getConditionVariable()) {
        if (has_sync(i->getThen()) || has_sync(i->getElse())) return false;
        heads.push_back(i->getCond());
    } else if (const auto* r = llvm::dyn_cast<clang::ReturnStmt>(s); r && r->getRetValue()) {
        heads.push_back(r->getRetValue());
    }
    std::vector<const clang::CallExpr*> calls;
    std::map<const clang::CallExpr*, const clang::Expr*> head_of;
    for (const clang::Expr* h : heads)
        for (const clang::CallExpr* c : scanned(h).syncs) {
            calls.push_back(c);
            head_of[c] = h;
        }
    if (calls.empty()) return false;
    bool block = false, warp = false;
    for (const clang::CallExpr* c : calls) {
        const sync_info* info = sync_of(c);
        if (info->kind == sync_kind::barrier || info->kind == sync_kind::warp_cut)
            throw unsupported("a barrier inside an expression");
        (info->kind == sync_kind::block_value ? block : warp) = true;
        for (const clang::Expr* a : c->arguments())
            if (has_sync(a)) throw unsupported("a sync point in another's operands");
        // nothing between the call and the statement that decides whether it runs
        for (const clang::Stmt* cur = c; cur != head_of[c];) {
            const auto parents = ctx_.getParents(*cur);
            const clang::Stmt* p = parents.empty() ? nullptr : parents[0].get<clang::Stmt>();
            if (p == nullptr) break;
            if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(p); b && b->isLogicalOp() && b->getRHS() == cur)
                throw unsupported("a sync point on the right of && or ||");
            if (const auto* q = llvm::dyn_cast<clang::ConditionalOperator>(p); q && q->getCond() != cur)
                throw unsupported("a sync point in a branch of ?:");
            cur = p;
        }
    }
    if (block && warp) throw unsupported("a block sync and a warp function in one statement");
    // Deposits, in the region before.
    item pre;
    std::vector<std::vector<std::string>> operands(calls.size());
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const clang::CallExpr* c = calls[k];
        const sync_info* info = sync_of(c);
        for (unsigned i = 0; i < c->getNumArgs(); ++i) {
            const clang::Expr* a = c->getArg(i);
            if (llvm::isa<clang::CXXDefaultArgExpr>(a)) break;
            const clang::CharSourceRange r = range_of_expr(a);
            const std::string a_text = text(r.getBegin(), r.getEnd());
            // A uniform operand is the same when the lane reads it after the cut.
            const bool constant = !a->isValueDependent() && !a->isTypeDependent() && a->isIntegerConstantExpr(ctx_);
            // __match_all_sync's predicate pointer is the lane's own: taken
            // where the lane writes through it (a local's address in the
            // region before would not outlive that region).
            const bool own_pointer = std::string(info->helper) == "match_all" && i == 2;
            if ((constant || own_pointer || uniform(a, false)) && int(i) != info->value_arg) {
                operands[k].push_back("(" + a_text + ")");
                continue;
            }
            const clang::QualType t = a->isTypeDependent() ? a->IgnoreImpCasts()->getType() : a->getType();
            const std::string name = slot(type_of(t));
            pre.text += " " + name + "[hostrt_kc_t] = (" + a_text + ");";
            pre.uses.push_back(a);
            operands[k].push_back(name);
        }
    }
    // Which threads took part, as they reached the deposit: a thread may
    // return in the region after, before a lane that reads it runs there.
    // (Where no thread can have left or be left out, all did.)
    const std::string live = "hostrt_kc_live" + label();
    if (flags_.empty()) {
        if (!pre.text.empty()) run.push_back(pre);
        flush(run);
        out_ += "const auto " + live + " = [](unsigned) { return true; }; ";
    } else {
        const std::string arrived = slot("unsigned char");
        pre.text += " " + arrived + "[hostrt_kc_t] = 1;";
        run.push_back(pre);
        region(run, flags_, "", "", true, arrived + "[hostrt_kc_t] = 0; ");
        run.clear();
        out_ += "const auto " + live + " = [" + arrived + "](unsigned hostrt_kc_u) { return " + arrived +
                "[hostrt_kc_u] != 0; }; ";
    }
    // The exchange, in the region after.
    item post{s, {}, "", {}};
    for (std::size_t k = 0; k < calls.size(); ++k) {
        const clang::CallExpr* c = calls[k];
        const sync_info* info = sync_of(c);
        std::string value;
        if (info->kind == sync_kind::block_value) {
            const std::string id = label(), count = "hostrt_kc_c" + id;
            out_ += "const unsigned " + count + " = ::hostrt::detail::fission_count(" + live + ", hostrt_kc_n, " +
                    operands[k][0] + "); ";
            if (std::string(info->helper) == "and") {
                out_ += "const unsigned hostrt_kc_a" + id + " = ::hostrt::detail::fission_live(" + live + ", hostrt_kc_n); ";
                value = "int(" + count + " == hostrt_kc_a" + id + ")";
            } else {
                value = std::string(info->helper) == "or" ? "int(" + count + " != 0)" : "int(" + count + ")";
            }
        } else {
            value = "::hostrt::detail::fission::" + std::string(info->helper) + "(" + live + ", hostrt_kc_t, hostrt_kc_n";
            for (const std::string& o : operands[k]) value += ", " + o;
            value += ")";
        }
        post.edits.push_back({range_of_expr(c), value});
    }
    run.push_back(post);
    return true;
}

// if (uniform) break; / continue; / return; where every live thread of the
// block comes: kept outside the thread loops.
bool writer::uniform_exit(const clang::Stmt* s) const {
    if (llvm::isa<clang::BreakStmt>(s) || llvm::isa<clang::ContinueStmt>(s)) {  // reached by every live thread
        const loop_frame* target = llvm::isa<clang::BreakStmt>(s) ? (loops_.empty() ? nullptr : &loops_.back()) : continue_target();
        return target != nullptr && target->exit_flag.empty() && flags_.size() == target->entry_flags;
    }
    const auto* i = llvm::dyn_cast<clang::IfStmt>(s);
    if (i == nullptr || i->getElse() || i->getInit() || i->getConditionVariable()) return false;
    const clang::Stmt* then = i->getThen();
    if (const auto* c = llvm::dyn_cast<clang::CompoundStmt>(then); c && c->size() == 1) then = c->body_front();
    // A return outside the thread loops leaves the block: not where some threads wait elsewhere.
    const bool ret = funcs_.empty() && !predicated() && llvm::isa<clang::ReturnStmt>(then) &&
                     llvm::cast<clang::ReturnStmt>(then)->getRetValue() == nullptr;
    const bool jump = llvm::isa<clang::BreakStmt>(then) || llvm::isa<clang::ContinueStmt>(then);
    const loop_frame* target = llvm::isa<clang::BreakStmt>(then) ? (loops_.empty() ? nullptr : &loops_.back()) : continue_target();
    if (!ret && !(jump && target != nullptr && target->exit_flag.empty() && flags_.size() == target->entry_flags))
        return false;
    // Evaluated once for the block, even if no thread is left to read: no memory read then.
    return const_cast<writer*>(this)->uniform(i->getCond(), !predicated());
}

// Declarations that need no thread: types, __shared__ and static variables,
// and locals whose value is the same in every thread and known at the start.
bool writer::hoistable(const clang::Stmt* s) {
    const auto* d = llvm::dyn_cast<clang::DeclStmt>(s);
    if (d == nullptr) return false;
    bool vars = false;
    for (const clang::Decl* x : d->decls()) vars = vars || llvm::isa<clang::VarDecl>(x);
    if (!vars) return true;
    const auto block_storage = [](const clang::Decl* x) {
        const auto* v = llvm::dyn_cast<clang::VarDecl>(x);
        return v == nullptr || v->hasAttr<clang::CUDASharedAttr>() || v->isStaticLocal() || v->hasExternalStorage();
    };
    if (std::all_of(d->decl_begin(), d->decl_end(), block_storage)) return true;
    if (!d->isSingleDecl()) return false;
    const auto* v = llvm::dyn_cast<clang::VarDecl>(d->getSingleDecl());
    const bool block_value = block_values_.count(v) > 0 && !predicated();
    if (!v->hasLocalStorage() || v->getType()->isReferenceType() || v->getType()->isArrayType() ||
        (written_.count(v) && !block_value) || v->getInit() == nullptr || !uniform(v->getInit(), false))
        return false;
    uniform_.insert(v);
    return true;
}

// for (i = <thread's start>; i < <uniform>; i += <uniform stride>) without
// sync points: the grid-stride loop, interleaved across the block's threads.
bool writer::grid_stride(const clang::Stmt* s) {
    const auto* f = llvm::dyn_cast<clang::ForStmt>(s);
    if (f == nullptr || f->getInit() == nullptr || f->getCond() == nullptr || f->getInc() == nullptr ||
        f->getConditionVariable() != nullptr)
        return false;
    const auto* d = llvm::dyn_cast<clang::DeclStmt>(f->getInit());
    if (d == nullptr || !d->isSingleDecl()) return false;
    const auto* v = llvm::dyn_cast<clang::VarDecl>(d->getSingleDecl());
    if (v == nullptr || !v->getType()->isIntegerType() || v->getInit() == nullptr || uniform(v->getInit(), true))
        return false;
    const auto* cond = llvm::dyn_cast<clang::BinaryOperator>(f->getCond()->IgnoreParenImpCasts());
    if (cond == nullptr || !(cond->getOpcode() == clang::BO_LT || cond->getOpcode() == clang::BO_LE ||
                             cond->getOpcode() == clang::BO_NE))
        return false;
    const auto* lhs = llvm::dyn_cast<clang::DeclRefExpr>(cond->getLHS()->IgnoreParenImpCasts());
    if (lhs == nullptr || lhs->getDecl() != v || !uniform(cond->getRHS(), true)) return false;
    const auto* inc = llvm::dyn_cast<clang::CompoundAssignOperator>(f->getInc()->IgnoreParens());
    if (inc == nullptr || inc->getOpcode() != clang::BO_AddAssign) return false;
    const auto* target = llvm::dyn_cast<clang::DeclRefExpr>(inc->getLHS()->IgnoreParenImpCasts());
    if (target == nullptr || target->getDecl() != v || !uniform(inc->getRHS(), true) ||
        inc->getRHS()->IgnoreParenImpCasts()->isIntegerConstantExpr(ctx_))
        return false;
    // the body leaves the index alone
    for (const clang::DeclRefExpr* r : refs_in(f->getBody()))
        if (r->getDecl() == v && is_written(r)) return false;
    return true;
}

void writer::emit_control(const clang::Stmt* s) {
    if (const auto* c = llvm::dyn_cast<clang::CompoundStmt>(s)) {
        out_ += "{ ";
        emit_list(children_of(c));
        out_ += "} ";
    } else if (const auto* a = llvm::dyn_cast<clang::AttributedStmt>(s)) {
        emit_control(a->getSubStmt());  // (loop hints mean nothing to the thread loops)
    } else if (const auto* i = llvm::dyn_cast<clang::IfStmt>(s)) {
        emit_if(i);
    } else if (llvm::isa<clang::ForStmt>(s) || llvm::isa<clang::WhileStmt>(s) || llvm::isa<clang::DoStmt>(s)) {
        emit_loop(s);
    } else if (const auto* w = llvm::dyn_cast<clang::SwitchStmt>(s)) {
        emit_switch(w);
    } else {
        throw unsupported(std::string("a sync point inside a ") + s->getStmtClassName());
    }
}

// A switch on a uniform value: kept outside the thread loops, each case's
// statements cut as any list (in braces: a case label may not jump over the
// slots' declarations); a break at a case's top level leaves it.
void writer::emit_switch(const clang::SwitchStmt* s) {
    if (s->getInit() || s->getConditionVariable()) throw unsupported("a switch with a declaration around a sync point");
    if (!uniform(s->getCond(), true) || predicated()) throw unsupported("a switch on the thread around a sync point");
    const auto* body = llvm::dyn_cast_or_null<clang::CompoundStmt>(s->getBody());
    if (body == nullptr) throw unsupported("a switch without braces around a sync point");
    const clang::CharSourceRange c = range_of_expr(s->getCond());
    out_ += line_of(s) + "switch (" + text(c.getBegin(), c.getEnd()) + ") { ";
    loops_.push_back({s, "", "", "", true, flags_.size()});
    std::vector<const clang::Stmt*> pending;
    bool open = false;
    const auto close = [&] {
        emit_list(pending);
        pending.clear();
        if (open) out_ += "} ";
        open = false;
    };
    for (const clang::Stmt* x : body->body()) {
        while (llvm::isa<clang::SwitchCase>(x)) {
            close();
            if (const auto* k = llvm::dyn_cast<clang::CaseStmt>(x)) {
                if (k->caseStmtIsGNURange()) throw unsupported("a case range around a sync point");
                const clang::CharSourceRange r = range_of_expr(k->getLHS());
                out_ += "case " + text(r.getBegin(), r.getEnd()) + ": { ";
            } else {
                out_ += "default: { ";
            }
            open = true;
            x = llvm::cast<clang::SwitchCase>(x)->getSubStmt();
        }
        if (llvm::isa<clang::BreakStmt>(x)) {
            emit_list(pending);
            pending.clear();
            out_ += "break; ";
            continue;
        }
        pending.push_back(x);
    }
    close();
    loops_.pop_back();
    out_ += "} ";
}

// The region that sets a branch's flags (`test` sets them and ends in the
// test of a thread that takes the branch) and notes the span of x those
// threads hold; the label of that span. Threads only leave a branch, so the
// loops inside it need not look outside the span.
std::string writer::branch_flags(const std::string& test, const clang::Expr* cond) {
    const std::string id = label(), lo = "hostrt_kc_lo" + id, hi = "hostrt_kc_hi" + id;
    out_ += "unsigned " + lo + " = blockDim.x, " + hi + " = 0; ";
    std::vector<const clang::Expr*> uses;
    if (cond != nullptr) uses.push_back(cond);
    region({item{nullptr, {}, " " + test + " { if (hostrt_kc_x < " + lo + ") " + lo + " = hostrt_kc_x; if (hostrt_kc_x >= " +
                                  hi + ") " + hi + " = hostrt_kc_x + 1; }",
                 uses}},
           flags_, "", "", false);
    out_ += "const bool hostrt_kc_flat" + id + " = blockDim.y * blockDim.z == 1; const unsigned hostrt_kc_x0" + id +
            " = hostrt_kc_flat" + id + " ? " + lo + " : 0, hostrt_kc_x1" + id + " = hostrt_kc_flat" + id + " ? " + hi +
            " : blockDim.x; ";
    return id;
}

void writer::emit_if(const clang::IfStmt* s) {
    if (s->getInit() || s->getConditionVariable() || s->isConstexpr() == false && false)
        throw unsupported("an if with a declaration around a sync point");
    const clang::CharSourceRange c = range_of_expr(s->getCond());
    const std::string cond = text(c.getBegin(), c.getEnd());
    if (uniform(s->getCond(), !predicated())) {
        out_ += line_of(s) + "if (" + cond + ") { ";
        emit_list(children_of(s->getThen()));
        out_ += "} else { ";
        emit_list(children_of(s->getElse()));
        out_ += "} ";
        return;
    }
    // Predicated: a flag per thread says it does not take this branch.
    out_ += "{ ";
    const std::string no = slot("unsigned char");
    const std::string outer = flag_test(flags_, "hostrt_kc_t");
    ranges_.push_back(branch_flags("if (" + outer + ") " + no + "[hostrt_kc_t] = 1; else " + no + "[hostrt_kc_t] = !(" +
                                       cond + "); if (!" + no + "[hostrt_kc_t])",
                                   s->getCond()));
    flags_.push_back(no);
    emit_list(children_of(s->getThen()));
    flags_.pop_back();
    ranges_.pop_back();
    if (s->getElse() != nullptr) {
        ranges_.push_back(branch_flags("if (!(" + outer + ")) " + no + "[hostrt_kc_t] = !" + no + "[hostrt_kc_t]; if (!" +
                                           no + "[hostrt_kc_t])",
                                       nullptr));
        flags_.push_back(no);
        emit_list(children_of(s->getElse()));
        flags_.pop_back();
        ranges_.pop_back();
    }
    out_ += "} ";
}

void writer::emit_loop(const clang::Stmt* s) {
    const clang::Stmt* init = nullptr;
    const clang::Expr *cond = nullptr, *inc = nullptr;
    const clang::Stmt* body = nullptr;
    const bool is_do = llvm::isa<clang::DoStmt>(s);
    if (const auto* f = llvm::dyn_cast<clang::ForStmt>(s)) {
        if (f->getConditionVariable()) throw unsupported("a for condition that declares a variable");
        init = f->getInit(), cond = f->getCond(), inc = f->getInc(), body = f->getBody();
    } else if (const auto* w = llvm::dyn_cast<clang::WhileStmt>(s)) {
        if (w->getConditionVariable()) throw unsupported("a while condition that declares a variable");
        cond = w->getCond(), body = w->getBody();
    } else {
        const auto* d = llvm::cast<clang::DoStmt>(s);
        cond = d->getCond(), body = d->getBody();
    }
    if (has_sync(init) || has_sync(cond) || has_sync(inc)) throw unsupported("a sync point in a loop's control");
    // Uniform: control from uniform values, the loop's own variables changed
    // only by its increment, and no thread leaves it alone.
    std::vector<const clang::VarDecl*> own;
    if (const auto* d = llvm::dyn_cast_or_null<clang::DeclStmt>(init))
        for (const clang::Decl* x : d->decls())
            if (const auto* v = llvm::dyn_cast<clang::VarDecl>(x)) own.push_back(v);
    // Inside a branch on the thread, a uniform loop runs even where no thread
    // took the branch: its control may then read no memory.
    const bool reads = !predicated();
    bool ok = uniform_stmt(init, reads);
    for (const clang::VarDecl* v : own) uniform_.insert(v);
    ok = ok && uniform(cond, reads);
    if (ok && inc != nullptr) {
        // the increment may change the loop's own variables, from uniform values
        const clang::Expr* e = inc->IgnoreParens();
        std::vector<const clang::Expr*> parts{e};
        if (const auto* comma = llvm::dyn_cast<clang::BinaryOperator>(e); comma && comma->getOpcode() == clang::BO_Comma)
            parts = {comma->getLHS()->IgnoreParens(), comma->getRHS()->IgnoreParens()};
        for (const clang::Expr* p : parts) {
            const clang::Expr* target = nullptr;
            if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(p); b && b->isAssignmentOp()) {
                target = b->getLHS();
                ok = ok && uniform(b->getRHS(), reads);
            } else if (const auto* u = llvm::dyn_cast<clang::UnaryOperator>(p); u && u->isIncrementDecrementOp()) {
                target = u->getSubExpr();
            } else {
                ok = ok && uniform(p, reads);
                continue;
            }
            const auto* r = llvm::dyn_cast<clang::DeclRefExpr>(target->IgnoreParenImpCasts());
            ok = ok && r != nullptr && std::find(own.begin(), own.end(), r->getDecl()) != own.end();
        }
    }
    for (const clang::VarDecl* v : own)
        for (const clang::DeclRefExpr* r : refs_[v]) {
            const bool in_inc = inc != nullptr && sm_.isPointWithin(r->getBeginLoc(), inc->getBeginLoc(), inc->getEndLoc());
            if (!in_inc && is_written(r)) ok = false;
        }
    // breaks and continues of this loop: only if (uniform) break; at its top level
    if (ok) {
        const std::vector<const clang::Stmt*> top = children_of(body);
        for (const clang::Stmt* x : exits_of(body)) {
            if (llvm::isa<clang::ReturnStmt>(x)) continue;
            bool at_top = false;
            for (const clang::Stmt* t : top) {
                const auto* i = llvm::dyn_cast<clang::IfStmt>(t);
                if (i == nullptr || i->getElse() || !uniform(i->getCond(), reads)) continue;
                const clang::Stmt* then = i->getThen();
                if (const auto* c = llvm::dyn_cast<clang::CompoundStmt>(then); c && c->size() == 1) then = c->body_front();
                at_top = at_top || then == x;
            }
            ok = ok && at_top;
        }
    }
    if (!ok) {
        for (const clang::VarDecl* v : own) uniform_.erase(v);
        emit_predicated_loop(s, init, cond, inc, body, is_do, false);
        return;
    }
    const auto part = [&](const clang::Stmt* p) {
        if (p == nullptr) return std::string();
        const clang::CharSourceRange r = range_of(p);
        std::string t = text(r.getBegin(), r.getEnd());
        while (!t.empty() && (t.back() == ';' || t.back() == ' ' || t.back() == '\n')) t.pop_back();
        return t;
    };
    loops_.push_back({s, "", "", "", false, flags_.size()});
    if (llvm::isa<clang::ForStmt>(s)) {
        out_ += line_of(s) + "for (" + part(init) + "; " + part(cond) + "; " + part(inc) + ") { ";
        emit_list(children_of(body));
        out_ += "} ";
    } else if (!is_do) {
        out_ += line_of(s) + "while (" + part(cond) + ") { ";
        emit_list(children_of(body));
        out_ += "} ";
    } else {
        out_ += line_of(s) + "do { ";
        emit_list(children_of(body));
        out_ += "} while (" + part(cond) + "); ";
    }
    loops_.pop_back();
}

// A grid-stride loop whose index starts at a value of the indices alone: a
// pass computes iteration k's index from k (as k additions of the stride
// would, in the index's type) instead of keeping it per thread, so the
// pass's loop reads and writes no index of its own.
bool writer::affine_stride_loop(const clang::ForStmt* f) {
    const auto* v = llvm::cast<clang::VarDecl>(llvm::cast<clang::DeclStmt>(f->getInit())->getSingleDecl());
    const auto* inc = llvm::cast<clang::CompoundAssignOperator>(f->getInc()->IgnoreParens());
    const clang::Expr* stride = inc->getRHS();
    const clang::QualType t = v->getType();
    if (t->isBooleanType() || t->isEnumeralType() || !t->isIntegerType() || t.isVolatileQualified() ||
        !stride->getType()->isIntegerType() || stride->getType()->isBooleanType())
        return false;
    std::vector<const clang::VarDecl*> reads;
    if (!thread_value(v->getInit(), reads)) return false;
    const std::optional<std::string> start = written_text(v->getInit());
    if (!start) return false;
    const std::string type = type_of(t), init = *start;
    const clang::CharSourceRange sr = range_of_expr(stride), cr = range_of_expr(f->getCond());
    const std::string step = text(sr.getBegin(), sr.getEnd()), cond = text(cr.getBegin(), cr.getEnd());
    out_ += "{ ";
    const std::string gone = slot("unsigned char");
    const std::string outer = flag_test(flags_, "hostrt_kc_t");
    region({item{nullptr, {}, " " + gone + "[hostrt_kc_t] = (" + outer + ") ? 1 : 0;", {}}}, flags_, "", "", false);
    const std::string id = label(), any = "hostrt_kc_any" + id, k = "hostrt_kc_k" + id;
    std::vector<std::string> in_loop = flags_;
    in_loop.push_back(gone);
    loops_.push_back({f, gone, "", "hostrt_kc_inc" + id});
    out_ += "bool " + any + " = true; for (unsigned long long " + k + " = 0; " + any + "; ++" + k + ") { " + any +
            " = false; ";
    item head{nullptr, {}, " " + type + " " + v->getName().str() + " = ::hostrt::detail::stride_index<" + type + ">(" +
                               init + ", " + k + ", " + step + "); if (!(" + cond + ")) { " + gone +
                               "[hostrt_kc_t] = 1; continue; } " + any + " = true;",
              {v->getInit(), stride, f->getCond(), inc}};
    head.declares.push_back(v);
    region({head, item{f->getBody(), {}, "", {}}}, in_loop, "", " hostrt_kc_inc" + id + ":;");
    loops_.pop_back();
    out_ += "} } ";
    return true;
}

// A loop whose threads may leave it at different times: a flag per thread
// says it left, and each pass runs the threads still in it. merged: a body
// without sync points, one region a pass (condition, body, increment).
void writer::emit_predicated_loop(const clang::Stmt* s, const clang::Stmt* init, const clang::Expr* cond,
                                  const clang::Expr* inc, const clang::Stmt* body, bool is_do, bool merged) {
    const auto expr_text = [&](const clang::Expr* e) {
        if (e == nullptr) return std::string("true");
        const clang::CharSourceRange r = range_of_expr(e);
        return text(r.getBegin(), r.getEnd());
    };
    out_ += "{ ";
    const std::string gone = slot("unsigned char");
    const std::string skip = merged ? "" : slot("unsigned char");
    const std::string outer = flag_test(flags_, "hostrt_kc_t");
    std::vector<item> start;
    if (init != nullptr) start.push_back(item{init, {}, "", {}});
    region(start, flags_,
           gone + "[hostrt_kc_t] = (" + outer + ") ? 1 : 0; " + (merged ? "" : skip + "[hostrt_kc_t] = 0; ") + "if (" +
               gone + "[hostrt_kc_t]) continue; ",
           "", false);
    const std::string id = label(), any = "hostrt_kc_any" + id;
    const std::vector<const clang::Expr*> control{cond, inc};
    std::vector<const clang::Expr*> uses;
    for (const clang::Expr* e : control)
        if (e != nullptr) uses.push_back(e);
    std::vector<std::string> in_loop = flags_;
    in_loop.push_back(gone);
    if (merged) {
        const std::string next = "hostrt_kc_inc" + id;
        loops_.push_back({s, gone, "", next});
        out_ += "for (bool " + any + " = true; " + any + ";) { " + any + " = false; ";
        std::vector<item> pass{item{nullptr, {}, " if (!(" + expr_text(cond) + ")) { " + gone + "[hostrt_kc_t] = 1; continue; } " +
                                                    any + " = true;", uses},
                               item{body, {}, "", {}}};
        region(pass, in_loop, "", " " + next + ": (void)(" + expr_text(inc) + ");");
        loops_.pop_back();
        out_ += "} } ";
        return;
    }
    const auto test = [&] {
        out_ += "bool " + any + " = false; ";
        region({item{nullptr, {}, " " + skip + "[hostrt_kc_t] = 0; if (!(" + expr_text(cond) + ")) " + gone +
                                      "[hostrt_kc_t] = 1; else " + any + " = true;",
                     uses}},
               in_loop, "", "");
        out_ += "if (!" + any + ") break; ";
    };
    out_ += "for (;;) { ";
    if (!is_do) test();
    flags_ = in_loop;
    flags_.push_back(skip);
    loops_.push_back({s, gone, skip, ""});
    emit_list(children_of(body));
    loops_.pop_back();
    flags_.pop_back();
    if (inc != nullptr) region({item{nullptr, {}, " (void)(" + expr_text(inc) + ");", uses}}, flags_, "", "");
    flags_.pop_back();
    if (is_do) test();
    out_ += "} } ";
}

// g(args); T x = g(args); x = g(args); x op= g(args); where g is a
// __device__ function that reaches sync points: its body is cut with the
// kernel's, its parameters are the thread's locals, and a thread that
// returns from it skips the rest of it.
bool writer::inline_call(const clang::Stmt* s, std::vector<item>& run) {
    if (!llvm::isa<clang::Expr>(s) && !llvm::isa<clang::DeclStmt>(s)) return false;  // control: cut inside it
    const scan sc = scanned(s);
    if (sc.inlined.empty()) return false;
    if (sc.inlined.size() != 1 || !sc.syncs.empty()) throw unsupported("a sync point beside a call that reaches one");
    const clang::CallExpr* call = sc.inlined.front();
    const clang::Expr* whole = nullptr;
    if (const auto* e = llvm::dyn_cast<clang::Expr>(s)) {
        whole = e->IgnoreParenImpCasts();
        if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(whole); b && b->isAssignmentOp() &&
                                                                          llvm::isa<clang::DeclRefExpr>(b->getLHS()->IgnoreParenImpCasts()))
            whole = b->getRHS();
    } else if (const auto* d = llvm::dyn_cast<clang::DeclStmt>(s); d && d->isSingleDecl()) {
        if (const auto* v = llvm::dyn_cast<clang::VarDecl>(d->getSingleDecl())) whole = v->getInit();
    }
    if (whole == nullptr) throw unsupported("a call that reaches a sync point inside a " + std::string(s->getStmtClassName()));
    // the call is the whole value (around implicit conversions)
    const clang::Expr* bare = whole->IgnoreImplicit();
    if (const auto* k = llvm::dyn_cast<clang::CXXConstructExpr>(bare); k && k->getNumArgs() == 1) bare = k->getArg(0)->IgnoreImplicit();
    if (bare != call) throw unsupported("a call that reaches a sync point inside an expression");
    const clang::FunctionDecl* def = nullptr;
    call->getDirectCallee()->hasBody(def);
    if (funcs_.size() >= 8 || std::count(inlined_stack_.begin(), inlined_stack_.end(), def))
        throw unsupported("recursion through a function that reaches a sync point");
    if (inlined_bodies_.insert(def).second) collect_refs_in(def->getBody());
    for (unsigned i = 0; i < call->getNumArgs(); ++i)
        if (has_sync(call->getArg(i))) throw unsupported("a sync point in a call's arguments");

    clang::PrintingPolicy policy(ctx_.getLangOpts());
    policy.SuppressUnwrittenScope = true;
    policy.FullyQualifiedName = true;
    // The arguments, evaluated as the call would (into temporaries first:
    // a parameter may share an argument's name), then the parameters.
    item args;
    const std::string id = label();
    for (unsigned i = 0; i < def->getNumParams(); ++i) {
        const clang::ParmVarDecl* p = def->getParamDecl(i);
        const clang::Expr* a = i < call->getNumArgs() ? call->getArg(i) : nullptr;
        if (a == nullptr || llvm::isa<clang::CXXDefaultArgExpr>(a)) throw unsupported("a default argument of an inlined call");
        const clang::CharSourceRange r = range_of_expr(a);
        const std::string tmp = "hostrt_kc_a" + id + "_" + std::to_string(i);
        if (p->getType()->isReferenceType()) {
            // const T&: the argument's value, kept as the parameter
            args.text += " const auto " + tmp + " = (" + text(r.getBegin(), r.getEnd()) + ");";
        } else {
            args.text += " " + p->getType().getAsString(policy) + " " + tmp + " = (" + text(r.getBegin(), r.getEnd()) + ");";
        }
        args.uses.push_back(a);
    }
    for (unsigned i = 0; i < def->getNumParams(); ++i) {
        const clang::ParmVarDecl* p = def->getParamDecl(i);
        if (p->getName().empty()) continue;
        const std::string tmp = "hostrt_kc_a" + id + "_" + std::to_string(i);
        const clang::QualType t = p->getType()->isReferenceType() ? p->getType().getNonReferenceType().getUnqualifiedType()
                                                                   : p->getType();
        args.text += " " + t.getAsString(policy) + " " + p->getName().str() + " = " + tmp + ";";
        args.declares.push_back(p);
    }
    // The function's template arguments, by their names.
    std::string names;
    if (const clang::TemplateArgumentList* targs = def->getTemplateSpecializationArgs()) {
        const clang::FunctionTemplateDecl* tpl = def->getPrimaryTemplate();
        const clang::TemplateParameterList* params = tpl ? tpl->getTemplateParameters() : nullptr;
        for (unsigned i = 0; params && i < params->size() && i < targs->size(); ++i) {
            const clang::NamedDecl* pd = params->getParam(i);
            const clang::TemplateArgument& ta = (*targs)[i];
            if (ta.getKind() == clang::TemplateArgument::Type)
                names += "using " + pd->getName().str() + " = " + ta.getAsType().getAsString(policy) + "; ";
            else if (ta.getKind() == clang::TemplateArgument::Integral) {
                llvm::SmallString<32> value;
                ta.getAsIntegral().toString(value, 10);
                names += "constexpr " + ta.getIntegralType().getAsString(policy) + " " + pd->getName().str() + " = " +
                         value.str().str() + "; ";
            }
            else
                throw unsupported("a template argument of an inlined function that it cannot name");
        }
    }
    // Its value.
    std::string result;
    if (!def->getReturnType()->isVoidType()) result = slot(type_of(def->getReturnType()));
    flush(run);  // the statements before, whose slots later regions name
    out_ += "{ " + names;
    run.push_back(args);
    flush(run);
    const std::string left = slot("unsigned char");
    out_ += "for (unsigned hostrt_kc_t = 0; hostrt_kc_t < hostrt_kc_n; ++hostrt_kc_t) " + left + "[hostrt_kc_t] = 0; ";
    funcs_.push_back({result, left});
    inlined_stack_.push_back(def);
    const std::vector<const clang::Stmt*> body = children_of(def->getBody());
    flags_.push_back(left);
    emit_list(body);
    flags_.pop_back();
    inlined_stack_.pop_back();
    funcs_.pop_back();
    out_ += "} ";
    // The statement, with the call's value.
    if (const auto* d = llvm::dyn_cast<clang::DeclStmt>(s); d || !llvm::isa<clang::CallExpr>(llvm::cast<clang::Expr>(s)->IgnoreParenImpCasts())) {
        item post{s, {}, "", {}};
        post.edits.push_back({range_of_expr(call), result.empty() ? "(void)0" : result + "[hostrt_kc_t]"});
        run.push_back(post);
    }
    return true;
}

class returns_finder : public clang::RecursiveASTVisitor<returns_finder> {
   public:
    bool found = false;
    bool TraverseLambdaExpr(clang::LambdaExpr*) { return true; }
    bool VisitReturnStmt(clang::ReturnStmt*) {
        found = true;
        return false;
    }
};

// A change of a block value (hoisted: declared outside the thread loops).
const clang::VarDecl* writer::block_value_update(const clang::Stmt* s) const {
    const auto* e = llvm::dyn_cast<clang::Expr>(s);
    if (e == nullptr) return nullptr;
    e = e->IgnoreParens();
    const clang::Expr* target = nullptr;
    if (const auto* b = llvm::dyn_cast<clang::BinaryOperator>(e); b && b->isAssignmentOp()) target = b->getLHS();
    if (const auto* u = llvm::dyn_cast<clang::UnaryOperator>(e); u && u->isIncrementDecrementOp()) target = u->getSubExpr();
    const auto* r = target == nullptr ? nullptr : llvm::dyn_cast<clang::DeclRefExpr>(target->IgnoreParens());
    const auto* v = r == nullptr ? nullptr : llvm::dyn_cast<clang::VarDecl>(r->getDecl());
    return v != nullptr && block_values_.count(v) && uniform_.count(v) ? v : nullptr;
}

void writer::find_block_values() {
    for (const auto& [v, refs] : refs_) {
        if (llvm::isa<clang::ParmVarDecl>(v) || v->getDeclContext() != def_ || !v->hasLocalStorage() ||
            !v->getType()->isScalarType() || v->getType().isVolatileQualified() || v->getInit() == nullptr ||
            per_thread_.count(v) || !written_.count(v))
            continue;
        std::vector<const clang::Stmt*> updates;
        const bool updates_only = std::all_of(refs.begin(), refs.end(), [&](const clang::DeclRefExpr* r) {
            if (!is_written(r)) return true;
            const clang::Stmt* cur = r;
            for (auto up = ctx_.getParents(*cur); !up.empty() && up[0].get<clang::ParenExpr>(); up = ctx_.getParents(*cur))
                cur = up[0].get<clang::ParenExpr>();
            const auto up = ctx_.getParents(*cur);
            const clang::Stmt* op = up.empty() ? nullptr : up[0].get<clang::Stmt>();
            const auto* b = llvm::dyn_cast_or_null<clang::BinaryOperator>(op);
            const auto* u = llvm::dyn_cast_or_null<clang::UnaryOperator>(op);
            if (!((b && b->isAssignmentOp() && b->getLHS() == cur) || (u && u->isIncrementDecrementOp()))) return false;
            const clang::Stmt* stmt = op;
            for (auto p = ctx_.getParents(*stmt); !p.empty() && p[0].get<clang::ParenExpr>(); p = ctx_.getParents(*stmt))
                stmt = p[0].get<clang::ParenExpr>();
            const auto outer = ctx_.getParents(*stmt);
            updates.push_back(stmt);
            return !outer.empty() && outer[0].get<clang::CompoundStmt>() != nullptr;
        });
        if (updates_only) block_values_[v] = updates;
    }
}

std::string writer::body() {
    collect_refs();
    find_block_values();
    const scan whole = scanned(def_->getBody());
    if (whole.has_goto) throw unsupported("a goto or label");
    if (whole.has_try) throw unsupported("a try block");
    if (!whole.blocker.empty()) throw unsupported(whole.blocker);
    for (const clang::ParmVarDecl* p : def_->parameters()) {
        if (!written_.count(p)) continue;
        if (p->getType()->isReferenceType()) throw unsupported("a reference parameter that the kernel changes");
        // A parameter the kernel changes is each thread's own copy.
        const std::string name = p->getName().str();
        slot_[p] = slot(type_of(p->getType()));
        out_ += "for (unsigned hostrt_kc_t = 0; hostrt_kc_t < hostrt_kc_n; ++hostrt_kc_t) ::hostrt::detail::fission_store(" +
                slot_[p] + "[hostrt_kc_t], " + name + "); ";
    }
    returns_finder r;
    r.TraverseStmt(const_cast<clang::Stmt*>(def_->getBody()));
    if (r.found) {
        out_ += "auto* const hostrt_kc_done = hostrt_kc_f.slot<unsigned char>(0); "
                "for (unsigned hostrt_kc_t = 0; hostrt_kc_t < hostrt_kc_n; ++hostrt_kc_t) hostrt_kc_done[hostrt_kc_t] = 0; ";
        flags_.push_back("hostrt_kc_done");
    }
    emit_list(children_of(def_->getBody()));
    // A block value changed inside a thread's statement (under a branch on
    // the thread, in a statement with a sync point): per thread after all.
    for (const auto& [v, updates] : block_values_)
        if (uniform_.count(v))
            for (const clang::Stmt* u : updates)
                if (!block_updates_done_.count(u)) throw per_thread_after_all{v};
    return out_;
}

}  // namespace

fission fission_of(clang::ASTContext& ctx, clang::Rewriter& rw, const clang::FunctionDecl* def, bool needed,
                   const reaches_sync& reaches) {
    fission f;
    f.name = "hostrt_kc_blocks_" + def->getName().str();
    std::set<const clang::VarDecl*> per_thread;
    std::string body;
    bool cuts = false, interleaves = false;
    for (;;) {
        writer w(ctx, rw, def, reaches, per_thread);
        try {
            body = w.body();
        } catch (const unsupported& u) {
            if (needed) f.why = u.what();
            return f;
        } catch (const per_thread_after_all& p) {
            per_thread.insert(p.var);
            continue;
        }
        cuts = w.has_cuts();
        interleaves = w.interleaves();
        break;
    }
    if (!(needed ? cuts : interleaves)) {
        if (needed) f.why = "no sync point in the kernel's own body";
        return f;
    }
    const clang::SourceManager& sm = ctx.getSourceManager();
    const auto file_text = [&](clang::SourceRange r) {
        return rw.getRewrittenText(clang::Lexer::makeFileCharRange(clang::CharSourceRange::getTokenRange(r), sm, ctx.getLangOpts()));
    };
    std::string head;
    if (const clang::FunctionTemplateDecl* t = def->getDescribedFunctionTemplate())
        head = file_text(t->getTemplateParameters()->getSourceRange()) + " ";
    std::string params;
    if (def->getNumParams() > 0)
        params = ", " + file_text(clang::SourceRange(def->getParamDecl(0)->getBeginLoc(),
                                                     def->getParamDecl(def->getNumParams() - 1)->getEndLoc()));
    for (char& c : params)
        if (c == '\n' || c == '\r') c = ' ';
    f.text = head + "[[maybe_unused]] HOSTRT_FISSIONED static void " + f.name + "(::hostrt::detail::fission_frame& hostrt_kc_f" + params +
             ") { const uint3 blockIdx = ::blockIdx; const dim3 blockDim = ::blockDim, gridDim = ::gridDim; "
             "const unsigned hostrt_kc_n = blockDim.x * blockDim.y * blockDim.z; (void)blockIdx; (void)gridDim; "
             "(void)hostrt_kc_f; {" +
             body + "\n} }";
    return f;
}

}  // namespace hostrt::kc
