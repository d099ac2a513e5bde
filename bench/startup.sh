#!/usr/bin/env bash
# Start-up time and memory of Vantrel against a bare WebKitGTK window that loads an empty page,
# measured in the same run on a private Xvfb display, runs interleaved. Prints the medians, their
# ratios, the stripped executable size and the gzip size of the UI script. Not a test.
#
#   bench/startup.sh [runs]        (default 5 runs of each, after one warm-up of each)
#
# Each run starts with an empty profile; the file cache is left warm for both alike.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-5}
build="$root/build/bench"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_TESTS=OFF \
  -DVANTREL_BENCH=ON >/dev/null
cmake --build "$build" --target vantrel bench_bare_window bench_first_paint >/dev/null

work=$(mktemp -d)
xvfb_pid=""
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/displayfd"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
  [ -s "$work/displayfd" ] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$work/displayfd")"
export NO_AT_BRIDGE=1

# One measured start: prints "<first paint ms> <pss kB> <page background ms>".
measure() {
  local kind=$1 home
  home=$(mktemp -d "$work/home.XXXX")
  mkdir -p "$home/cwd"
  local out
  if [ "$kind" = vantrel ]; then
    # The title bar's text must be there: that is the UI's first paint.
    out=$(cd "$home/cwd" && HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      timeout 180 "$build/bench/bench_first_paint" --dark-top 26 -- "$build/main/vantrel" 2>/dev/null)
  else
    out=$(cd "$home/cwd" && HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
      timeout 180 "$build/bench/bench_first_paint" -- "$build/bench/bench_bare_window" 2>/dev/null)
  fi
  rm -rf "$home"
  local ms kb page
  ms=$(sed -n 's/^first_paint_ms=//p' <<<"$out")
  page=$(sed -n 's/^page_ms=//p' <<<"$out")
  kb=$(sed -n 's/^pss_kb=\([0-9]*\).*/\1/p' <<<"$out")
  [ -n "$ms" ] && [ -n "$kb" ] || { echo "measurement of $kind failed" >&2; return 1; }
  echo "$ms $kb $page"
}

median() { sort -n | awk '{a[NR]=$1} END {if (NR%2) print a[(NR+1)/2]; else print (a[NR/2]+a[NR/2+1])/2}'; }

measure vantrel >/dev/null
measure bare >/dev/null
: >"$work/vantrel" >"$work/bare"
for i in $(seq 1 "$runs"); do
  measure vantrel >>"$work/vantrel"
  measure bare >>"$work/bare"
  echo "run $i: vantrel $(tail -n1 "$work/vantrel")  bare $(tail -n1 "$work/bare")  (paint ms, kB, page ms)" >&2
done

v_ms=$(cut -d' ' -f1 "$work/vantrel" | median)
b_ms=$(cut -d' ' -f1 "$work/bare" | median)
v_kb=$(cut -d' ' -f2 "$work/vantrel" | median)
v_page=$(cut -d' ' -f3 "$work/vantrel" | median)
b_kb=$(cut -d' ' -f2 "$work/bare" | median)

strip -o "$work/vantrel.stripped" "$build/main/vantrel"
exe_bytes=$(stat -c %s "$work/vantrel.stripped")
script=$(ls "$build"/frontend/dist/assets/index-*.js | head -n1)
gz_bytes=$(gzip -9 -c "$script" | wc -c)

awk -v runs="$runs" -v vm="$v_ms" -v bm="$b_ms" -v vk="$v_kb" -v bk="$b_kb" \
    -v vp="$v_page" -v exe="$exe_bytes" -v gz="$gz_bytes" 'BEGIN {
  printf "Medians of %d runs each (fresh profile per run, same Xvfb):\n", runs
  printf "  start to first paint   vantrel %7.1f ms   bare window %7.1f ms   ratio %.2f (goal <= 1.25)\n", vm, bm, vm / bm
  printf "    window up with the page background at %.1f ms (ratio %.2f); the UI text %.1f ms later\n", vp, vp / bm, vm - vp
  printf "  PSS, host + WebKit     vantrel %7.1f MB   bare window %7.1f MB   ratio %.2f (goal <= 1.20)\n", vk / 1024, bk / 1024, vk / bk
  printf "  stripped executable    %.2f MB (goal <= 5 MB)\n", exe / 1048576
  printf "  UI script, gzip -9     %.1f KB (goal <= 350 KB)\n", gz / 1024
}'
