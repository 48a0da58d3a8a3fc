#!/usr/bin/env bash
# Decoding the benchmark recording as whole processes, side by side with
# FFmpeg decoding the same frames coded as ZMBV 5-6-5:
#   capsule frames REC --crc    vs    ffmpeg -i X.avi -f framecrc -
# Needs ffmpeg (apt-get install ffmpeg); not part of the tests.
source "$(dirname "$0")/ffmpeg_setup.sh"

best_of_3() {  # prints the best wall time of three runs, in seconds
  local best=999999
  for _ in 1 2 3; do
    local t0 t1
    t0=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    t1=$(date +%s.%N)
    best=$(echo "$t1 - $t0" | bc -l | awk -v b="$best" '{print ($1 < b) ? $1 : b}')
  done
  echo "$best"
}

build/demo/capsule-demo "$work/rec2" --bench-coding 2 >/dev/null
build/app/capsule frames "$work/rec2" -o "$work/png"
ffmpeg -loglevel error -framerate 3 -i "$work/png/%06d.png" -c:v zmbv -pix_fmt rgb565le "$work/zmbv.avi"
rm -rf "$work/png"
printf 'sizes: recording %s bytes, ZMBV %s bytes\n' "$(stat -c %s "$work/rec2")" "$(stat -c %s "$work/zmbv.avi")"
for coding in 0 1 2 3; do
  [ -f "$work/rec$coding" ] || build/demo/capsule-demo "$work/rec$coding" --bench-coding $coding >/dev/null
  printf 'capsule frames --crc, image coding %d: %ss\n' $coding "$(best_of_3 build/app/capsule frames "$work/rec$coding" --crc)"
done
printf 'ffmpeg framecrc, ZMBV 5-6-5:           %ss\n' "$(best_of_3 ffmpeg -loglevel error -i "$work/zmbv.avi" -f framecrc -)"
