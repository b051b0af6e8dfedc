#!/usr/bin/env python3
"""The report step of bench/run: writes the Markdown report from the
measurements bench/measure.py wrote, with the text of bench/report.md.in.

  bench/report.py MEASUREMENTS.json README.md
"""
import json
import os
import statistics
import sys

TEMPLATE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "report.md.in")
MB = 1024 * 1024


def ms(seconds):
    if seconds >= 10:
        return f"{seconds:.1f} s"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 0.1:
        return f"{seconds * 1000:.0f} ms"
    if seconds >= 0.01:
        return f"{seconds * 1000:.1f} ms"
    return f"{seconds * 1000:.2f} ms"


def read_parts(path):
    """The template's parts by name: the text after each "@@ name" line."""
    parts, name = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("@@ "):
                name = line[3:].strip()
                parts[name] = []
            elif name is not None:
                parts[name].append(line)
    return {name: "".join(lines).rstrip("\n") + "\n" for name, lines in parts.items()}


class Text:
    def __init__(self, path):
        self.parts = read_parts(path)

    def block(self, name, **fields):
        """A part as it stands in the template, filled in."""
        return self.parts[name].format(**fields)

    def line(self, name, **fields):
        """A part as one line, filled in."""
        return " ".join(l.strip() for l in self.parts[name].splitlines()).format(**fields)


def size_data(points):
    lines = ["# bytes one_name_vantorel one_name_durable_floor one_name_python hundred_names_vantorel"]
    for p in points:
        hundred = "NaN" if p["hundred"] is None else f"{p['hundred']:.5f}"
        lines.append(f"{p['bytes']} {p['one']:.5f} {p['durable']:.5f} {p['python']:.5f} {hundred}")
    return "\n".join(lines) + "\n"


def section_data(points):
    lines = ["# sections file_bytes vantorel_100000_names vantorel_1_name read_file_once(durable_floor) python_filter"]
    for p in points:
        lines.append(f"{p['sections']} {p['file_bytes']} {p['vantorel']:.5f} {p['one']:.5f} {p['read']:.5f} "
                     f"{p['python']:.5f}")
    return "\n".join(lines) + "\n"


def report(m, text):
    workloads = {w["key"]: w for w in m["workloads"]}
    peers = {key: {p["label"]: p for p in w["peers"]} for key, w in workloads.items()}
    med = {key: {label: statistics.median(p["times"]) for label, p in ps.items()} for key, ps in peers.items()}

    rows = []
    for key, w in workloads.items():
        ours = med[key]["vantorel"]
        for p in w["peers"]:
            times = p["times"]
            rows.append(text.line(
                "row", key=key, peer=p["label"], guarantee=text.line("guarantee " + p["kind"]),
                median=ms(med[key][p["label"]]),
                spread=f"{ms(min(times))} – {ms(max(times))}" if len(times) > 1 else "",
                ratio="" if p["label"] == "vantorel" else f"{med[key][p['label']] / ours:.2f}",
                peak=p["peak_bytes"] / MB, written=p["written_bytes"] / MB))

    def per_round(key, a, b):
        return [x / y for x, y in zip(peers[key][a]["times"], peers[key][b]["times"])]

    def over_rounds(values):
        if len(values) < 2:
            return f"{values[0]:.2f}"
        return text.line("ratio over rounds", median=statistics.median(values),
                         rounds=", ".join(f"{v:.2f}" for v in values))

    notes = []
    durable = {}
    for key, w in workloads.items():
        if "durable floor" not in med[key]:
            continue
        values = per_round(key, "vantorel", "durable floor")
        durable[key] = statistics.median(values)
        fields = dict(key=key, ratio=over_rounds(values), erases=len(w["erase_sizes"]),
                      written=sum(w["erase_sizes"]) / MB, ours=ms(med[key]["vantorel"]),
                      floor=ms(med[key]["durable floor"]))
        if key == "W1":
            notes.append(text.line("note durable floor, W1", verdict="met" if durable[key] <= 1.2 else "not met",
                                   **fields))
        else:
            notes.append(text.line("note durable floor", **fields))

    w1 = med["W1"]
    w1_cpu = {label: statistics.median(p["cpu"]) for label, p in peers["W1"].items()}
    notes.append(text.line("note processor time", extra=ms(w1["vantorel"] - w1["durable floor"]),
                           ours=ms(w1_cpu["vantorel"]), floor=ms(w1_cpu["durable floor"]),
                           extra_cpu=ms(w1_cpu["vantorel"] - w1_cpu["durable floor"])))
    w1_erases = len(workloads["W1"]["erase_sizes"])
    counted = m["instructions"]
    if counted:
        total, empty, one = counted["W1"], counted["empty list"], counted["one absent name"]
        notes.append(text.line("note instructions", total=total / 1e6, start=empty / total,
                               first=(one - empty) / total, rest=(total - one) / total, erases=w1_erases))
    else:
        notes.append(text.line("note no valgrind"))
    calls = m["system_calls"]
    if calls:
        c = calls["W1"]["calls"]
        notes.append(text.line("note system calls, W1", reads=calls["W1"]["file_reads"], erases=w1_erases,
                               syncs=sum(c.get(n, 0) for n in ("fsync", "fdatasync")),
                               renames=sum(c.get(n, 0) for n in ("rename", "renameat", "renameat2"))))
    else:
        notes.append(text.line("note no strace"))
    notes.append(text.line("note crudini and python", crudini=w1["crudini per name"] / w1["vantorel"],
                           python=w1["python filter"] / w1["vantorel"]))
    w3 = med["W3"]
    notes.append(text.line("note W3", ours=ms(w3["vantorel"]), floor=ms(w3["floor (empty list)"]),
                           python=w3["python filter"] / w3["vantorel"]))
    if calls:
        c = calls["W3"]["calls"]
        stats = sum(c.get(n, 0) for n in ("stat", "lstat", "fstat", "newfstatat", "fstatat64", "statx"))
        notes.append(text.line("note system calls, W3", reads=calls["W3"]["file_reads"], stats=stats))
    w5 = med["W5"]
    w5_values = per_round("W5", "vantorel", "vantorel, 100-section file")
    notes.append(text.line("note W5", ratio=over_rounds(w5_values),
                           verdict="met" if statistics.median(w5_values) <= 2 else "not met",
                           ours=ms(w5["vantorel"]), small=ms(w5["vantorel, 100-section file"])))
    if m["wine"]:
        for key in ("W1", "W3"):
            wine, start = peers[key]["vantorel.exe under wine"], peers[key]["vantorel.exe under wine, empty list"]
            notes.append(text.line("note wine", key=key, wine=ms(med[key][wine["label"]]),
                                   start=ms(med[key][start["label"]]),
                                   native=med[key][wine["label"]] / med[key]["vantorel"],
                                   start_fastest=ms(start["fastest"]), wine_fastest=ms(wine["fastest"])))
    for key in ("W2", "W4"):
        if key in workloads:
            notes.append(text.line("note peak memory", key=key,
                                   ratio=peers[key]["vantorel"]["peak_bytes"] / workloads[key]["file_bytes"]))
    notes.append(text.line("note quiet machine", most=max(m["busy"]), median=statistics.median(m["busy"])))
    for failed in m["failed_runs"]:
        notes.append(text.line("note failed runs", where=failed["where"], peer=failed["peer"],
                               failed=failed["failed"], runs=failed["runs"],
                               statuses=", ".join(map(str, failed["statuses"])), said=failed["said"]))
    if not m["failed_runs"]:
        notes.append(text.line("note no failed runs"))

    micro = ""
    if m["lookup_ns"]:
        small, large = m["lookup_ns"]["1000"], m["lookup_ns"]["1000000"]
        micro = text.line("micro", small=small, large=large, growth=large / small,
                          per_name=w5["vantorel"] / 100000 * 1e9) + "\n\n"

    under_wine = ""
    if m["wine"]:
        under_wine = " " + text.line("summary under wine", wine=ms(w1["vantorel.exe under wine"]))
    summary = text.line("summary", w1_present=w1_erases, w1=ms(w1["vantorel"]), under_wine=under_wine,
                        w3=ms(w3["vantorel"]), python=w1["python filter"] / w1["vantorel"],
                        crudini=w1["crudini per name"] / w1["vantorel"], floor=durable["W1"])

    # A workload a quick run leaves out (W4) had no runs.
    runs = {f"w{number}_runs": "none" for number in range(1, 7)}
    runs.update({f"{key.lower()}_runs": count for key, count in m["runs"].items()})
    gaps = ", ".join(text.line("section gap", sections=p["sections"], gap=ms(p["vantorel"] - p["one"]))
                     for p in m["section_points"])
    return text.block("report", summary=summary, date=m["date"], commit=m["commit"], machine=m["machine"],
                      rounds=m["rounds"], slow_runs=m["slow_runs"],
                      **runs, rows="\n".join(rows), notes="\n".join(notes), micro=micro,
                      size_data=size_data(m["size_points"]), section_gaps=text.line("section gaps", gaps=gaps),
                      section_data=section_data(m["section_points"]))


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: bench/report.py MEASUREMENTS.json README.md")
    with open(sys.argv[1]) as f:
        measurements = json.load(f)
    with open(sys.argv[2], "w", encoding="utf-8") as f:
        f.write(report(measurements, Text(TEMPLATE)))


if __name__ == "__main__":
    main()
