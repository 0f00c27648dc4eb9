#!/usr/bin/env bash
# Builds the ffmpeg.exe that the Windows program ships, from Debian's source packages with
# mingw-w64: x264 and LAME (this release's sources), ffmpeg and NVENC's headers (the newer
# release's: ffmpeg 6 and later has ddagrab, Desktop Duplication). Only what the program's command
# lines use is in it, statically, so that it needs no DLL but Windows' own. GPL (x264): the
# licences and the exact sources go beside it. Built once per machine, kept outside the clone in
# a folder named by the sources' versions and this script's options; later runs reuse it.
# Usage: scripts/win-ffmpeg.sh            builds (about seven core-minutes) or finds the cache
#        scripts/win-ffmpeg.sh --where    prints the cache folder, built or not
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

# ffmpeg with ddagrab is not in this release; the next one's source comes from the same archive.
newer_suite=trixie

components=(
  --enable-protocol=file,pipe,fd
  --enable-indev=lavfi,gdigrab,dshow
  --enable-demuxer=rawvideo,ffmetadata,mov,wav,mp3,flac,aac,matroska,mjpeg,image2pipe
  --enable-decoder=h264,hevc,mjpeg,rawvideo,aac,mp3,mp3float,flac,pcm_s16le,pcm_s24le,pcm_s32le,pcm_f32le,pcm_f64le
  --enable-encoder=libx264,h264_nvenc,hevc_nvenc,av1_nvenc,aac,libmp3lame,flac,pcm_s16le,rawvideo,wrapped_avframe
  # ipod is .m4a, rawvideo the frames that ffmpeg-fed sources hand over, null the "does it play" check.
  --enable-muxer=mp4,mov,ipod,mp3,flac,wav,null,rawvideo,adts,ffmetadata
  --enable-parser=h264,hevc,aac,mpegaudio,flac,mjpeg
  --enable-bsf=aac_adtstoasc,h264_mp4toannexb,hevc_mp4toannexb,extract_extradata,null
  --enable-filter=ddagrab,hwdownload,hwupload,format,scale,crop,pad,fps,setpts,null,copy,color,testsrc,testsrc2,smptebars,rgbtestsrc
  --enable-filter=amix,adelay,atrim,asetpts,apad,anull,aresample,aformat,volume,pan,amerge,sine,anullsrc,abuffer,buffer,abuffersink,buffersink
)
ffmpeg_options=(
  --target-os=mingw32 --arch=x86_64 --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-win32
  --enable-cross-compile --pkg-config=pkg-config --pkg-config-flags=--static
  --enable-gpl --disable-autodetect --disable-everything --disable-doc --disable-debug
  --disable-ffplay --disable-ffprobe --disable-network --enable-w32threads
  --enable-libx264 --enable-libmp3lame --enable-d3d11va --enable-ffnvcodec --enable-nvenc
  "${components[@]}"
)
x264_options=(--host=x86_64-w64-mingw32 --cross-prefix=x86_64-w64-mingw32- --enable-static --disable-cli
  --disable-opencl --bit-depth=8 --chroma-format=420)
lame_options=(--host=x86_64-w64-mingw32 --enable-static --disable-shared --disable-frontend --disable-gtktest)

cache_root=${ORVANE_WIN_FFMPEG_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane/win-ffmpeg}
mkdir -p "$cache_root"
source "$root/scripts/debian-source.sh"
command -v apt-get >/dev/null || { echo "win-ffmpeg: needs apt to fetch Debian's sources" >&2; exit 1; }
# The source lists stay in the cache and are brought up to date hourly (unchanged lists cost a
# few requests), so that the key follows the archive's versions.
debian_lists=$cache_root
find "$cache_root" -maxdepth 2 -name updated -mmin +60 -delete
declare -A version
for p in x264 lame; do version[$p]=$(debian_source_version $p "$cache_root"); done
for p in ffmpeg nv-codec-headers; do version[$p]=$(debian_source_version $p "$cache_root" $newer_suite); done
for p in x264 lame ffmpeg nv-codec-headers; do
  [[ -n ${version[$p]} ]] || { echo "win-ffmpeg: the archive has no source of $p" >&2; exit 1; }
done
sources=$(for p in x264 lame ffmpeg nv-codec-headers; do echo "$p ${version[$p]}"; done)
key=$(printf '%s\n' "$sources" "${ffmpeg_options[@]}" "${x264_options[@]}" "${lame_options[@]}" | sha256sum | cut -c1-12)
ff_version=${version[ffmpeg]#*:}
cache=$cache_root/ffmpeg-${ff_version//[^A-Za-z0-9.+~-]/_}-$key
if [[ ${1:-} == --where ]]; then
  echo "$cache"
  exit 0
fi
if [[ -f $cache/stamp ]]; then
  echo "win-ffmpeg: $cache is built"
  exit 0
fi

command -v x86_64-w64-mingw32-gcc-win32 >/dev/null && command -v nasm >/dev/null || bash scripts/deps.sh test
work=$cache.work
rm -rf "$work" "$cache"
mkdir -p "$work/src" "$work/deps"
start=$(date +%s)
jobs=$(nproc)
for p in x264 lame; do
  fetch_debian_source $p "$work/src" >/dev/null
done
for p in ffmpeg nv-codec-headers; do
  fetch_debian_source $p "$work/src" $newer_suite >/dev/null
done
for t in "$work"/src/*.orig.tar.*; do
  [[ $t == *.asc ]] || tar -xf "$t" -C "$work/src"
done
srcdir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1" | head -n1; }
deps=$work/deps
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=

step() {  # step NAME DIR COMMAND...: runs a build step into its log, showing the log's end if it fails
  local name=$1 dir=$2
  shift 2
  (cd "$dir" && "$@") > "$work/$name.log" 2>&1 || { tail -40 "$work/$name.log" >&2; echo "win-ffmpeg: $name failed" >&2; exit 1; }
}

dir=$(srcdir 'nv-codec-headers*')
step nvheaders "$dir" make PREFIX="$deps" install

dir=$(srcdir 'x264*')
step x264-configure "$dir" env CC=x86_64-w64-mingw32-gcc-win32 ./configure --prefix="$deps" "${x264_options[@]}"
step x264-build "$dir" make -j"$jobs" install-lib-static

dir=$(srcdir 'lame*')
step lame-configure "$dir" env CC=x86_64-w64-mingw32-gcc-win32 ./configure --prefix="$deps" "${lame_options[@]}"
step lame-build "$dir" make -j"$jobs" install

dir=$(srcdir 'ffmpeg*')
step ffmpeg-configure "$dir" ./configure --prefix="$deps/ffmpeg" "${ffmpeg_options[@]}" \
  --extra-cflags="-I$deps/include" --extra-ldflags="-L$deps/lib -static"
step ffmpeg-build "$dir" make -j"$jobs"

mkdir -p "$work/out/licence"
cp "$dir/ffmpeg.exe" "$work/out/"
x86_64-w64-mingw32-strip "$work/out/ffmpeg.exe"
cp "$dir/COPYING.GPLv2" "$work/out/licence/ffmpeg-COPYING.GPLv2"
cp "$dir/LICENSE.md" "$work/out/licence/ffmpeg-LICENSE.md"
cp "$(srcdir 'x264*')/COPYING" "$work/out/licence/x264-COPYING"
cp "$(srcdir 'lame*')/COPYING" "$work/out/licence/lame-COPYING"
{
  echo "ffmpeg.exe is free software under the GNU General Public License, version 2 or later (it links"
  echo "x264, GPL, and LAME, LGPL; the texts are in this folder). It was built with mingw-w64"
  echo "from these Debian source packages, unchanged (the source of each is at the Debian archive"
  echo "under its name and version):"
  echo
  echo "$sources" | sed 's/^/  /'
  echo
  echo "ffmpeg's configure options:"
  printf '  %s\n' "${ffmpeg_options[@]}"
} > "$work/out/licence/SOURCES.txt"
done_at=$(date +%s)
mv "$work/out" "$cache"
rm -rf "$work"
# Builds with other options or sources are not used again.
find "$(dirname "$cache")" -mindepth 1 -maxdepth 1 -name 'ffmpeg-*' ! -path "$cache" -exec rm -rf {} +
printf 'built in %d s with %d jobs, ffmpeg.exe %s\n' $((done_at - start)) "$jobs" "$(du -h "$cache/ffmpeg.exe" | cut -f1)" > "$cache/stamp"
echo "win-ffmpeg: built $cache: $(cat "$cache/stamp")"
