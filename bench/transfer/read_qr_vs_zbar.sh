#!/usr/bin/env bash
# `quillkey-cli read-qr` beside `zbarimg` on screenshots holding one QR code (1080p and 4K PNG, a
# textured background so the PNG is as costly to decode as a real screenshot): whole-process wall
# time, median of RUNS alternating runs each.
#   bench/transfer/read_qr_vs_zbar.sh            (RUNS=15; QUILLKEY_BENCH_DIR: release build folder)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${RUNS:-15}
for tool in zbarimg convert; do
  command -v "$tool" >/dev/null || { echo "read_qr_vs_zbar.sh needs $tool (zbar-tools, imagemagick)" >&2; exit 1; }
done
dir=${QUILLKEY_BENCH_DIR:-build/bench}
if [ "$dir" = build/bench ]; then
  cmake --preset bench >/dev/null
fi
cmake --build "$dir" --target quillkey-cli >/dev/null
cli=$dir/src/cli/quillkey-cli

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text='otpauth://totp/GitHub:alice@example.com?secret=JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=GitHub'
"$cli" qr "$text" "$work/code.png" >/dev/null
make_shot() { # WIDTH HEIGHT OUT: a smooth coloured backdrop with a white card holding the code
  convert -size "$(($1 / 8))x$(($2 / 8))" plasma:fractal -blur 0x3 -resize "$1x$2" \
    \( -size 520x560 xc:white \) -geometry +$(($1 / 2 - 260))+$(($2 / 2 - 280)) -composite \
    \( "$work/code.png" -resize 440x440 \) -geometry +$(($1 / 2 - 220))+$(($2 / 2 - 240)) -composite -depth 8 "$3"
}
make_shot 1920 1080 "$work/shot-1080p.png"
make_shot 3840 2160 "$work/shot-4k.png"

ms() { local start end; start=$(date +%s%N); "$@" >/dev/null 2>&1 || return 1; end=$(date +%s%N); echo $(((end - start) / 1000000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-8s %12s %12s %10s\n' image read-qr_ms zbarimg_ms ratio
for shot in 1080p 4k; do
  file=$work/shot-$shot.png
  [ "$("$cli" read-qr "$file")" = "$text" ] || { echo "read-qr did not read the $shot screenshot" >&2; exit 1; }
  zbarimg -q --raw "$file" 2>/dev/null | grep -qx "$text" || { echo "zbarimg did not read the $shot screenshot" >&2; exit 1; }
  : >"$work/ours" ; : >"$work/zbar"
  for _ in $(seq 1 "$runs"); do
    ms "$cli" read-qr "$file" >>"$work/ours"
    ms zbarimg -q --raw "$file" >>"$work/zbar"
  done
  ours=$(median <"$work/ours"); zbar=$(median <"$work/zbar")
  awk -v s="$shot" -v o="$ours" -v z="$zbar" 'BEGIN { printf "%-8s %12d %12d %9.2fx\n", s, o, z, o / z }'
done
