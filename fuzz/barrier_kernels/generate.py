#!/usr/bin/env python3
"""Writes one CUDA program of random barrier kernels, drawn from a seed.

    generate.py --seed N [--kernels K] [--only 2,4] --out FILE.cu

Each kernel is structured so that CUDA defines its result: every barrier is
reached by all the block's threads that have not exited, warp functions by
whole warps of blocks made of whole warps, each shared slot is written by one
thread between two barriers, signed integers stay far from overflow (unsigned
ones may wrap) and floats hold integers below 2^20, so every operation on them
is exact. The program launches each kernel on a few shapes and prints one line
per launch with an FNV-1a 64 hash of its output; `PROGRAM --dump K S` also
prints every output word of kernel K's launch S. Kernel k is drawn from its
own stream of the seed, so --only keeps it the same in a smaller program.
"""
import argparse
import random

FULL = "0xffffffffu"
IN_WORDS = 4096
BOUND = 30011  # ints are kept below this (terms stay under 2^19)

# Block shapes: any size, and whole warps for kernels that use warp functions.
ANY_BLOCKS = [(1, 1, 1), (7, 1, 1), (33, 1, 1), (100, 1, 1), (255, 1, 1), (1024, 1, 1), (5, 3, 1), (17, 2, 3),
              (13, 1, 9), (31, 33, 1), (6, 6, 6)]
WARP_BLOCKS = [(32, 1, 1), (64, 1, 1), (96, 1, 1), (32, 3, 1), (16, 4, 1), (8, 4, 2), (32, 8, 4), (160, 1, 1),
               (4, 8, 3)]
GRIDS = [(1, 1, 1), (2, 1, 1), (3, 1, 1), (2, 2, 1), (1, 2, 1), (2, 1, 2)]


class Var:
    def __init__(self, name, kind, level=2, mutable=True):
        self.name, self.kind, self.level = name, kind, level  # level: 0 block-, 1 warp-uniform, 2 per thread
        self.mutable = mutable  # loop counters and reductions' results are only read


class Loop:
    def __init__(self, level, counter):
        self.level, self.counter = level, counter  # the divergence its body tolerates


class Kernel:
    """One kernel's text; level: 0 every thread of the block is here, 1 whole
    warps are, 2 any subset of threads (no sync point may be placed)."""

    def __init__(self, rng, index, warp, dev):
        self.r, self.index, self.warp, self.dev = rng, index, warp, dev
        self.lines, self.indent = [], 1
        self.scopes = [[]]
        self.loops = []
        self.count = 0
        self.uses_dyn = False
        self.dyn_name = "dyn_words" if rng.random() < 0.5 else f"dyn_k{index}"
        self.barriers = 0

    # ---- text and names
    def emit(self, s):
        self.lines.append("    " * self.indent + s)

    def fresh(self, prefix):
        self.count += 1
        return f"{prefix}{self.count}"

    def vars(self, kind=None, level=2):
        return [v for s in self.scopes for v in s if (kind is None or v.kind == kind) and v.level <= level]

    def pick(self, kind):
        return self.r.choice(self.vars(kind))

    def target(self, kind):
        """A variable to write."""
        return self.r.choice([v for v in self.vars(kind) if v.mutable])

    def declare(self, kind, init, level=2, const=False):
        ctype = {"int": "int", "unsigned": "unsigned", "float": "float", "int2": "int2", "float4": "float4"}[kind]
        v = Var(self.fresh({"int": "a", "unsigned": "u", "float": "f", "int2": "v", "float4": "q"}[kind]), kind, level,
                not const)
        self.emit(f"{'const ' if const else ''}{ctype} {v.name} = {init};")
        self.scopes[-1].append(v)
        return v

    # ---- expressions
    def int_term(self):
        r = self.r
        c = r.randrange(8)
        if c == 0:
            return self.pick("int").name
        if c == 1:
            return f"{self.pick('arr').name}[{self.arr_index()}]"
        if c == 2:
            return f"{self.pick('int2').name}.{r.choice('xy')}"
        if c == 3:
            return f"(int)({self.pick('unsigned').name} & 0xffffu)"
        if c == 4:
            f = self.pick("float").name if r.random() < 0.6 else f"{self.pick('float4').name}.{r.choice('xyzw')}"
            return f"(int){f}"
        if c == 5:
            return r.choice(["(int)tid", "(int)lane", "p0", "p1", "(int)blockIdx.x", "(int)bid", str(r.randrange(-9, 50))])
        if c == 6:
            return f"(int)(in[(gtid * {r.choice([1, 3, 7])}u + {r.randrange(IN_WORDS)}u) % {IN_WORDS}u] & 1023u)"
        uniform = self.vars("int", 1)
        return r.choice(uniform).name if uniform else "(int)nthr"

    def int_expr(self):
        r = self.r
        t = [self.int_term() for _ in range(r.randrange(1, 4))]
        if r.random() < 0.4:
            t[0] = f"{r.randrange(2, 8)} * {t[0]}"
        e = t[0]
        for x in t[1:]:
            e = f"({e} {r.choice(['+', '-', '^', '|', '&', '+'])} {x})"
        return f"({e}) % {BOUND}"

    def unsigned_term(self):
        r = self.r
        c = r.randrange(5)
        if c == 0:
            return self.pick("unsigned").name
        if c == 1:
            return f"(unsigned){self.int_term()}"
        if c == 2:
            return f"__float_as_uint({self.pick('float').name})"
        if c == 3:
            return f"in[(gtid + {r.randrange(IN_WORDS)}u) % {IN_WORDS}u]"
        return r.choice(["tid", "gtid", "blockIdx.y", "threadIdx.z", f"{r.getrandbits(32)}u"])

    def float_expr(self, f):
        return f"fmodf({f} * {self.r.choice(['1.0f', '2.0f', '3.0f', '-1.0f'])} + (float)({self.int_term()}), 65536.0f)"

    def arr_index(self):
        r = self.r
        loops = [l.counter for l in self.loops]
        opts = [str(r.randrange(4)), f"(tid + {r.randrange(4)}u) & 3u"]
        if loops:
            opts.append(f"({r.choice(loops)} & 3)")
        return r.choice(opts)

    def cond(self, level):
        """A condition that is the same across the threads that `level` groups."""
        r = self.r
        opts = []
        ints0 = self.vars("int", 0)
        if ints0:
            v = r.choice(ints0).name
            opts += [f"{v} % 2 == {r.randrange(2)}", f"{v} > {r.randrange(4)}"]
        opts += [f"p0 > {r.randrange(4)}", f"blockIdx.x % 2u == {r.randrange(2)}u", f"blockDim.y > 1u",
                 f"gridDim.x > {r.randrange(1, 3)}u", f"(p1 + (int)blockIdx.z) % 3 == {r.randrange(3)}",
                 f"nthr > {r.choice([1, 32, 100, 500])}u"]
        if level >= 1:
            opts += [f"((tid >> 5) & 1u) == {r.randrange(2)}u", f"(tid >> 5) < {r.randrange(1, 4)}u"]
            ballots = self.vars("unsigned", 1)
            ballots = [v for v in ballots if v.level == 1]
            if ballots:
                b = r.choice(ballots).name
                opts += [f"__popc({b}) > {r.randrange(33)}", f"({b} & {1 << r.randrange(32)}u) != 0u"]
        if level >= 2:
            opts += [f"tid % {r.randrange(2, 6)}u == {r.randrange(2)}u", f"(tid & {1 << r.randrange(5)}u) != 0u",
                     f"{self.pick('int').name} > {self.pick('int').name}",
                     f"({self.pick('unsigned').name} & 1u) != 0u", f"{self.pick('float').name} < {r.randrange(-20, 200)}.0f",
                     f"tid < nthr / 2u", f"threadIdx.y == {r.randrange(2)}u", f"lane < {r.randrange(1, 32)}u"]
        return r.choice(opts)

    def trip(self, level):
        r = self.r
        opts = [str(r.randrange(4)), "p0 % 3", "(int)(blockIdx.x % 3u) + 1", "(int)(blockDim.x % 4u)",
                "(int)blockDim.z % 3", "p1 % 2 + 1"]
        ints0 = [v.name for v in self.vars("int", 0)]
        if ints0:
            opts.append(f"{r.choice(ints0)} % 3")
        if level >= 1:
            opts += ["(int)((tid >> 5) % 3u)", "(int)(tid >> 6)"]
        if level >= 2:
            opts += ["(int)(tid % 4u)", f"{self.pick('int').name} % 4", "(int)(lane & 3u)"]
        return r.choice(opts)

    # ---- statements; each returns whether it holds a sync point
    def assign(self):
        r = self.r
        kind = r.choice(["int", "unsigned", "float", "arr", "int2", "float4", "unsigned", "int"])
        if kind == "int":
            v = self.target("int").name
            if self.dev["mix"] and r.random() < 0.2:
                self.emit(f"{v} = {r.choice(self.dev['mix'])}({v}, {self.unsigned_term()});")
            else:
                self.emit(f"{v} = {self.int_expr()};")
        elif kind == "unsigned":
            v = self.target("unsigned").name
            self.emit(r.choice([f"{v} = {v} * 2654435761u + {self.unsigned_term()};", f"{v} ^= {v} >> {r.randrange(1, 31)};",
                                f"{v} = ({v} << {r.randrange(1, 31)}) | ({v} >> 5);", f"{v} += {self.unsigned_term()};"]))
        elif kind == "float":
            v = self.target("float").name
            self.emit(f"{v} = {self.float_expr(v)};")
        elif kind == "arr":
            self.emit(f"{self.pick('arr').name}[{self.arr_index()}] = {self.int_expr()};")
        elif kind == "int2":
            v = self.pick("int2").name
            if r.random() < 0.5:
                self.emit(f"{v} = make_int2({v}.y, {self.int_expr()});")
            else:
                self.emit(f"{v}.{r.choice('xy')} = {self.int_expr()};")
        else:
            v = self.pick("float4").name
            c = r.choice("xyzw")
            self.emit(f"{v}.{c} = {self.float_expr(f'{v}.{c}')};")
        return False

    def grid_stride(self):
        u = self.target("unsigned").name
        g = self.fresh("g")
        self.emit(f"for (unsigned {g} = gtid; {g} < {IN_WORDS}u; {g} += gsize) {u} = {u} * 31u + in[{g}];")
        return False

    def block(self, level, n, loop=None, counter=None):
        """Statements in a new scope; level is what they may assume."""
        self.indent += 1
        self.scopes.append([counter] if counter else [])
        if loop:
            self.loops.append(loop)
        sync = False
        if self.r.random() < 0.4:  # a local of the scope, often live across its barriers
            kind = self.r.choice(["int", "unsigned", "float"])
            init = {"int": self.int_expr, "unsigned": self.unsigned_term, "float": lambda: f"(float)({self.int_term()})"}
            self.declare(kind, init[kind]())
        for _ in range(n):
            sync |= self.statement(level)
        if loop:
            self.loops.pop()
        self.scopes.pop()
        self.indent -= 1
        return sync

    def if_else(self, level, cond_level):
        self.emit(f"if ({self.cond(cond_level)}) {{")
        inner = max(level, cond_level)
        sync = self.block(inner, self.r.randrange(1, 4))
        if self.r.random() < 0.6:
            self.emit("} else {")
            sync |= self.block(inner, self.r.randrange(1, 3))
        self.emit("}")
        return sync

    def loop(self, level, trip_level):
        r = self.r
        inner = max(level, trip_level)
        i = self.fresh("i")
        form = r.randrange(3)
        n = r.randrange(1, 4)
        if form == 0:
            self.emit(f"for (int {i} = 0; {i} < {self.trip(trip_level)}; ++{i}) {{")
        elif form == 1:
            self.emit(f"int {i} = {self.trip(trip_level)};")
            self.emit(f"while ({i}-- > 0) {{")
        else:
            self.emit(f"int {i} = 0;")
            self.emit("do {")
        loop = Loop(inner, i)
        counter = Var(i, "int", inner, mutable=False)
        if form != 0:  # declared before the loop: in scope after it too
            self.scopes[-1].append(counter)
        sync = self.block(inner, n, loop, counter if form == 0 else None)
        if form == 2:
            self.emit(f"}} while (++{i} < {self.trip(trip_level)});")
        else:
            self.emit("}")
        return sync

    def barrier(self):
        """One block barrier, maybe a reduction whose block-uniform result is kept."""
        r = self.r
        self.barriers += 1
        c = r.randrange(6)
        if c <= 1:
            self.emit("__syncthreads();")
        elif c == 2 and self.dev["block"]:
            u = self.target("unsigned").name
            self.emit(f"{u} = {r.choice(self.dev['block'])}({u}, tid, nthr);")
        else:
            fn = r.choice(["__syncthreads_count", "__syncthreads_and", "__syncthreads_or"])
            c = self.declare("int", f"{fn}({self.cond(2)})", level=0, const=True)
            u = self.target("unsigned").name  # the result reaches the output
            self.emit(f"{u} += (unsigned){c.name} * {r.getrandbits(32) | 1}u;")

    def shared_index(self):
        r = self.r
        opts = [f"(tid + {r.randrange(1, 40)}u) % nthr", "nthr - 1u - tid", f"(tid * {r.choice([3, 5, 7])}u + 1u) % nthr",
                f"(tid ^ {r.randrange(1, 64)}u) < nthr ? (tid ^ {r.randrange(1, 64)}u) % nthr : tid", "tid / 2u", "0u"]
        loops = [l.counter for l in self.loops if l.level == 0]
        if loops:
            opts.append(f"(tid + (unsigned){r.choice(loops)}) % nthr")
        return r.choice(opts)

    def exchange(self):
        """Each thread writes its slot, a barrier, reads another's, a barrier."""
        r = self.r
        which = r.choice(["u", "f", "v", "dyn"])
        write = {
            "u": lambda: f"sh_u[tid] = {self.unsigned_term()};",
            "f": lambda: f"sh_f[tid] = {self.pick('float').name};",
            "v": lambda: f"sh_v[tid] = make_int2({self.int_term()}, {self.int_term()});",
            "dyn": lambda: f"{self.dyn_name}[2u * tid + {r.randrange(2)}u] = {self.unsigned_term()};",
        }[which]
        if which == "dyn":
            self.uses_dyn = True
            self.emit(f"{self.dyn_name}[2u * tid] = 0u;")
            self.emit(f"{self.dyn_name}[2u * tid + 1u] = 0u;")
        if r.random() < 0.4:
            self.emit(f"if ({self.cond(2)}) {write()}")
            self.emit(f"else {write()}")
        else:
            self.emit(write())
        self.barrier()
        idx = self.shared_index()
        read = {
            "u": lambda: f"{self.target('unsigned').name} ^= sh_u[{idx}];",
            "f": lambda: (lambda f: f"{f} = fmodf({f} + sh_f[{idx}], 65536.0f);")(self.target("float").name),
            "v": lambda: (lambda a: f"{a} = ({a} + sh_v[{idx}].x - sh_v[{idx}].y) % {BOUND};")(self.target("int").name),
            "dyn": lambda: f"{self.target('unsigned').name} += {self.dyn_name}[2u * ({idx}) + {r.randrange(2)}u];",
        }[which]
        if r.random() < 0.4:
            self.emit(f"if ({self.cond(2)}) {read()}")
        else:
            self.emit(read())
        self.barrier()
        return True

    def warp_op(self):
        r = self.r
        c = r.randrange(7)
        kind = r.choice(["int", "unsigned", "float"])
        v = self.target(kind).name
        width = r.choice(["", "", ", 16", ", 8"])
        if c == 0:
            src = r.choice([str(r.randrange(32)), f"(lane + {r.randrange(1, 32)}u) & 31u", f"lane ^ {r.randrange(1, 32)}u"])
            self.emit(f"{v} = __shfl_sync({FULL}, {v}, {src}{width});")
        elif c == 1:
            self.emit(f"{v} = __shfl_up_sync({FULL}, {v}, {r.randrange(1, 9)}u{width});")
        elif c == 2:
            self.emit(f"{v} = __shfl_down_sync({FULL}, {v}, {r.randrange(1, 9)}u{width});")
        elif c == 3:
            self.emit(f"{v} = __shfl_xor_sync({FULL}, {v}, {r.randrange(1, 32)}{width});")
        elif c == 4:
            b = Var(self.fresh("b"), "unsigned", 1, mutable=False)
            self.emit(f"const unsigned {b.name} = __ballot_sync({FULL}, {self.cond(2)});")
            self.scopes[-1].append(b)
            u = self.target("unsigned").name
            self.emit(f"{u} = {u} * 3u + {b.name};")
        elif c == 5:
            fn = r.choice(["__any_sync", "__all_sync"])
            c = self.declare("int", f"{fn}({FULL}, {self.cond(2)})", level=1, const=True)
            a = self.target("int").name
            self.emit(f"{a} = ({a} + {c.name}) % {BOUND};")
        elif self.dev["warp"]:
            u = self.target("unsigned").name
            self.emit(f"{u} = {r.choice(self.dev['warp'])}({u});")
        else:
            self.emit(f"__syncwarp({FULL});")
        return True

    def jump(self, level):
        """break or continue under a condition no more divergent than the loop allows."""
        loop = self.loops[-1]
        cond_level = self.r.randrange(loop.level + 1)
        if max(level, cond_level) > loop.level:
            return False
        self.emit(f"if ({self.cond(cond_level)}) {self.r.choice(['break', 'continue'])};")
        return False

    def block_exit(self):
        """Every thread of some blocks (never the first) stores and returns."""
        self.emit(f"if (bid != 0u && ({self.cond(0)})) {{")
        self.indent += 1
        self.store()
        self.emit("return;")
        self.indent -= 1
        self.emit("}")
        return False

    def statement(self, level):
        r = self.r
        depth = len(self.scopes)
        choices = [("assign", 6), ("grid", 1), ("thread_if", 2), ("thread_loop", 1)]
        if depth < 5:
            choices += [("thread_if", 1)]
        if level == 0:
            choices += [("exchange", 4), ("barrier", 2)]
            if depth < 4:
                choices += [("uniform_loop", 3), ("uniform_if", 2)]
            choices += [("exit", 1)]
        if self.warp and level <= 1:
            choices += [("warp_op", 4)]
            if depth < 4:
                choices += [("warp_if", 2), ("warp_loop", 1)]
        if self.loops:
            choices += [("jump", 1)]
        names, weights = zip(*choices)
        what = r.choices(names, weights)[0]
        if what == "assign":
            return self.assign()
        if what == "grid":
            return self.grid_stride()
        if what == "thread_if":
            return self.if_else(level, 2)
        if what == "thread_loop":
            return self.loop(level, 2)
        if what == "exchange":
            return self.exchange()
        if what == "barrier":
            self.barrier()
            return True
        if what == "uniform_loop":
            return self.loop(0, 0)
        if what == "uniform_if":
            return self.if_else(0, 0)
        if what == "exit":
            return self.block_exit()
        if what == "warp_op":
            return self.warp_op()
        if what == "warp_if":
            return self.if_else(level, 1)
        if what == "warp_loop":
            return self.loop(level, 1)
        return self.jump(level)

    # ---- the kernel
    def slots(self):
        out = []
        for v in self.outputs:
            if v.kind == "int":
                out.append((v.name, f"(unsigned){v.name}"))
            elif v.kind == "unsigned":
                out.append((v.name, v.name))
            elif v.kind == "float":
                out.append((v.name, f"__float_as_uint({v.name})"))
            elif v.kind == "arr":
                out += [(f"{v.name}[{i}]", f"(unsigned){v.name}[{i}]") for i in range(4)]
            elif v.kind == "int2":
                out += [(f"{v.name}.{c}", f"(unsigned){v.name}.{c}") for c in "xy"]
            else:
                out += [(f"{v.name}.{c}", f"__float_as_uint({v.name}.{c})") for c in "xyzw"]
        return out

    def store(self):
        for i, (_, value) in enumerate(self.slots()):
            self.emit(f"mine[{i}] = {value};")

    def generate(self):
        r = self.r
        s = self.scopes[0]
        for kind in ["int", "int", "unsigned", "unsigned", "float", "float"]:
            init = {"int": lambda: f"(int)((tid * {r.randrange(1, 9)}u + bid) % 1000u) - {r.randrange(500)}",
                    "unsigned": lambda: f"in[(gtid * 5u + {r.randrange(IN_WORDS)}u) % {IN_WORDS}u] ^ tid",
                    "float": lambda: f"(float)((int)(tid % {r.randrange(2, 60)}u) - {r.randrange(30)})"}[kind]()
            self.declare(kind, init)
        arr = Var(self.fresh("arr"), "arr")
        self.emit(f"int {arr.name}[4] = {{(int)lane, {r.randrange(100)}, (int)(tid % 7u), p1}};")
        s.append(arr)
        self.declare("int2", f"make_int2((int)threadIdx.x, (int)threadIdx.y - {r.randrange(5)})")
        self.declare("float4", f"make_float4((float)threadIdx.x, (float)blockIdx.x, {r.randrange(-9, 9)}.0f, (float)p0)")
        self.outputs = list(s)
        if r.random() < 0.5:  # the kernel's own shared arrays instead of the file's
            self.emit("__shared__ unsigned sh_u[1024];")
            self.emit("__shared__ float sh_f[1024];")
            self.emit("__shared__ int2 sh_v[1024];")
        # One barrier every block reaches outside any loop, so that the
        # kernel's first launch meets a sync point (blocks other than the
        # first may leave earlier).
        n = r.randrange(3, 8)
        forced = r.randrange(n)
        for k in range(n):
            if k == forced:
                self.exchange()
            else:
                self.statement(0)
        # Past the last sync point some threads store and leave.
        if r.random() < 0.6:
            self.emit(f"if ({self.cond(2)}) {{")
            self.indent += 1
            self.store()
            self.emit("return;")
            self.indent -= 1
            self.emit("}")
        for _ in range(r.randrange(3)):
            self.statement(2)
        self.store()
        return self

    def text(self):
        slots = self.slots()
        head = []
        if self.uses_dyn and self.dyn_name != "dyn_words":
            head.append(f"    extern __shared__ unsigned {self.dyn_name}[];")
        body = "\n".join(head + PROLOGUE.format(slots=len(slots)).splitlines() + self.lines)
        return (f"// kernel k{self.index} begin\n"
                f"__global__ void k{self.index}(unsigned* out, const unsigned* in, int p0, int p1) {{\n{body}\n}}\n"
                f"// kernel k{self.index} end\n")


PROLOGUE = """    const unsigned tid = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
    const unsigned nthr = blockDim.x * blockDim.y * blockDim.z;
    const unsigned lane = tid & 31u;
    const unsigned bid = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
    const unsigned gtid = bid * nthr + tid;
    const unsigned gsize = nthr * gridDim.x * gridDim.y * gridDim.z;
    unsigned* const mine = out + (size_t)gtid * {slots}u;
    (void)lane; (void)gsize;"""


def device_functions(rng):
    """Helpers kernels call: with block barriers (called by whole blocks),
    with warp shuffles (called by whole warps) and without sync points."""
    text, names = [], {"block": [], "warp": [], "mix": []}
    for j in range(rng.randrange(1, 3)):
        name = f"dev_block{j}"
        names["block"].append(name)
        rounds = rng.randrange(1, 3)
        off = rng.randrange(1, 30)
        mul = rng.getrandbits(32) | 1
        extra = ""
        if rng.random() < 0.5:
            extra = ("        if (__syncthreads_or((v & 7u) == 0u)) v += 1u;\n"
                     if rng.random() < 0.5 else "        v += (unsigned)__syncthreads_count((v & 3u) == 1u);\n")
        text.append(f"""__device__ unsigned {name}(unsigned v, unsigned tid, unsigned n) {{
    __shared__ unsigned buf[1024];
    for (int r = 0; r < {rounds}; ++r) {{
        buf[tid] = v * {mul}u + (unsigned)r;
        __syncthreads();
        v ^= buf[(tid + {off}u + (unsigned)r) % n];
        __syncthreads();
{extra}    }}
    return v;
}}
""")
    for j in range(rng.randrange(1, 3)):
        name = f"dev_warp{j}"
        names["warp"].append(name)
        fn = rng.choice(["__shfl_xor_sync", "__shfl_down_sync"])
        op = rng.choice(["+=", "^="])
        text.append(f"""__device__ unsigned {name}(unsigned v) {{
    for (int o = 16; o > 0; o >>= 1) v {op} {fn}({FULL}, v, o);
    return v;
}}
""")
    names["mix"].append("dev_mix")
    text.append(f"__device__ int dev_mix(int a, unsigned b) {{ return (a * {rng.randrange(2, 8)} + (int)(b % 97u)) % {BOUND}; }}\n")
    return "\n".join(text), names


MAIN = r"""
namespace {

int failures = 0;
int dump_kernel = -1, dump_shape = -1;

unsigned long long fnv1a(const unsigned char* p, size_t n) {
    unsigned long long h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
    return h;
}

// After a launch: its errors, the hash of its output, every word on request.
void finish(int kernel, int shape, dim3 g, dim3 b, size_t shared, int p0, int p1, unsigned* d, size_t words,
            const char* const* slot_names, size_t slots) {
    cudaError_t e = cudaGetLastError();
    if (e == cudaSuccess) e = cudaDeviceSynchronize();
    std::vector<unsigned> h(words);
    if (e == cudaSuccess) e = cudaMemcpy(h.data(), d, words * sizeof(unsigned), cudaMemcpyDeviceToHost);
    cudaFree(d);
    if (e != cudaSuccess) ++failures;
    std::printf("k%d shape %d grid %ux%ux%u block %ux%ux%u shared %zu p0 %d p1 %d: error %d hash %016llx\n", kernel,
                shape, g.x, g.y, g.z, b.x, b.y, b.z, shared, p0, p1, (int)e,
                fnv1a(reinterpret_cast<const unsigned char*>(h.data()), words * sizeof(unsigned)));
    if (kernel == dump_kernel && shape == dump_shape)
        for (size_t i = 0; i < words; ++i)
            std::printf("k%d shape %d word %zu thread %zu %s = 0x%08x\n", kernel, shape, i, i / slots,
                        slot_names[i % slots], h[i]);
}

unsigned* output(size_t words) {
    unsigned* d = nullptr;
    if (cudaMalloc(&d, words * sizeof(unsigned)) != cudaSuccess) {
        std::printf("cudaMalloc of %zu words failed\n", words);
        std::exit(2);
    }
    cudaMemset(d, 0xa5, words * sizeof(unsigned));
    return d;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--dump") == 0) {
        dump_kernel = std::atoi(argv[2]);
        dump_shape = std::atoi(argv[3]);
    }
    std::vector<unsigned> host_in(@WORDS@);
    unsigned x = @SEED@u * 2654435761u + 1u;
    for (unsigned& w : host_in) w = x = x * 1664525u + 1013904223u;
    unsigned* in = nullptr;
    if (cudaMalloc(&in, host_in.size() * sizeof(unsigned)) != cudaSuccess) return 2;
    cudaMemcpy(in, host_in.data(), host_in.size() * sizeof(unsigned), cudaMemcpyHostToDevice);
@LAUNCHES@
    cudaFree(in);
    std::printf("%d launch errors\n", failures);
    return failures == 0 ? 0 : 1;
}
"""


def launches(k, kernel, rng):
    blocks = WARP_BLOCKS if kernel.warp else ANY_BLOCKS
    shapes = rng.sample(blocks, 3)
    if not kernel.warp and all((x * y * z) % 32 == 0 for x, y, z in shapes):
        shapes[0] = (33, 1, 1)
    slots = len(kernel.slots())
    names = ", ".join(f'"{n}"' for n, _ in kernel.slots())
    out = [f"    {{\n        static const char* const names[] = {{{names}}};"]
    for s, b in enumerate(shapes):
        g = GRIDS[0] if s == 0 else rng.choice(GRIDS)
        words = g[0] * g[1] * g[2] * b[0] * b[1] * b[2] * slots
        shared = 8 * b[0] * b[1] * b[2] if kernel.uses_dyn else 0
        p0, p1 = rng.randrange(6), rng.randrange(-3, 7)
        out.append(f"""        {{
            const dim3 g({g[0]}, {g[1]}, {g[2]}), b({b[0]}, {b[1]}, {b[2]});
            unsigned* d = output({words});
            k{k}<<<g, b, {shared}>>>(d, in, {p0}, {p1});
            finish({k}, {s}, g, b, {shared}, {p0}, {p1}, d, {words}, names, {slots});
        }}""")
    out.append("    }")
    return "\n".join(out)


def program(seed, count, only):
    prog = random.Random(f"barrier-kernels/{seed}")
    dev_text, dev = device_functions(prog)
    kernels, calls = [], []
    for k in range(count):
        rng = random.Random(f"barrier-kernels/{seed}/{k}")
        kernel = Kernel(rng, k, rng.random() < 0.45, dev).generate()
        if only is None or k in only:
            kernels.append(kernel.text())
            calls.append(launches(k, kernel, rng))
    head = f"""// Random barrier kernels from seed {seed} (fuzz/barrier_kernels/generate.py).
#include <cuda_runtime.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

__shared__ unsigned sh_u[1024];
__shared__ float sh_f[1024];
__shared__ int2 sh_v[1024];
extern __shared__ unsigned dyn_words[];

"""
    main = MAIN.replace("@WORDS@", str(IN_WORDS)).replace("@SEED@", str(seed % (1 << 32)))
    main = main.replace("@LAUNCHES@", "\n".join(calls))
    return head + dev_text + "\n" + "\n".join(kernels) + main


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", type=int, required=True)
    ap.add_argument("--kernels", type=int, default=5)
    ap.add_argument("--only", help="comma-separated kernel numbers to keep")
    ap.add_argument("--out", required=True)
    a = ap.parse_args()
    only = None if a.only is None else {int(x) for x in a.only.split(",")}
    text = program(a.seed, a.kernels, only)
    with open(a.out, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
