#!/usr/bin/env python3
"""The plot step of bench/run: draws size-vs-time.png and
sections-vs-time.png into DIR from the measurements bench/measure.py wrote.

  bench/plot.py MEASUREMENTS.json DIR
"""
import json
import os
import shutil
import subprocess
import sys

from report import ms

MB = 1024 * 1024
KB = 1024


def quoted(path):
    # A single-quoted gnuplot string has no escapes but '' for a quote.
    return "'" + path.replace("'", "''") + "'"


def gnuplot(script):
    subprocess.run(["gnuplot"], input=script, text=True, check=True)


def size_plot(points, png):
    rows = [[p["bytes"], p["one"], p["durable"], p["python"], p["hundred"]] for p in points]
    data = "\n".join(f"{r[0]} {r[1]:.5f} {r[2]:.5f} {r[3]:.5f} " + ("NaN" if r[4] is None else f"{r[4]:.5f}")
                     for r in rows)
    last = rows[-1]
    hundred_last = [r for r in rows if r[4] is not None][-1]
    stop_mb = hundred_last[0] / MB
    stop = f"{stop_mb:.0f} MB" if stop_mb >= 1 else f"{hundred_last[0] / KB:.0f} KB"
    next_size = [r[0] for r in rows if r[0] > hundred_last[0]]
    why = (f"100 names end at {stop}: at {next_size[0] / MB:.0f} MB one run\\nwould write "
           f"{100 * next_size[0] / 1e9:.0f} GB and sync it 200 times") if next_size else "100 names"
    gnuplot(f"""
$sizes << EOD
{data}
EOD
set terminal pngcairo size 1000,680 font ",11"
set output {quoted(png)}
set title "Run time against the size of wincmd.ini (median of hyperfine runs, log-log)"
set logscale xy
set xlabel "size of wincmd.ini"
set ylabel "run time"
set xrange [8*1024:260*1024*1024]
set yrange [0.0007:60]
set xtics ("10 KB" 10240, "30 KB" 30720, "100 KB" 102400, "300 KB" 307200, "1 MB" 1048576, "10 MB" 10485760, "100 MB" 104857600)
set ytics ("1 ms" 0.001, "3 ms" 0.003, "10 ms" 0.01, "30 ms" 0.03, "100 ms" 0.1, "300 ms" 0.3, "1 s" 1, "3 s" 3, "10 s" 10, "30 s" 30)
set grid
set rmargin 24
set bmargin 8
set key at screen 0.5, screen 0.02 center bottom horizontal maxrows 2 box
set object 1 rect from graph 0, graph 0 to first 1048576, graph 1 behind fillcolor rgb "#eef4fb" fillstyle solid noborder
set label 1 "typical wincmd.ini: under 1 MB" at 9*1024, 35 left textcolor rgb "#335577"
set label 2 "1 name: {ms(last[1])}" at {last[0]}, {last[1]} offset 1.5,0.3 left
set label 3 "its durable floor: {ms(last[2])}" at {last[0]}, {last[2]} offset 1.5,-0.6 left
set label 4 "python, 1 name: {ms(last[3])}" at {last[0]}, {last[3]} offset 1.5,0 left
set label 5 "{why}" at {hundred_last[0]}, {hundred_last[4]} offset 0,2.2 right
plot $sizes using 1:2 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "vantorel, 1 name present", \\
     $sizes using 1:3 with linespoints lw 1 dt 2 pt 6 lc rgb "#555555" title "durable floor for 1 name (read, write, 2 syncs)", \\
     $sizes using 1:4 with linespoints lw 2 pt 5 lc rgb "#ff7f0e" title "python filter, 1 name (no sync)", \\
     $sizes using 1:5 with linespoints lw 2 pt 9 lc rgb "#2ca02c" title "vantorel, 100 names present (100 synced replacements)"
""")


def sections_plot(points, png):
    rows = [[p["sections"], p["file_bytes"], p["vantorel"], p["one"], p["read"], p["python"]] for p in points]
    data = "\n".join(f"{r[0]} {r[1]} {r[2]:.5f} {r[3]:.5f} {r[4]:.5f} {r[5]:.5f}" for r in rows)
    last = rows[-1]
    gnuplot(f"""
$sections << EOD
{data}
EOD
set terminal pngcairo size 1000,620 font ",11"
set output {quoted(png)}
set title "100,000 absent names against the number of sections (headers only; median of hyperfine runs, log-log)"
set logscale xy
set xlabel "sections in wincmd.ini"
set ylabel "run time"
set xrange [70:1500000]
set yrange [0.0005:10]
set xtics ("100" 100, "1,000" 1000, "10,000" 10000, "100,000" 100000, "1,000,000" 1000000)
set ytics ("1 ms" 0.001, "3 ms" 0.003, "10 ms" 0.01, "30 ms" 0.03, "100 ms" 0.1, "300 ms" 0.3, "1 s" 1, "3 s" 3)
set grid
set rmargin 26
set bmargin 8
set key at screen 0.5, screen 0.02 center bottom horizontal maxrows 2 box
set label 1 "100,000 names: {ms(last[2])}" at {last[0]}, {last[2]} offset 1,0 left
set label 2 "1 name: {ms(last[3])}" at {last[0]}, {last[3]} offset 1,0 left
set label 3 "start and one read: {ms(last[4])}" at {last[0]}, {last[4]} offset 1,0 left
set label 4 "python filter: {ms(last[5])}" at {last[0]}, {last[5]} offset 1,0 left
plot $sections using 1:3 with linespoints lw 2 pt 7 lc rgb "#1f77b4" title "vantorel, 100,000 absent names", \\
     $sections using 1:4 with linespoints lw 2 pt 7 dt 3 lc rgb "#1f77b4" title "vantorel, 1 absent name (start, read, index)", \\
     $sections using 1:5 with linespoints lw 1 dt 2 pt 6 lc rgb "#555555" title "start and one read of the file (durable floor, no erase)", \\
     $sections using 1:6 with linespoints lw 2 pt 5 lc rgb "#ff7f0e" title "python filter, same list"
""")


def main():
    if len(sys.argv) != 3:
        raise SystemExit("usage: bench/plot.py MEASUREMENTS.json DIR")
    if not shutil.which("gnuplot"):
        print("bench/plot.py: gnuplot is not installed, no plots drawn", file=sys.stderr)
        return
    with open(sys.argv[1]) as f:
        m = json.load(f)
    os.makedirs(sys.argv[2], exist_ok=True)
    size_plot(m["size_points"], os.path.join(sys.argv[2], "size-vs-time.png"))
    sections_plot(m["section_points"], os.path.join(sys.argv[2], "sections-vs-time.png"))


if __name__ == "__main__":
    main()
