#!/usr/bin/env bash
# Writes one seed of fuzz_sound_convert: the options byte (octal), then a
# short real Ogg Vorbis stream that oggenc encodes from a tone sox makes.
#
#   make_ogg_seed.sh OUT OPTIONS_OCTAL RATE SECONDS QUALITY SYNTH...
#   e.g. make_ogg_seed.sh mono.seed 000 22050 0.4 0 sine 440
#   make_ogg_seed.sh --chain OUT OPTIONS_OCTAL SEED...
#     a chained stream: the streams of seeds made before, one after another
set -euo pipefail
if [ "$1" = --chain ]; then
  out="$2" options="$3"
  shift 3
  { printf "\\$options"; for seed in "$@"; do tail -c +2 "$seed"; done; } >"$out.part"
  mv "$out.part" "$out"
  exit 0
fi
out="$1" options="$2" rate="$3" seconds="$4" quality="$5"
shift 5
# One channel per tone given after the first "sine".
channels=$(( ($# + 1) / 2 ))
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
sox -n -r "$rate" -c "$channels" -b 16 "$scratch/tone.wav" synth "$seconds" "$@" gain -6
oggenc -Q -q "$quality" -o "$scratch/tone.ogg" "$scratch/tone.wav"
{ printf "\\$options"; cat "$scratch/tone.ogg"; } >"$out.part"
mv "$out.part" "$out"
