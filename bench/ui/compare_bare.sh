#!/usr/bin/env bash
# 岚钥 beside a bare Qt Quick list of the same size, in one run on this machine under Xvfb:
# first complete frame, resident memory at 5 s and idle CPU from 5 s to 20 s, medians of ROUNDS,
# with the software renderer and with OpenGL (llvmpipe). The app runs on its real keyring in a
# private D-Bus session, its vault seeded with ACCOUNTS accounts through quillkey-cli. gate_ms: when
# the app's start (vault read and update check) let the home screen in, part of its first frame.
#   bench/ui/compare_bare.sh [ACCOUNTS...]        (default: 200 1000; ROUNDS=3; RAW=1 adds every round)
# NAMES=chinese seeds Chinese issuers and names (their pinyin is prepared for the search) instead
# of Latin ones.
# QUILLKEY_BENCH_DIR: release build folder with benchmarks (default build/bench); QUILLKEY_CLI: the
# quillkey-cli that seeds the vaults (default: built there). QUILLKEY_BASE_DIR: a build folder of an
# earlier commit; its bench_app_run runs in the same rounds ("base"), for before/after figures taken
# side by side on a busy machine.
set -euo pipefail
cd "$(dirname "$0")/../.."
counts=${*:-200 1000}
rounds=${ROUNDS:-3}
for tool in Xvfb dbus-run-session gnome-keyring-daemon; do
  command -v "$tool" >/dev/null || { echo "compare_bare.sh needs $tool" >&2; exit 1; }
done

dir=${QUILLKEY_BENCH_DIR:-build/bench}
if [ "$dir" = build/bench ]; then
  cmake --preset bench >/dev/null
else
  # As the bench preset: the start's update check goes to a closed local port (no name lookups).
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUILLKEY_BUILD_TESTS=OFF -DQUILLKEY_BUILD_BENCH=ON \
    -DQUILLKEY_SERVICE_BASE_URL=http://127.0.0.1:9 >/dev/null
fi
cmake --build "$dir" --target bench_app_run bench_bare_list >/dev/null
dir=$(cd "$dir" && pwd)
# The seeding tool; any build of it will do (QUILLKEY_CLI).
cli=${QUILLKEY_CLI:-}
if [ -z "$cli" ]; then
  cmake --build "$dir" --target quillkey-cli >/dev/null
  cli=$dir/src/cli/quillkey-cli
fi

base=${QUILLKEY_BASE_DIR:+$(cd "$QUILLKEY_BASE_DIR" && pwd)/bench/ui/bench_app_run}
[ -z "$base" ] || [ -x "$base" ] || { echo "no bench_app_run in QUILLKEY_BASE_DIR" >&2; exit 1; }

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

# One program once: prints its three figures as "first_frame_ms=… rss_mib=… idle_cpu_percent=…".
run_one() {
  local program=$1 backend=$2 rows=$3
  local env=(DISPLAY="$display" BENCH_ROWS="$rows")
  if [ "$backend" = software ]; then
    env+=(QT_QUICK_BACKEND=software)
  else
    env+=(LIBGL_ALWAYS_SOFTWARE=1 QT_XCB_GL_INTEGRATION=xcb_glx)
  fi
  env "${env[@]}" BENCH_T0_NS="$(date +%s%N)" timeout 60 "$program" 2>/dev/null | tr '\n' ' '
  echo
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { tr ' ' '\n' | sed -n "s/^$1=//p"; }

printf '%-8s %-9s %-22s %10s %10s %10s %10s %10s\n' accounts backend program first_ms rss_MiB idle_cpu% frames/s gate_ms
for count in $counts; do
  home=$work/home-$count
  mkdir -p "$home/runtime" && chmod 700 "$home/runtime"
  if [ "${NAMES:-}" = chinese ]; then
    python3 - "$count" >"$work/seed-$count.txt" <<'PY'
import sys
from urllib.parse import quote
issuers = ["阿里云", "中国银行", "招商银行", "腾讯云", "京东", "支付宝", "重庆农村商业银行", "厦门航空", "哔哩哔哩", "百度网盘"]
people = ["张伟", "王芳", "李娜", "刘洋", "陈静", "杨磊"]
for i in range(1, int(sys.argv[1]) + 1):
    issuer = quote(f"{issuers[i % len(issuers)]}{i}")
    name = quote(f"{people[i % len(people)]}{i}")
    print(f"otpauth://totp/{issuer}:{name}?secret=JBSWY3DPEHPK3PXP&issuer={issuer}")
PY
  else
    for i in $(seq 1 "$count"); do
      printf 'otpauth://totp/Issuer%%20%d:user%d%%40example.com?secret=JBSWY3DPEHPK3PXP&issuer=Issuer%%20%d\n' "$i" "$i" "$i"
    done >"$work/seed-$count.txt"
  fi
  export HOME=$home XDG_RUNTIME_DIR=$home/runtime XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
  export count rounds dir work display cli base
  export -f run_one median field
  dbus-run-session -- bash -c '
    set -euo pipefail
    eval "$(printf "bench\n" | gnome-keyring-daemon --unlock --components=secrets)" >/dev/null
    "$cli" import "$work/seed-$count.txt" >/dev/null
    for backend in software opengl; do
      programs="bare app${base:+ base}"
      for program in $programs; do : >"$work/$program"; done
      # The order turns every round: a program that always started right after the same one would
      # also carry the after-effects of that one (a machine waking from idle seconds costs the next
      # start several milliseconds).
      order=($programs)
      for round in $(seq 1 "$rounds"); do
        for i in "${!order[@]}"; do
          program=${order[$(( (i + round - 1) % ${#order[@]} ))]}
          case $program in
            bare) run_one "$dir/bench/ui/bench_bare_list" "$backend" "$count" >>"$work/bare" ;;
            app) run_one "$dir/bench/ui/bench_app_run" "$backend" "$count" >>"$work/app" ;;
            base) run_one "$base" "$backend" "$count" >>"$work/base" ;;
          esac
        done
      done
      for program in $programs; do
        printf "%-8s %-9s %-22s %10s %10s %10s %10s %10s\n" "$count" "$backend" "$program" \
          "$(field first_frame_ms <"$work/$program" | median)" "$(field rss_mib <"$work/$program" | median)" \
          "$(field idle_cpu_percent <"$work/$program" | median)" "$(field idle_frames_per_s <"$work/$program" | median)" \
          "$(field gate_ready_ms <"$work/$program" | median)"
        [ -z "${RAW:-}" ] || sed "s/^/    $program: /" "$work/$program"
      done
      awk -v b="$(field first_frame_ms <"$work/bare" | median)" -v a="$(field first_frame_ms <"$work/app" | median)" \
          -v rb="$(field rss_mib <"$work/bare" | median)" -v ra="$(field rss_mib <"$work/app" | median)" \
          -v cb="$(field idle_cpu_percent <"$work/bare" | median)" -v ca="$(field idle_cpu_percent <"$work/app" | median)" \
          -v n="$count" -v k="$backend" \
          "BEGIN { printf \"%-8s %-9s %-22s %9.2fx %+9.1f %9.2fx\n\", n, k, \"quillkey / bare\", a / b, ra - rb, (cb > 0 ? ca / cb : 0) }"
      [ -z "$base" ] || awk -v b="$(field first_frame_ms <"$work/bare" | median)" -v a="$(field first_frame_ms <"$work/base" | median)" \
          -v rb="$(field rss_mib <"$work/bare" | median)" -v ra="$(field rss_mib <"$work/base" | median)" \
          -v cb="$(field idle_cpu_percent <"$work/bare" | median)" -v ca="$(field idle_cpu_percent <"$work/base" | median)" \
          -v n="$count" -v k="$backend" \
          "BEGIN { printf \"%-8s %-9s %-22s %9.2fx %+9.1f %9.2fx\n\", n, k, \"base / bare\", a / b, ra - rb, (cb > 0 ? ca / cb : 0) }"
    done
  '
done
