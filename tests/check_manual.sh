#!/bin/sh
# Renders the manual page with all of groff's warnings on: any warning fails.
command -v groff >/dev/null || { echo "groff is not installed: the manual page is not checked"; exit 77; }
warnings=$(groff -man -Tutf8 -ww "$1" 2>&1 >/dev/null)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
