#!/usr/bin/env bash
# The real program starts headless and keeps running until it is stopped.
export QT_QPA_PLATFORM=offscreen
timeout 3 "$1"
rc=$?
if [ $rc -ne 124 ]; then
  echo "the program ended by itself with code $rc" >&2
  exit 1
fi
