#!/usr/bin/env python3
"""The measuring step of bench/run: builds the tool, times it and its peers,
counts what one run does, and writes every figure to a JSON file for
bench/report.py and bench/plot.py.

  bench/measure.py [--quick] MEASUREMENTS.json

Generates its inputs (seeded) under build/bench-work and builds with the
bench preset (the Linux release build with the durable floor and the
micro-benchmarks) and, where mingw-w64 and wine are installed, the Windows
build for the wine runs. Times whole processes with hyperfine, each on a
fresh copy of the same input, and checks that every peer produced the
expected result. Every workload is timed in three rounds (one with
--quick), apart in time, each after flushing earlier writes to disk and
waiting (up to five minutes) for other work on the machine to stop.
valgrind, where present, counts instructions; strace, where present,
counts system calls.
"""
import contextlib
import json
import os
import platform
import random
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.path.join(ROOT, "build", "bench-work")
KB = 1024
MB = 1024 * 1024
QUICK = False  # set by main
ROUNDS = 3


def run_quietly(argv, **kwargs):
    subprocess.run(argv, check=True, stdout=subprocess.DEVNULL, **kwargs)


# ---------------------------------------------------------------- inputs

WORDS = ["path", "show", "sort", "font", "color", "size", "mode", "view", "last", "flags",
         "history", "filter", "width", "height", "icon", "plugin", "packer", "target"]


def section_text(rng, name, entries):
    lines = [f"[{name}]"]
    for i in range(entries):
        key = rng.choice(WORDS) + str(i)
        value = rng.choice([str(rng.randint(0, 99999)), "C:\\Users\\anna\\" + rng.choice(WORDS) + "\\",
                            ",".join(str(rng.randint(0, 999)) for _ in range(rng.randint(2, 8)))])
        lines.append(f"{key}={value}")
        if rng.random() < 0.03:
            lines.append("; " + " ".join(rng.choice(WORDS) for _ in range(4)))
    lines.append("")
    return "\r\n".join(lines) + "\r\n"


def section_names(rng, sections):
    return [f"{rng.choice(WORDS).capitalize()}{rng.choice(WORDS).capitalize()}{i}" for i in range(sections)]


def make_config(seed, target_bytes, sections):
    """A file-manager-like configuration of about target_bytes in `sections`
    sections, CR LF endings. Returns (bytes, section names). Section bodies
    are drawn from a pool of 500, which keeps large files quick to make."""
    rng = random.Random(seed)
    names = section_names(rng, sections)
    per_section = max(1, target_bytes // sections)
    entries = max(1, per_section // 24)
    bodies = [section_text(rng, "", entries).split("\r\n", 1)[1].encode("latin-1") for _ in range(500)]
    parts = [b"; settings of a file manager\r\n\r\n"]
    for i, name in enumerate(names):
        parts.append(b"[" + name.encode("latin-1") + b"]\r\n")
        parts.append(bodies[i % len(bodies)])
    return b"".join(parts), names


# Japanese words for W6's section names in code page 932. Among their
# characters: ア (83 41) and ヂ (83 61), whose second bytes are ASCII
# letters, and ゾ (83 5D), whose second byte is ']'.
WORDS_JA = ["設定", "履歴", "表示", "検索", "ゾーン", "フォント", "ツール", "ボタン", "アイコン", "ヂ",
            "幅", "色", "最近", "圧縮", "パス", "ウィンドウ", "タブ", "一覧"]


def make_config_932(seed, target_bytes, sections):
    """make_config's file with Japanese section names in code page 932."""
    rng = random.Random(seed)
    names = [f"{rng.choice(WORDS_JA)}{rng.choice(WORDS_JA)}{i}" for i in range(sections)]
    config, _ = make_config(seed, target_bytes - sections * 12, sections)
    parts = config.split(b"\r\n[")
    parts = [parts[0]] + [names[i].encode("cp932") + b"]" + part.split(b"]", 1)[1]
                          for i, part in enumerate(parts[1:])]
    return b"\r\n[".join(parts), [n.encode("cp932") for n in names]


def make_headers(seed, sections):
    """A file of `sections` section headers and nothing else."""
    names = section_names(random.Random(seed), sections)
    return b"".join(b"[" + n.encode("latin-1") + b"]\r\n" for n in names), names


def make_list(seed, present_from, present, absent):
    rng = random.Random(seed)
    names = rng.sample(present_from, present) + [f"Absent{i}Section" for i in range(absent)]
    rng.shuffle(names)
    return ("\r\n".join(names) + "\r\n").encode("latin-1")


def list_names(listing):
    return [n for n in listing.split(b"\r\n") if n]


def headers(data):
    out = []
    for line in data.splitlines():
        text = line.lstrip(b" \t")
        if text.startswith(b"["):
            out.append(text[1:].split(b"]")[0].strip(b" \t").lower())
    return out


ASCII_LOWER = str.maketrans("ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz")


def sizes_after_erases(config, names, encoding="latin-1"):
    """The size of the file after each erase that removes something, in list
    order: what the tool writes per erase. A section's header, entry and
    blank lines go and its comment lines stay, so what erasing a name
    removes does not depend on the erases before it. Names are compared as
    characters of `encoding`, ASCII letters in any case."""
    removable = {}
    current = None
    for line in config.splitlines(keepends=True):
        text = line.decode(encoding).lstrip(" \t")
        if text.startswith("["):
            current = text[1:].rstrip("\r\n").split("]")[0].strip(" \t").translate(ASCII_LOWER)
            removable[current] = removable.get(current, 0) + len(line)
        elif current is not None and not text.startswith(";"):
            removable[current] += len(line)
    size, sizes = len(config), []
    for name in names:
        removed = removable.pop(name.decode(encoding).strip(" \t").translate(ASCII_LOWER), 0)
        if removed:
            size -= removed
            sizes.append(size)
    return sizes


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


# ---------------------------------------------------------------- peers

class Peer:
    """One command to time, in its own directory, on a fresh copy of
    `original` as DIR/wincmd.ini. `check` tells what its result must be:
    "same" (the bytes vantorel leaves), "sections" (the same section
    headers), "original" (the input unchanged) or ("size", n)."""

    def __init__(self, label, kind, directory, argv, original, files, check):
        self.label = label
        self.kind = kind
        self.directory = directory
        self.argv = argv
        self.original = original
        self.target = os.path.join(directory, "wincmd.ini")
        self.check = check
        os.makedirs(directory, exist_ok=True)
        for name, data in files.items():
            path = os.path.join(directory, name)
            write(path, data)
            if name.startswith("vantorel"):
                os.chmod(path, 0o755)

    def fresh_copy(self):
        shutil.copyfile(self.original, self.target)

    # hyperfine takes each command as one string, which with --shell=none
    # it splits by shell quoting rules itself: shlex.join quotes for that.
    def command(self):
        return shlex.join(self.argv)

    def prepare(self):
        return shlex.join(["cp", self.original, self.target])


def build():
    run_quietly(["cmake", "--preset", "bench"], cwd=ROOT)
    run_quietly(["cmake", "--build", "--preset", "bench"], cwd=ROOT)
    windows = shutil.which("x86_64-w64-mingw32-g++-posix") and shutil.which("wine")
    if windows:
        run_quietly(["cmake", "--preset", "mingw"], cwd=ROOT)
        run_quietly(["cmake", "--build", "--preset", "mingw", "--target", "vantorel"], cwd=ROOT)
    release = os.path.join(ROOT, "build", "bench")
    return (os.path.join(release, "vantorel"), os.path.join(release, "bench", "durable_floor"),
            os.path.join(release, "bench", "micro_bench"),
            os.path.join(ROOT, "build", "mingw", "vantorel.exe") if windows else None)


class Workload:
    def __init__(self, key, config, listing, locale=None, encoding="latin-1"):
        self.key = key
        self.locale = locale  # LC_ALL for every peer, where set
        self.encoding = encoding  # of the section names
        self.config = config
        self.listing = listing
        self.names = list_names(listing)
        self.base = os.path.join(WORK, key)
        shutil.rmtree(self.base, ignore_errors=True)
        os.makedirs(self.base)
        self.original = os.path.join(self.base, "original.ini")
        write(self.original, config)
        self.erase_sizes = None  # set where a durable floor runs
        self.peers = []
        self.slow = []  # timed in a hyperfine run of their own, with fewer runs


def durable_peer(w, floor_bin):
    sizes = sizes_after_erases(w.config, w.names, w.encoding)
    w.erase_sizes = sizes
    directory = os.path.join(w.base, "durable")
    return Peer("durable floor", "durable", directory,
                in_locale(w, [floor_bin, os.path.join(directory, "wincmd.ini")] + [str(s) for s in sizes]),
                w.original, {},
                ("size", sizes[-1] if sizes else len(w.config)))


def in_locale(w, argv):
    """argv run in the workload's locale, if it has one."""
    if not w.locale:
        return argv
    return ["env", "LC_ALL=" + w.locale, "LOCPATH=" + os.path.join(WORK, "locales")] + argv


def ours(w, tool_bytes, label="vantorel", original=None, sub="vantorel", listing=None):
    directory = os.path.join(w.base, sub)
    return Peer(label, "vantorel", directory, in_locale(w, [os.path.join(directory, "vantorel")]), original or w.original,
                {"vantorel": tool_bytes, "sections.ini": w.listing if listing is None else listing},
                "same" if label == "vantorel" else "original")


def make_workloads(tools):
    tool, floor_bin, _, exe = tools
    tool_bytes = read(tool)
    exe_bytes = read(exe) if exe else None

    def empty_floor(w):
        directory = os.path.join(w.base, "floor")
        return Peer("floor (empty list)", "floor", directory, in_locale(w, [os.path.join(directory, "vantorel")]),
                    w.original,
                    {"vantorel": tool_bytes, "sections.ini": b""}, "original")

    def python(w):
        directory = os.path.join(w.base, "python")
        return Peer("python filter", "python", directory,
                    ["python3", os.path.join(ROOT, "bench", "peer_filter.py"), directory],
                    w.original, {"sections.ini": w.listing}, "same")

    def wine(w):
        directory = os.path.join(w.base, "wine")
        empty = os.path.join(w.base, "wine-floor")
        return [Peer("vantorel.exe under wine", "wine", directory,
                     in_locale(w, ["wine", os.path.join(directory, "vantorel.exe")]),
                     w.original, {"vantorel.exe": exe_bytes, "sections.ini": w.listing}, "same"),
                Peer("vantorel.exe under wine, empty list", "wine floor", empty,
                     in_locale(w, ["wine", os.path.join(empty, "vantorel.exe")]), w.original,
                     {"vantorel.exe": exe_bytes, "sections.ini": b""}, "original")]

    w1_config, w1_names = make_config(1, 200 * KB, 200)
    w = Workload("W1", w1_config, make_list(11, w1_names, 12, 8))
    w.peers = [ours(w, tool_bytes), durable_peer(w, floor_bin), empty_floor(w), python(w)] + (wine(w) if exe else [])
    # crudini as a user would call it: once per name, from a script that
    # works in its own directory.
    script = 'cd "$(dirname "$0")"\n' + "".join(
        shlex.join(["crudini", "--del", "wincmd.ini", n.decode("latin-1")]) + "\n" for n in w.names)
    crudini = os.path.join(w.base, "crudini")
    w.slow = [Peer("crudini per name", "crudini", crudini, ["sh", os.path.join(crudini, "del.sh")], w.original,
                   {"del.sh": script.encode("latin-1")}, "sections")]
    yield w

    config, names = make_config(2, 5 * MB, 5000)
    w = Workload("W2", config, make_list(12, names, 100, 0))
    w.peers = [ours(w, tool_bytes), durable_peer(w, floor_bin), empty_floor(w), python(w)]
    yield w

    w = Workload("W3", w1_config, make_list(13, w1_names, 0, 100000))
    w.peers = [ours(w, tool_bytes), empty_floor(w), python(w)] + (wine(w) if exe else [])
    yield w

    if not QUICK:
        config, names = make_config(4, 200 * MB, 200 * 1024)
        w = Workload("W4", config, make_list(14, names, 1, 0))
        w.peers = [ours(w, tool_bytes), durable_peer(w, floor_bin), empty_floor(w), python(w)]
        yield w

    # W1's size and shape in code page 932, Japanese names, in ja_JP.
    config, names = make_config_932(6, 200 * KB, 200)
    rng = random.Random(16)
    listing = rng.sample(names, 12) + [f"{rng.choice(WORDS_JA)}無{i}".encode("cp932") for i in range(8)]
    rng.shuffle(listing)
    w = Workload("W6", config, b"\r\n".join(listing) + b"\r\n", locale="ja_JP.UTF-8", encoding="cp932")
    w.peers = [ours(w, tool_bytes), durable_peer(w, floor_bin), empty_floor(w)] + (wine(w) if exe else [])
    yield w

    config, _ = make_headers(5, 100000)
    w = Workload("W5", config, make_list(15, [], 0, 100000))
    small_config, _ = make_headers(51, 100)
    small = os.path.join(w.base, "original-100.ini")
    write(small, small_config)
    w.peers = [ours(w, tool_bytes), ours(w, tool_bytes, "vantorel, 100-section file", small, sub="vantorel-100"),
               empty_floor(w), python(w)]
    yield w


# ---------------------------------------------------------------- timing

def measure_once(peer):
    """Runs the peer once on a fresh copy; returns (peak RSS bytes, bytes
    written, the resulting file)."""
    peer.fresh_copy()
    # GNU time is a small process of its own, so the peak is the peer's (a
    # process started by a big one would count the big one's pages).
    report = os.path.join(WORK, "time.txt")
    try:
        run_quietly(["/usr/bin/time", "-o", report, "-f", "%M %O"] + peer.argv)
    except subprocess.CalledProcessError as failed:
        raise SystemExit(f"{peer.label}: the run whose result is checked failed (status {failed.returncode})")
    with open(report) as f:
        peak_kb, blocks = map(int, f.read().split()[-2:])
    return peak_kb * 1024, blocks * 512, read(peer.target)


def check_results(w, results):
    reference = results["vantorel"][2]
    if w.key in ("W3", "W5") and reference != w.config:
        raise SystemExit(f"{w.key}: vantorel changed a file that none of the names is in")
    for p in w.peers + w.slow:
        got = results[p.label][2]
        if p.check == "same":
            ok = got == reference
        elif p.check == "sections":
            ok = headers(got) == headers(reference)
        elif p.check == "original":
            ok = got == read(p.original)
        else:
            ok = len(got) == p.check[1]
        if not ok:
            raise SystemExit(f"{w.key}: {p.label} produced a different result")
    sizes = w.erase_sizes
    if sizes is not None and len(reference) != (sizes[-1] if sizes else len(w.config)):
        raise SystemExit(f"{w.key}: the computed sizes per erase do not end at vantorel's result")


def cpu_busy(seconds=3):
    """The share of the machine's processor time that went to anything but
    idling over the next few seconds."""
    def sample():
        with open("/proc/stat") as f:
            fields = list(map(int, f.readline().split()[1:]))
        return sum(fields), fields[3] + fields[4]  # idle and iowait
    total0, idle0 = sample()
    time.sleep(seconds)
    total1, idle1 = sample()
    return 1 - (idle1 - idle0) / max(1, total1 - total0)


def wait_for_quiet(limit):
    """Waits until the writes of earlier measurements are on disk (the
    workloads write gigabytes, and their write-back slowed whatever ran
    next by half), then, up to `limit` seconds, until other work leaves the
    machine nearly idle (another developer compiles on it at times).
    Returns the busy share measured last."""
    os.sync()
    deadline = time.time() + limit
    while True:
        busy = cpu_busy()
        if busy < 0.1 or time.time() >= deadline:
            return busy
        time.sleep(5)


FAILED_RUNS = []  # what hyperfine() saw fail, for the report


def hyperfine(peers, runs, json_path, warmup=1, where=""):
    """Median wall time, mean user + system time and fastest time, per peer.
    A run that exits with another status than 0 does not stop the
    measurement: it is recorded in FAILED_RUNS, with what the command prints
    when run again, and the report lists it."""
    args = ["hyperfine", "--style", "basic", "--shell=none", "--warmup", str(warmup), "--runs", str(runs),
            "--ignore-failure", "--export-json", json_path]
    for peer in peers:
        args += ["--prepare", peer.prepare()]
    for peer in peers:
        args += ["-n", peer.label, peer.command()]
    run_quietly(args)
    with open(json_path) as f:
        results = json.load(f)["results"]
    for r in results:
        codes = [c for c in r.get("exit_codes", []) if c != 0]
        if codes:
            peer = next(p for p in peers if p.label == r["command"])
            peer.fresh_copy()
            again = subprocess.run(peer.argv, capture_output=True, text=True, errors="replace")
            said = f"status {again.returncode}: " + " ".join((again.stdout + again.stderr).split())[-300:]
            FAILED_RUNS.append({"where": where, "peer": r["command"], "failed": len(codes),
                                "runs": len(r["exit_codes"]), "statuses": sorted(set(codes)), "said": said})
            print(f"{where}: {len(codes)} of {len(r['exit_codes'])} runs of {r['command']} failed "
                  f"(statuses {sorted(set(codes))}); run again: {said}", file=sys.stderr, flush=True)
    return {r["command"]: (statistics.median(r["times"]), r["user"] + r["system"], min(r["times"]))
            for r in results}


# ---------------------------------------------------------------- counting

def micro_lookups(micro_bench):
    """ns per absent name at 1,000 and 1,000,000 sections (median of three
    repetitions, CPU time), or None where micro_bench was not built (Google
    Benchmark missing)."""
    if not os.path.exists(micro_bench):
        return None
    out = subprocess.run([micro_bench, "--benchmark_filter=BM_LookupAbsent", "--benchmark_repetitions=3",
                          "--benchmark_report_aggregates_only=true", "--benchmark_format=json",
                          f"--benchmark_min_time={0.1 if QUICK else 0.5}"],
                         check=True, capture_output=True, text=True).stdout
    figures = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            figures[b["run_name"].split("/")[1]] = b["cpu_time"]
    # A renamed benchmark must not quietly drop the figures from the report.
    if set(figures) != {"1000", "1000000"}:
        raise SystemExit(f"micro_bench gave no BM_LookupAbsent/1000 and /1000000 medians: {sorted(figures)}")
    return figures


def instructions(peer):
    """Instructions one run of the peer executes, as callgrind counts them
    (the program's total, whatever its functions are called)."""
    peer.fresh_copy()
    out_file = os.path.join(peer.directory, "callgrind.out")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out_file}"] + peer.argv,
                   check=True, capture_output=True)
    with open(out_file) as f:
        for line in f:
            if line.startswith(("totals:", "summary:")):
                return int(line.split()[1])
    raise SystemExit(f"{out_file} holds no instruction total")


def system_calls(peer):
    """The system calls of one run of the peer, by name, and how often it
    read its wincmd.ini: the opens of that file that a read() with data
    followed."""
    peer.fresh_copy()
    trace = os.path.join(peer.directory, "strace.txt")
    # -y names the file behind each descriptor; -f follows any child.
    subprocess.run(["strace", "-f", "-qq", "-y", "-o", trace] + peer.argv, check=True, capture_output=True)
    calls, reads, opened = {}, 0, set()
    call = re.compile(r"^(?:\d+\s+)?(\w+)\(")
    file_fd = re.compile(r"(\d+)<([^>]*)>")
    with open(trace, errors="replace") as f:
        for line in f:
            m = call.match(line)
            if not m:
                continue
            name = m.group(1)
            calls[name] = calls.get(name, 0) + 1
            result = line.rsplit(") = ", 1)
            if len(result) != 2:
                continue
            if name in ("open", "openat"):
                fd = file_fd.match(result[1])
                if fd and os.path.basename(fd.group(2)) == "wincmd.ini":
                    opened.add(fd.group(1))
            elif name in ("read", "pread64"):
                fd = file_fd.search(line[m.end():])
                got = result[1].split()[0]
                if fd and fd.group(1) in opened and got.isdigit() and int(got) > 0:
                    opened.discard(fd.group(1))
                    reads += 1
    return {"file_reads": reads, "calls": calls}


# ---------------------------------------------------------------- plots' points

def plot_peers(base, original, tools, entries):
    """Peers for one point of a plot: entries of (name, kind, extra)."""
    tool, floor_bin, _, _ = tools
    peers = []
    for name, kind, extra in entries:
        directory = os.path.join(base, name)
        if kind == "vantorel":
            peers.append(Peer(name, kind, directory, [os.path.join(directory, "vantorel")], original,
                              {"vantorel": read(tool), "sections.ini": extra}, None))
        elif kind == "python":
            peers.append(Peer(name, kind, directory, ["python3", os.path.join(ROOT, "bench", "peer_filter.py"),
                                                      directory], original, {"sections.ini": extra}, None))
        else:
            peers.append(Peer(name, kind, directory, [floor_bin, os.path.join(directory, "wincmd.ini")] + extra,
                              original, {}, None))
    return peers


def plot_rounds(points):
    """Times each point's peers in ROUNDS rounds, apart in time, the points
    in turn within a round; returns, per point, each peer's median of its
    rounds' medians. points: (key, base directory, peers, runs)."""
    got = {key: {} for key, _, _, _ in points}
    for round_number in range(ROUNDS):
        for key, base, peers, runs in points:
            wait_for_quiet(10 if QUICK else 120)
            t = hyperfine(peers, runs, os.path.join(base, f"hyperfine-{round_number}.json"),
                          where=f"plot point {key}, round {round_number + 1}")
            for label, (median, _, _) in t.items():
                got[key].setdefault(label, []).append(median)
    for _, base, _, _ in points:
        shutil.rmtree(base)
    return {key: {label: statistics.median(v) for label, v in t.items()} for key, t in got.items()}


def new_point(name, config):
    base = os.path.join(WORK, name)
    shutil.rmtree(base, ignore_errors=True)
    os.makedirs(base)
    original = os.path.join(base, "original.ini")
    write(original, config)
    return base, original


def size_points(tools):
    """Time against file size, 10 KB to 200 MB: one name present (vantorel,
    its durable floor, the python filter) and 100 names present."""
    sizes_kb = [10, 100, 1024, 10 * 1024] if QUICK else [10, 30, 100, 300, 1024, 3 * 1024, 10 * 1024, 30 * 1024,
                                                          100 * 1024, 200 * 1024]
    hundred_until = 1024 if QUICK else 30 * 1024  # past it, 100 replacements write gigabytes a run
    points, file_bytes = [], {}
    for size_kb in sizes_kb:
        config, names = make_config(100 + size_kb, size_kb * KB, max(200, size_kb))
        base, original = new_point(f"size{size_kb}", config)
        one = make_list(size_kb, names, 1, 0)
        hundred = make_list(size_kb, names, 100, 0)
        one_sizes = [str(s) for s in sizes_after_erases(config, list_names(one))]
        entries = [("one", "vantorel", one), ("durable", "durable", one_sizes), ("python", "python", one)]
        if size_kb <= hundred_until:
            entries.append(("hundred", "vantorel", hundred))
        points.append((size_kb, base, plot_peers(base, original, tools, entries),
                       3 if QUICK or size_kb >= 30 * 1024 else 10))
        file_bytes[size_kb] = size_kb * KB
    times = plot_rounds(points)
    return [{"bytes": file_bytes[k], "one": times[k]["one"], "durable": times[k]["durable"],
             "python": times[k]["python"], "hundred": times[k].get("hundred")} for k in sizes_kb]


def section_points(tools):
    """100,000 absent names against the number of sections, headers only."""
    counts = [100, 10000, 100000] if QUICK else [100, 1000, 10000, 100000, 1000000]
    listing = make_list(15, [], 0, 100000)
    points, file_bytes = [], {}
    for count in counts:
        config, _ = make_headers(500 + count, count)
        base, original = new_point(f"sections{count}", config)
        peers = plot_peers(base, original, tools,
                           [("vantorel", "vantorel", listing), ("one", "vantorel", b"Absent0Section\r\n"),
                            ("read", "durable", []), ("python", "python", listing)])
        points.append((count, base, peers, 3 if QUICK else 10))
        file_bytes[count] = len(config)
    times = plot_rounds(points)
    return [{"sections": c, "file_bytes": file_bytes[c], "vantorel": times[c]["vantorel"], "one": times[c]["one"],
             "read": times[c]["read"], "python": times[c]["python"]} for c in counts]


# ---------------------------------------------------------------- the run

def machine():
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    with open("/proc/meminfo") as f:
        mem = int(f.readline().split()[1]) // 1024 // 1024
    fs = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "-T", WORK], capture_output=True, text=True).stdout.strip()
    return f"{cpu}, {os.cpu_count()} cores, {mem} GiB RAM, Linux {platform.release()}, {fs} file system"


def commit():
    head = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short", "HEAD"], capture_output=True, text=True).stdout.strip()
    dirty = subprocess.run(["git", "-C", ROOT, "status", "--porcelain", "--untracked-files=no"],
                           capture_output=True, text=True).stdout.strip()
    return head + (" with uncommitted changes" if dirty else "")


def start_wine():
    os.environ.setdefault("WINEDEBUG", "-all")
    os.environ.setdefault("WINEPREFIX", os.path.join(ROOT, "build", "wineprefix"))
    if not os.path.isdir(os.environ["WINEPREFIX"]):
        subprocess.run(["wineboot", "-i"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # A resident wine server: time the tool, not its start-up.
    subprocess.run(["wineserver", "-p"], stderr=subprocess.DEVNULL)


@contextlib.contextmanager
def resident_wine(exe):
    """A resident wine server for the runs inside, stopped however they end."""
    if exe:
        start_wine()
    try:
        yield
    finally:
        if exe:
            subprocess.run(["wineserver", "-k"])


def main():
    global QUICK, ROUNDS
    args = sys.argv[1:]
    QUICK = "--quick" in args
    ROUNDS = 1 if QUICK else 3
    paths = [a for a in args if a != "--quick"]
    if len(paths) != 1:
        raise SystemExit("usage: bench/measure.py [--quick] MEASUREMENTS.json")
    out_path = os.path.abspath(paths[0])

    measured = commit()  # before this run rewrites the report and the plots
    os.makedirs(WORK, exist_ok=True)
    run_quietly([os.path.join(ROOT, "scripts", "make-locales"), os.path.join(WORK, "locales")])
    tools = build()
    exe = tools[3]
    with resident_wine(exe):
        runs = {"W1": 40, "W2": 5, "W3": 10, "W4": 3, "W5": 10, "W6": 40}
        slow_runs = 2 if QUICK else 5
        workloads = list(make_workloads(tools))
        once = {}
        for w in workloads:
            results = {p.label: measure_once(p) for p in w.peers + w.slow}
            check_results(w, results)
            once[w.key] = results

        # Rounds apart in time: a burst of other work on the machine moves one
        # round's figures, not all three.
        times = {w.key: {} for w in workloads}
        cpu = {w.key: {} for w in workloads}
        fastest = {w.key: {} for w in workloads}
        busy = []
        for round_number in range(ROUNDS):
            for w in workloads:
                busy.append(wait_for_quiet(20 if QUICK else 300))
                print(f"round {round_number + 1}/{ROUNDS}: {w.key} (machine {busy[-1]:.0%} busy before it)", flush=True)
                where = f"{w.key}, round {round_number + 1}"
                got = hyperfine(w.peers, 3 if QUICK else runs[w.key], os.path.join(w.base, f"hyperfine-{round_number}.json"),
                                where=where)
                if w.slow:
                    got.update(hyperfine(w.slow, slow_runs, os.path.join(w.base, f"hyperfine-slow-{round_number}.json"),
                                         where=where))
                for label, (median, cpu_time, least) in got.items():
                    times[w.key].setdefault(label, []).append(median)
                    cpu[w.key].setdefault(label, []).append(cpu_time)
                    fastest[w.key][label] = min(least, fastest[w.key].get(label, least))

        # Counts, not times: what one run does, told by the program's total
        # instructions and its system calls.
        w1, w3 = workloads[0], workloads[2]
        counted = None
        if shutil.which("valgrind"):
            tool_bytes = read(tools[0])
            one_absent = ours(w1, tool_bytes, "one absent name", sub="one-absent", listing=b"Absent0Section\r\n")
            counted = {"W1": instructions(w1.peers[0]), "empty list": instructions(w1.peers[2]),
                       "one absent name": instructions(one_absent)}
        calls = None
        if shutil.which("strace"):
            calls = {"W1": system_calls(w1.peers[0]), "W3": system_calls(w3.peers[0])}

        lookups = micro_lookups(tools[2])
        sizes = size_points(tools)
        sections = section_points(tools)

    measurements = {
        "commit": measured,
        "date": time.strftime("%Y-%m-%d"),
        "machine": machine(),
        "quick": QUICK,
        "rounds": ROUNDS,
        # hyperfine runs a round, per workload, and of the slow peers
        "runs": {w.key: 3 if QUICK else runs[w.key] for w in workloads},
        "slow_runs": slow_runs,
        "wine": bool(exe),
        "workloads": [{
            "key": w.key,
            "file_bytes": len(w.config),
            "names": len(w.names),
            "erase_sizes": w.erase_sizes,
            "peers": [{
                "label": p.label,
                "kind": p.kind,
                "times": times[w.key][p.label],
                "cpu": cpu[w.key][p.label],
                "fastest": fastest[w.key][p.label],
                "peak_bytes": once[w.key][p.label][0],
                "written_bytes": once[w.key][p.label][1],
            } for p in w.peers + w.slow],
        } for w in workloads],
        "busy": busy,
        "failed_runs": FAILED_RUNS,
        "instructions": counted,
        "system_calls": calls,
        "lookup_ns": lookups,
        "size_points": sizes,
        "section_points": sections,
    }
    os.makedirs(os.path.dirname(out_path), exist_ok=True)
    with open(out_path, "w") as f:
        json.dump(measurements, f, indent=1)
    print(f"measurements in {out_path}", flush=True)


if __name__ == "__main__":
    main()
