#!/bin/sh
# The work of one capability probe done by hand: the seven FFmpeg runs and,
# fifth, the device sources for the kinds FFmpeg lists, one after another,
# each with an empty environment and its output thrown away. This is the
# floor the probe is measured against.
#
#   sh bench/probe_plain.sh [ffmpeg]
ffmpeg="$(command -v "${1:-ffmpeg}")" || exit 1
devices() {
  case "$1" in *" alsa "*)
    [ -r /proc/asound/cards ] && cat /proc/asound/cards /proc/asound/devices >/dev/null 2>&1;;
  esac
  case "$1" in *" fbdev "*)
    n=0
    while [ "$n" -lt 32 ] && [ -e "/dev/fb$n" ]; do
      env -i "$(command -v fbset)" -s -fb "/dev/fb$n" </dev/null >/dev/null 2>&1
      n=$((n + 1))
    done;;
  esac
  case "$1" in *" video4linux2"*)
    env -i "$(command -v v4l2-ctl)" --list-devices </dev/null >/dev/null 2>&1;;
  esac
}
for arg in -version -filters -hwaccels -codecs -formats -devices -protocols; do
  if [ "$arg" = -devices ]; then
    devices "$(env -i "$ffmpeg" -devices </dev/null 2>/dev/null)"
  else
    env -i "$ffmpeg" "$arg" </dev/null >/dev/null 2>&1
  fi
done
exit 0
