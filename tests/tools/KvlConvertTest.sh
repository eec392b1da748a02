#!/usr/bin/env bash
# kvl-convert against FFmpeg, on clips FFmpeg makes (testsrc2, an even and an odd size).
#   bash KvlConvertTest.sh <kvl-convert.exe> psnr|psnr-odd|files|errors
#
# psnr (64x48), psnr-odd (17x9, chroma planes of 9x5): the clip to BGRA through every memory
# kind this machine offers, compared frame by frame with FFmpeg's conversion under the same
# rules, PSNR >= 45 dB in each of R, G, B:
#   - BT.601 matrix, video range YUV in (16..235, 16..240), full range RGB out, no dithering;
#   - 4:2:0 chroma sited at the centre of its 2x2 luma block (YUV4MPEG2 "420jpeg", what
#     FFmpeg writes for testsrc2), on both sides;
#   - converter and kernel (which follows the converter's rules): chroma upsampled
#     bilinearly, the edge sample repeated past the picture (sampled at the destination's
#     pixel centres); the reference does the same with zimg: each chroma plane scaled 2x with
#     its bilinear filter (which also repeats the edge) and cropped to the picture, then
#     YUV 4:4:4 to RGB. zimg rather than swscale: swscale's vertical chroma position ignores
#     in_v_chr_pos for RGB output (it samples as if chroma sat on the lower luma row), and
#     zimg refuses odd 4:2:0 sizes directly.
# files: YUV4MPEG2 -> OpenCL NV12 -> YUV4MPEG2 is byte-exact; ffprobe reads every file the
# tool writes (YUV4MPEG2, raw, one BMP per frame, a chosen frame, scaled output).
# errors: every bad input gets one line naming the file (and frame), a non-zero exit, and
# leaves no output, not even a ".part" file; an output that existed before stays as it was.
set -uo pipefail
exe=$1
case_name=$2
work=$(mktemp -d /tmp/kvl-convert-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
win() { local p=$1; echo "Z:${p//\//\\}"; }
ff() { ffmpeg -nostdin -v error -y "$@"; }

# A clip of three frames: testsrc2 at twice the size, scaled down (testsrc2 itself rounds
# 4:2:0 sizes down to even), as YUV4MPEG2 4:2:0.
make_clip() {  # name width height
  ff -f lavfi -i "testsrc2=size=$(($2 * 2))x$(($3 * 2)):rate=25" -vf "scale=$2:$3" -frames:v 3 -pix_fmt yuv420p \
     "$work/$1.y4m"
}

reference() {  # clip width height zimg-filter out.bgra
  local cw=$((($2 + 1) / 2 * 2)) ch=$((($3 + 1) / 2 * 2))
  local up="zscale=w=$cw:h=$ch:filter=$4:rangein=limited:range=limited,crop=$2:$3:0:0"
  ff -i "$work/$1.y4m" -filter_complex \
     "[0:v]extractplanes=y+u+v[y][u][v];[u]$up[u2];[v]$up[v2];[y][u2][v2]mergeplanes=0x001020:yuv444p,zscale=matrixin=470bg:rangein=limited:range=full:dither=none,format=gbrp,format=bgra" \
     -f rawvideo "$5"
}

# The lowest PSNR of R, G and B over the frames ("inf" counts as 99).
lowest_psnr() {  # a.bgra b.bgra WxH
  local stats=$1.stats
  ffmpeg -nostdin -v error -f rawvideo -pix_fmt bgra -s "$3" -i "$1" -f rawvideo -pix_fmt bgra -s "$3" -i "$2" \
         -lavfi "[0][1]psnr=stats_file=$stats" -f null - || { echo 0; return; }
  awk '{ for (i = 1; i <= NF; i++) { split($i, kv, ":");
           if (kv[1] == "psnr_r" || kv[1] == "psnr_g" || kv[1] == "psnr_b") {
             v = kv[2] == "inf" ? 99 : kv[2] + 0; if (min == "" || v < min) min = v } } }
       END { print (min == "" ? 0 : min) }' "$stats"
}

convert() {  # log-name args...: runs the tool, its stdout and stderr into $work/<log-name>.*
  local name=$1; shift
  wine "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err"
  echo $? >"$work/$name.rc"
}

probe() {  # file [ffprobe input options...]: "width,height,pix_fmt,frames"
  local file=$1; shift
  ffprobe -v error "$@" -count_frames -select_streams v:0 \
          -show_entries stream=width,height,pix_fmt,nb_read_frames -of csv=p=0 "$file" 2>&1
}

expect_probe() {  # what expected file [ffprobe options]
  local what=$1 expected=$2 file=$3; shift 3
  local got
  got=$(probe "$file" "$@")
  [ "$got" = "$expected" ] || fail "$what: ffprobe says '$got', expected '$expected'"
}

offered() {  # memory: true unless the tool said the device does not start here
  ! grep -q "the device does not start on this machine" "$work/$1.err" 2>/dev/null
}

run_psnr() {  # sizes
  local sizes=$1 jobs=()
  for size in $sizes; do
    local w=${size%x*} h=${size#*x}
    make_clip "c$size" "$w" "$h" || fail "ffmpeg could not make the $size clip"
    reference "c$size" "$w" "$h" bilinear "$work/ref-bilinear-$size.bgra" || fail "no bilinear reference $size"
    for memory in host dx9 dx11 opengl opencl; do
      jobs+=("converter-$memory-$size|c$size|$memory|converter")
    done
    for memory in host opencl dx11; do
      jobs+=("kernel-$memory-$size|c$size|$memory|kernel")
    done
  done
  export exe work
  export -f win convert
  printf '%s\n' "${jobs[@]}" | xargs -P 6 -I{} bash -c 'IFS="|" read -r name clip memory with <<<"$1"
    convert "$name" "$(win "$work/$clip.y4m")" --memory "$memory" --with "$with" -o-format BGRA \
            -o "$(win "$work/$name.bgra")"' job {}
  for job in "${jobs[@]}"; do
    local name=${job%%|*} with=${job##*|}
    local size=${name##*-}
    local filter=bilinear
    if ! offered "$name"; then
      echo "skip $name: $(cat "$work/$name.err")"
      continue
    fi
    if [ "$(cat "$work/$name.rc")" != 0 ]; then
      fail "$name: exit $(cat "$work/$name.rc"): $(cat "$work/$name.err")"
      continue
    fi
    local psnr
    psnr=$(lowest_psnr "$work/$name.bgra" "$work/ref-$filter-$size.bgra" "$size")
    echo "$name: lowest PSNR $psnr dB; $(grep -o 'copy paths.*' "$work/$name.out" | head -1) $(grep -A3 'copy paths' "$work/$name.out" | tail -n +2 | tr -s ' ' | tr '\n' ' ')"
    awk -v p="$psnr" 'BEGIN { exit !(p >= 45) }' || fail "$name: PSNR $psnr dB below 45 against FFmpeg"
    expect_probe "$name raw output" "${size%x*},${size#*x},bgra,3" "$work/$name.bgra" -f rawvideo -pixel_format bgra -video_size "$size"
  done
}

run_files() {
  make_clip even 64 48 && make_clip odd 17 9 || fail "ffmpeg could not make the clips"
  local W
  W=$(win "$work")
  convert rt-even "$W\\even.y4m" --memory opencl -o "$W\\rt-even.y4m" &
  convert rt-odd "$W\\odd.y4m" --memory opencl -o "$W\\rt-odd.y4m" &
  convert bmp-each "$W\\odd.y4m" --memory dx11 -o "$W\\frame%02d.bmp" &
  convert bmp-one "$W\\even.y4m" --frame 2 -o "$W\\third.bmp" &
  convert scaled "$W\\even.y4m" --with processor -o-size 40x30 -o "$W\\scaled.y4m" &
  convert i420 "$W\\even.y4m" -o-format I420 -o-size 33x17 --memory dx9 -o "$W\\small.i420" &
  wait
  # Raw frames in: the I420 file the run before wrote.
  convert raw-in "$W\\small.i420" -s 33x17 -f I420 -o-format YUY2 -o "$W\\small.y4m"
  for name in rt-even rt-odd bmp-each bmp-one scaled i420 raw-in; do
    [ "$(cat "$work/$name.rc")" = 0 ] || fail "$name: exit $(cat "$work/$name.rc"): $(cat "$work/$name.err")"
  done
  cmp -s "$work/even.y4m" "$work/rt-even.y4m" || fail "64x48 YUV4MPEG2 -> OpenCL NV12 -> YUV4MPEG2 is not byte-exact"
  cmp -s "$work/odd.y4m" "$work/rt-odd.y4m" || fail "17x9 YUV4MPEG2 -> OpenCL NV12 -> YUV4MPEG2 is not byte-exact"
  grep -q "HOST->OPENCL" "$work/rt-even.out" && grep -q "OPENCL->HOST" "$work/rt-even.out" ||
    fail "the round trip did not go through OpenCL memory: $(cat "$work/rt-even.out")"
  expect_probe "round trip" "64,48,yuv420p,3" "$work/rt-even.y4m"
  expect_probe "odd round trip" "17,9,yuv420p,3" "$work/rt-odd.y4m"
  for i in 00 01 02; do
    expect_probe "BMP frame $i" "17,9,bgra,1" "$work/frame$i.bmp"
  done
  [ ! -e "$work/frame03.bmp" ] || fail "a fourth BMP from three frames"
  expect_probe "chosen frame" "64,48,bgra,1" "$work/third.bmp"
  # The chosen frame is the third: the same pixels as the third of every frame.
  convert all-bmp "$W\\even.y4m" -o "$W\\all%d.bmp"
  cmp -s "$work/third.bmp" "$work/all2.bmp" || fail "--frame 2 did not write the third frame"
  expect_probe "processor scaled" "40,30,yuv420p,3" "$work/scaled.y4m"
  expect_probe "I420 raw" "33,17,yuv420p,3" "$work/small.i420" -f rawvideo -pixel_format yuv420p -video_size 33x17
  expect_probe "YUY2 from raw I420" "33,17,yuv422p,3" "$work/small.y4m"
  ls "$work" | grep -q '\.part$' && fail "a .part file was left: $(ls "$work" | grep '\.part$')"
  grep -q "^  read " "$work/rt-even.out" && grep -q "^  download " "$work/rt-even.out" ||
    fail "no per-stage summary: $(cat "$work/rt-even.out")"
}

run_errors() {
  make_clip good 16 8 || fail "ffmpeg could not make the clip"
  local W good_size
  W=$(win "$work")
  good_size=$(stat -c %s "$work/good.y4m")
  printf 'YUV4MPEG3 W8 H8 C420jpeg\nFRAME\n' >"$work/magic.y4m"
  printf 'YUV4MPEG2 W8 H8 Q7 C420jpeg\nFRAME\n' >"$work/tag.y4m"
  printf 'YUV4MPEG2 W8 H8 C411\nFRAME\n' >"$work/colour.y4m"
  printf 'YUV4MPEG2 W8 C420jpeg\nFRAME\n' >"$work/noheight.y4m"
  printf 'YUV4MPEG2 W100000 H100000 C420jpeg\nFRAME\n' >"$work/huge.y4m"
  head -c $((good_size - 10)) "$work/good.y4m" >"$work/truncated.y4m"
  # The second frame record spoilt: FRAME -> FRAMX.
  local second=$(( $(head -1 "$work/good.y4m" | wc -c) + 6 + 16 * 8 * 3 / 2 ))
  cp "$work/good.y4m" "$work/marker.y4m"
  printf 'FRAMX' | dd of="$work/marker.y4m" bs=1 seek=$((second)) conv=notrunc status=none
  head -c 200 /dev/zero >"$work/odd.nv12"
  echo "an older output" >"$work/kept.bgra"
  # name | input | expected text | output | extra options
  local cases=(
    "magic|magic.y4m|magic.y4m: bad header: does not start with YUV4MPEG2|out1.bgra|"
    "tag|tag.y4m|tag.y4m: bad header: unknown tag 'Q7'|out2.bgra|"
    "colour|colour.y4m|colour.y4m: bad header: colour space C411 is not one of|out3.bgra|"
    "noheight|noheight.y4m|noheight.y4m: bad header: no W or H tag|out4.bgra|"
    "huge|huge.y4m|huge.y4m: header: a 100000x100000 frame|out5.bgra|"
    "truncated|truncated.y4m|truncated.y4m: frame 2: truncated|kept.bgra|"
    "marker|marker.y4m|marker.y4m: frame 1: bad frame header: expected FRAME, found 'FRAMX'|out6.y4m|"
    "rawsize|odd.nv12|odd.nv12: size 200 bytes does not match 8x8 NV12 frames of 96 bytes|out7.bgra|-s 8x8 -f NV12"
    "missing|absent.y4m|absent.y4m: cannot open|out8.bgra|"
    "y4mrgb|good.y4m|out9.y4m: YUV4MPEG2 holds YUV frames|out9.y4m|-o-format BGRA"
    "kernelsize|good.y4m|--with kernel converts NV12|out10.bgra|--with kernel -o-size 8x8"
  )
  for c in "${cases[@]}"; do
    IFS='|' read -r name input text output extra <<<"$c"
    # shellcheck disable=SC2086
    convert "$name" "$W\\$input" -o-format "$([ "${output##*.}" = y4m ] && echo NV12 || echo BGRA)" $extra \
            -o "$W\\$output" &
  done
  wait
  for c in "${cases[@]}"; do
    IFS='|' read -r name input text output extra <<<"$c"
    local rc err lines
    rc=$(cat "$work/$name.rc")
    err=$(cat "$work/$name.err")
    lines=$(wc -l <"$work/$name.err")
    [ "$rc" != 0 ] || fail "$name: exit 0 on a bad input"
    [ "$lines" = 1 ] || fail "$name: $lines lines on stderr, expected one: $err"
    [[ "$err" == "kvl-convert: "*"$text"* ]] || fail "$name: '$err' does not say '$text'"
    [ ! -e "$work/$output.part" ] || fail "$name: left $output.part"
    if [ "$output" = kept.bgra ]; then
      [ "$(cat "$work/kept.bgra")" = "an older output" ] || fail "$name: the older output was touched"
    else
      [ ! -e "$work/$output" ] || fail "$name: left $output after a failure"
    fi
    echo "$name: $err"
  done
}

case $case_name in
  psnr) run_psnr "64x48" ;;
  psnr-odd) run_psnr "17x9" ;;
  files) run_files ;;
  errors) run_errors ;;
  *) echo "unknown case $case_name"; exit 2 ;;
esac
[ "$failures" = 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "kvl-convert $case_name: all checks passed"
