#!/usr/bin/env bash
# Benchmark group "convert": frames per second of kvl-convert's whole pipeline (read,
# upload, convert, download, pack) on a 1080p YUV4MPEG2 clip, per memory kind, beside
# FFmpeg's own run of the same conversion (4:2:0 BT.601 video range to full-range BGRA,
# bilinear chroma) into its null muxer, measured in the same script. Figures are ns per
# frame; the ratio is FFmpeg's time over the tool's (above 1: the tool is faster). The
# tool converts on one thread, so the ratios are against FFmpeg with one filter thread; its
# figure on every core (slice threads, the default) is printed beside it.
#   bash BenchConvert.sh <bin folder>
set -uo pipefail
bin=$1
frames=30
clip=$(mktemp /tmp/kvl-bench-convert.XXXXXX.y4m)
trap 'rm -f "$clip"' EXIT
ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25 -frames:v $frames -pix_fmt yuv420p "$clip"

# FFmpeg: the median of five runs (its own figure moves most on a shared machine), its own
# real time (-benchmark).
ffmpeg_ns() {  # filter threads (0: FFmpeg's default)
  local runs=() rt
  for _ in 1 2 3 4 5; do
    rt=$(ffmpeg -nostdin -benchmark -filter_threads "$1" -i "$clip" \
           -vf "scale=in_range=limited:out_range=full:in_color_matrix=bt601:flags=bilinear+accurate_rnd+full_chroma_int,format=bgra" \
           -f null - 2>&1 | sed -n 's/.*rtime=\([0-9.]*\)s.*/\1/p')
    runs+=("$(awk -v t="$rt" -v n=$frames 'BEGIN { printf "%d", t * 1e9 / n }')")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p
}

# kvl-convert: the median of three runs of the time it reports for its frame loop.
tool_ns() {  # memory with
  local runs=() fps
  for _ in 1 2 3; do
    fps=$(cd "$bin" && wine ./kvl-convert.exe "Z:${clip//\//\\}" --memory "$1" --with "$2" -o-format BGRA -o NUL | tr -d '\r' |
          sed -n '1s/.* \([0-9.]*\) fps$/\1/p')
    [ -n "$fps" ] || { echo 0; return; }
    runs+=("$(awk -v f="$fps" 'BEGIN { printf "%d", 1e9 / f }')")
  done
  printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p
}

base=$(ffmpeg_ns 1)
printf '%-48s %12s ns/op\n' "convert 1080p ffmpeg -f null, 1 thread" "$base"
printf '%-48s %12s ns/op\n' "convert 1080p ffmpeg -f null, all cores" "$(ffmpeg_ns 0)"
for job in host:converter dx9:converter dx11:converter opengl:converter opencl:converter opencl:kernel dx11:kernel; do
  memory=${job%%:*} with=${job##*:}
  ns=$(tool_ns "$memory" "$with")
  printf '%-48s %12s ns/op\n' "convert 1080p kvl-convert $memory $with" "$ns"
  if [ "$ns" -gt 0 ]; then
    printf '%-60s %6.2fx  (target: none; FFmpeg beside it)\n' "convert 1080p kvl-convert $memory $with / ffmpeg 1 thread" \
           "$(awk -v a="$base" -v b="$ns" 'BEGIN { print a / b }')"
  fi
done
