#!/usr/bin/env bash
# The sizes of capsule export's files beside the ffmpeg program encoding the
# very same pictures and sound with the same settings:
#   capsule export REC --vfr -o X.mp4     vs   ffmpeg PNGs + WAV -> H.264 veryfast crf 23 + AAC (same rate and bit rate)
#   capsule export REC --vfr -o X.gif     vs   ffmpeg PNGs -> palettegen + paletteuse (sierra2_4a)
# The pictures are capsule export's own PNGs (overlays drawn), one per frame.
# Needs ffmpeg (apt-get install ffmpeg); not part of the tests.
source "$(dirname "$0")/ffmpeg_setup.sh"

build/demo/capsule-demo "$work/rec" --bench-coding 2 --bench-sound-seconds 784 >/dev/null
interval=$(build/app/capsule info "$work/rec" --json | python3 -c 'import json,sys; print(json.load(sys.stdin)["sections"][0]["stream"]["FrameInterval"])')
rate="1000/$interval"
mkdir "$work/png"
build/app/capsule export "$work/rec" --vfr -o "$work/png/%06d.png" >/dev/null 2>&1
build/app/capsule audio "$work/rec" -o "$work/sound.wav"
build/app/capsule export "$work/rec" --vfr -o "$work/capsule.mp4" >/dev/null 2>&1
build/app/capsule export "$work/rec" --vfr -o "$work/capsule.gif" >/dev/null 2>&1
# The sound as capsule export encodes it: the WAV's rate (at least 32 kHz),
# 64 kbit/s mono or 128 kbit/s stereo, FFmpeg's fast AAC coder.
channels=$(ffprobe -v error -show_entries stream=channels -of csv=p=0 "$work/sound.wav")
soundRate=$(ffprobe -v error -show_entries stream=sample_rate -of csv=p=0 "$work/sound.wav")
[ "$soundRate" -ge 32000 ] || soundRate=32000
[ "$channels" = 1 ] && bits=64k || bits=128k
ffmpeg -loglevel error -framerate "$rate" -i "$work/png/%06d.png" -i "$work/sound.wav" \
  -c:v libx264 -preset veryfast -crf 23 -pix_fmt yuv420p -c:a aac -aac_coder fast -b:a "$bits" -ar "$soundRate" \
  "$work/ffmpeg.mp4"
ffmpeg -loglevel error -framerate "$rate" -i "$work/png/%06d.png" \
  -vf "split[a][b];[a]palettegen=max_colors=256:stats_mode=full[p];[b][p]paletteuse=dither=sierra2_4a:diff_mode=rectangle" \
  "$work/ffmpeg.gif"
size() { stat -c %s "$1"; }
streams() { ffprobe -v error -show_entries stream=codec_name,bit_rate -of csv=p=0 "$1" | tr '\n' ' '; }
echo "capsule: $(streams "$work/capsule.mp4")"
echo "ffmpeg:  $(streams "$work/ffmpeg.mp4")"
printf '%-28s %12s %12s\n' "" "capsule" "ffmpeg"
printf '%-28s %12s %12s\n' "MP4 (H.264 + AAC), bytes" "$(size "$work/capsule.mp4")" "$(size "$work/ffmpeg.mp4")"
printf '%-28s %12s %12s\n' "GIF, bytes" "$(size "$work/capsule.gif")" "$(size "$work/ffmpeg.gif")"
