#!/usr/bin/env bash
# Where the resident memory of a running program goes, mapping by mapping: the start benchmark's
# app (bench_app_run) and the bare list (bench_bare_list) side by side under Xvfb, each read from
# /proc/<pid>/smaps when its probe reads its own memory (5 s after launch) and summed by what is
# mapped (the heap and other anonymous memory, each library, fonts, caches).
#   bench/app/memory_breakdown.sh [ACCOUNTS] [BACKEND]     (default: 200 software; BACKEND opengl)
# QUILLKEY_BENCH_DIR: release build folder with benchmarks (default build/bench). TOP: rows shown (25).
# PROGRAM_ENV: extra VAR=value words for both programs (e.g. "MALLOC_ARENA_MAX=1").
set -euo pipefail
cd "$(dirname "$0")/../.."
count=${1:-200}
backend=${2:-software}
top=${TOP:-25}
dir=$(cd "${QUILLKEY_BENCH_DIR:-build/bench}" && pwd)
cli=${QUILLKEY_CLI:-$dir/src/cli/quillkey-cli}
for tool in Xvfb dbus-run-session gnome-keyring-daemon "$cli" "$dir/bench/ui/bench_app_run"; do
  command -v "$tool" >/dev/null || { echo "memory_breakdown.sh needs $tool" >&2; exit 1; }
done

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1

home=$work/home
mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
for i in $(seq 1 "$count"); do
  printf 'otpauth://totp/Issuer%%20%d:user%d%%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Issuer%%20%d\n' "$i" "$i" "$i"
done >"$work/seed.txt"
export HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export count backend dir work display cli top KEEP=${KEEP:-} PROGRAM_ENV=${PROGRAM_ENV:-}

# Sums the Rss of /proc/PID/smaps by mapping: "[heap]", "[anon]" (no name), a file's base name.
summarise() {
  awk -v top="$top" '
    /^[0-9a-f]+-[0-9a-f]+ / { name = ($6 == "") ? "[anon]" : $6; sub(/.*\//, "", name); next }
    /^Rss:/ { rss[name] += $2; total += $2 }
    /^Anonymous:/ { anon += $2 }
    END {
      printf "  %-44s %8.1f MiB (anonymous %.1f)\n", "total", total / 1024, anon / 1024
      n = 0
      for (k in rss) order[++n] = k
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (rss[order[j]] > rss[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
      for (i = 1; i <= n && i <= top; i++) printf "  %-44s %8.1f MiB\n", order[i], rss[order[i]] / 1024
    }' "$1"
}
export -f summarise

dbus-run-session -- bash -c '
  set -euo pipefail
  eval "$(printf "bench\n" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
  "$cli" import "$work/seed.txt" >/dev/null
  env=(DISPLAY="$display" BENCH_ROWS="$count")
  if [ "$backend" = software ]; then env+=(QT_QUICK_BACKEND=software); else env+=(LIBGL_ALWAYS_SOFTWARE=1 QT_XCB_GL_INTEGRATION=xcb_glx); fi
  for program in bench_bare_list bench_app_run; do
    # shellcheck disable=SC2086
    env "${env[@]}" $PROGRAM_ENV BENCH_T0_NS="$(date +%s%N)" "$dir/bench/ui/$program" >"$work/$program.out" 2>/dev/null &
    pid=$!
    # The probe reports its memory 5 s after launch (or at its first complete frame, if later).
    for _ in $(seq 1 600); do grep -q "^rss_mib=" "$work/$program.out" && break; sleep 0.1; done
    cp "/proc/$pid/smaps" "$work/$program.smaps"
    echo "$program ($count rows, $backend): $(grep -c "" /proc/$pid/maps) mappings, $(ls /proc/$pid/task | wc -l) threads"
    summarise "$work/$program.smaps"
    [ -z "${KEEP:-}" ] || cp "$work/$program.smaps" "$KEEP.$program.smaps"
    kill "$pid"; wait "$pid" 2>/dev/null || true
  done
'
