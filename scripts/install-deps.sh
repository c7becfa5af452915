#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Safe to run again: packages already present are skipped.
set -euo pipefail

PACKAGES=(
  # tool chain (mold links the test programs faster than the default linker)
  g++ cmake ninja-build ccache pkg-config make python3 mold
  clang libclang-rt-14-dev clang-format
  # the unreferenced-function check (scripts/find_unreferenced.py)
  universal-ctags
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # benchmark peers of the software rasteriser and of text drawing
  libpixman-1-dev libsdl2-ttf-dev
  # platform stand-in backends
  libsdl2-dev libepoxy-dev libfreetype-dev libfontconfig-dev fonts-ipafont-gothic fonts-ipafont-mincho
  # game data generator: Latin lettering (Japanese comes from IPAGothic above)
  fonts-dejavu-core
  libx11-dev
  # the oracle of the 3D math tests
  libeigen3-dev
  # the oracle of the vertex merge and its benchmark peer
  libmeshoptimizer-dev
  # the oracle of the MQO importer and its benchmark peer (OBJ through assimp)
  libassimp-dev
  # X files written by other exporters (text and binary), cut at every length
  # by the model import tests
  assimp-testmodels
  # the runtime of the PMD, PMX and VMD oracle (mmd-parser, installed below
  # with npm)
  nodejs
  # listed dependencies
  zlib1g-dev libpng-dev libjpeg62-turbo-dev libogg-dev libvorbis-dev libtheora-dev libbullet-dev
  # the load scripts/stress.sh runs the suite under
  stress-ng
  # headless display for tests
  xvfb xauth libgl1-mesa-dri libegl-mesa0 mesa-utils
  # locale data for code-page conversion (glibc iconv modules come with libc6)
  libc6
  # image test data generators and reference decoders
  imagemagick libjpeg-turbo-progs
  # sound test data generators, reference decoders and sample files
  sox vorbis-tools ffmpeg sound-theme-freedesktop
  # movie test data reference (theora_dump_video) and the conversion benchmark peer
  libtheora-bin libswscale-dev
  # benchmark peer of the sound mixer (OpenAL Soft's loopback device)
  libopenal-dev
  # the MCI sequencer's synthesizer and General MIDI font; fluidsynth renders
  # the MIDI tests' reference
  libfluidsynth-dev timgm6mb-soundfont fluidsynth
  # the audio compression manager's MPEG audio and GSM 6.10 decoders
  libmpg123-dev libgsm1-dev
  # compressed sound test data generators and reference decoders
  lame mpg123 libsndfile1-dev
)

# The outside reader of the PMD, PMX and VMD tests, from the npm registry,
# pinned, outside the source tree (tests/model_import reads it from there).
install_node_oracles() {
  local prefix=/usr/local/lib/zt-node
  [ -f "$prefix/node_modules/mmd-parser/package.json" ] && return 0
  local sudo=""
  if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
  # Debian's nodejs comes without npm; a nodejs from elsewhere brings its own.
  if ! command -v npm >/dev/null; then
    $sudo apt-get update -qq
    $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends npm
  fi
  $sudo mkdir -p "$prefix"
  $sudo npm install --prefix "$prefix" --no-audit --no-fund --loglevel=error mmd-parser@1.0.4 >/dev/null
}

# One query for every package: a query each costs a second on a busy machine.
declare -A installed=()
while read -r name state; do
  [ "$state" = installed ] && installed["$name"]=1
done < <(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  install_node_oracles
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
install_node_oracles
