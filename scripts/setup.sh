#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: when all of
# them are present it does nothing.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  build-essential cmake ninja-build ccache pkg-config python3 lld
  # the unity batches' name check (tools/shared_local_names.py)
  universal-ctags
  clang libclang-rt-14-dev
  # test and benchmark frameworks
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries the engine links
  zlib1g-dev libjson-c-dev libpng-dev libjpeg62-turbo-dev libgif-dev libbz2-dev libzip-dev
  libcurl4-openssl-dev libssl-dev
  # font files rasterised at run time, and the face the default font and the font tests use
  libfreetype-dev fonts-dejavu-core
  # OpenGL ES through EGL on Mesa (headless: surfaceless display, llvmpipe)
  libegl-dev libgles-dev libegl-mesa0 libgl1-mesa-dri
  # the window a person plays in, and a virtual display for the windowed tests
  libsdl2-dev xvfb xauth
  # yardsticks and test peers
  lua5.4 tzdata openssl curl
  # the profiles of the collector's share and of its yardstick
  # (tools/gc_profile_share.py, bench/yardsticks/lua_allocator_share.sh)
  linux-perf
  # the collision tree benchmark's yardstick (a dynamic AABB tree)
  libbox2d-dev
  # the WebSocket peer of the socket tests (loads under /usr/bin/python3)
  python3-websockets
  # image fixtures: reference decodes and PNG checks
  python3-pil pngcheck
  # ASTC texture pages: the decoder the engine links, and the tool that makes
  # the fixtures (tools/make_compressed_textures.py) and their reference decodes
  libastcenc-dev astcenc
  # GIF recordings read back (giftext)
  giflib-tools
  # audio: the effect references (numpy, scipy, sox) and the loopback mixer
  # that the effect benchmark measures beside (loaded at run time); numpy also
  # makes the graphics matrix references
  python3-numpy python3-scipy sox libopenal1
  # the skeleton geometry references (polygon areas, unions, clipping)
  python3-shapely
  # Ogg Vorbis decoding, and the tools that make its fixtures and references
  libvorbis-dev libogg-dev vorbis-tools
  # video playback (demuxers, decoders, picture conversion) and the ffmpeg
  # tool that makes the test clips and their references
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev ffmpeg
  # the platform audio output
  libsdl2-dev
  # the in-game debug overlay's widget library
  libimgui-dev
  # the character database that tools/gen_white_space_table.py reads
  unicode-data
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

if command -v ccache >/dev/null; then
  ccache -M 2G >/dev/null 2>&1 || true
fi
