#!/usr/bin/env python3
"""Runs one generated program built several ways and fails unless all agree.

    compare.py --seed N --source PROGRAM.cu
               --program LABEL BINARY CONVERTED yes|no  (one for each way)...

CONVERTED is the source the build compiled; yes says the kernel compiler must
have compiled it (a file it cannot parse falls back to the token converter,
which would make the comparison vacuous), no that it must not have. Every way
must exit 0 and print the same lines. On a difference it names the seed, the
launch, the first differing output word (rerunning both programs with
--dump) and prints the kernel's source.
"""
import argparse
import re
import subprocess
import sys

COMPILED_MARK = "hostrt_kc_launch("
LAUNCH = re.compile(r"^k(\d+) shape (\d+) ")


def run(binary, *args):
    p = subprocess.run([binary, *args], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=600)
    return p.returncode, p.stdout.splitlines()


def first_difference(a, b):
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return i
    return min(len(a), len(b)) if len(a) != len(b) else None


def kernel_source(path, kernel):
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = re.search(rf"// kernel k{kernel} begin\n(.*?)// kernel k{kernel} end", text, re.S)
    return m.group(1) if m else f"(kernel k{kernel} not found in {path})\n"


def check_converted(label, path, want_compiled):
    try:
        with open(path, encoding="utf-8") as f:
            compiled = COMPILED_MARK in f.read()
    except OSError as e:
        return f"{label}: cannot read its converted source {path}: {e}"
    if compiled != want_compiled:
        return (f"{label}: {path} was {'' if compiled else 'not '}compiled by the kernel compiler, "
                f"expected the opposite (see the build log for hostrt_kc's reason)")
    return None


def explain(seed, source, first, other, lines_a, lines_b, i):
    """Prints the first differing launch and word of `first` against `other`."""
    (la, ba), (lb, bb) = first, other
    print(f"seed {seed}: {la} and {lb} differ at output line {i + 1}")
    print(f"  {la}: {lines_a[i] if i < len(lines_a) else '(no line)'}")
    print(f"  {lb}: {lines_b[i] if i < len(lines_b) else '(no line)'}")
    m = LAUNCH.match(lines_a[i] if i < len(lines_a) else lines_b[i] if i < len(lines_b) else "")
    if not m:
        return
    kernel, shape = m.group(1), m.group(2)
    _, da = run(ba, "--dump", kernel, shape)
    _, db = run(bb, "--dump", kernel, shape)
    words_a = [l for l in da if l.startswith(f"k{kernel} shape {shape} word ")]
    words_b = [l for l in db if l.startswith(f"k{kernel} shape {shape} word ")]
    j = first_difference(words_a, words_b)
    if j is not None:
        print(f"first differing value of k{kernel} launch {shape}:")
        print(f"  {la}: {words_a[j] if j < len(words_a) else '(none)'}")
        print(f"  {lb}: {words_b[j] if j < len(words_b) else '(none)'}")
    print(f"kernel k{kernel} (generate.py --seed {seed} --only {kernel} rebuilds a program of it alone):")
    sys.stdout.write(kernel_source(source, kernel))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seed", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--program", nargs=4, action="append", required=True,
                    metavar=("LABEL", "BINARY", "CONVERTED", "COMPILED"))
    a = ap.parse_args()
    problems = [p for p in (check_converted(l, c, w == "yes") for l, _, c, w in a.program) if p]
    if problems:
        print("\n".join(problems))
        return 1
    results = [(label, binary, *run(binary)) for label, binary, _, _ in a.program]
    base_label, base_binary, base_rc, base_lines = results[0]
    for label, binary, rc, lines in results[1:]:
        i = first_difference(base_lines, lines)
        if i is not None:
            explain(a.seed, a.source, (base_label, base_binary), (label, binary), base_lines, lines, i)
            return 1
        if rc != base_rc:
            print(f"seed {a.seed}: same output, but {base_label} exited {base_rc} and {label} {rc}")
            return 1
    if base_rc != 0:
        print("\n".join(base_lines))
        print(f"seed {a.seed}: every way exited {base_rc} (launch errors above)")
        return 1
    launches = sum(1 for l in base_lines if LAUNCH.match(l))
    print(f"seed {a.seed}: {launches} launches, the same output from {', '.join(r[0] for r in results)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
