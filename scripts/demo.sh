#!/bin/sh
# make demo: lays out the sample BBS under demo/ and runs the door's main job
# there. On a terminal the door opens for the demo caller; without one it
# runs a download unattended and shows where the packet is and what it holds.
set -e
BIN=${1:-build/bin}
DEMO=${DEMO:-demo}
rm -rf "$DEMO"
"$BIN/telmor-sysop" demo "$DEMO"
BBS=$(cd "$DEMO/BBS" && pwd)
DOOR=$(cd "$DEMO/DOOR" && pwd)
if [ -t 0 ] && [ -t 1 ]; then
  exec "$BIN/telmor-sysop" run -b "$BBS" -d "$DOOR"
fi
"$BIN/telmor-sysop" run -b "$BBS" -d "$DOOR" -- --download </dev/null
echo
echo "Activity log ($DOOR/TELMOR1.LOG):"
cat "$DOOR/TELMOR1.LOG"
found=0
for p in "$DEMO"/DOWNLOAD/*; do
  [ -f "$p" ] || continue
  found=1
  echo "Packet: $(cd "$(dirname "$p")" && pwd)/$(basename "$p")"
  unzip -l "$p"
done
if [ "$found" = 0 ]; then
  echo "No packet was made." >&2
  exit 1
fi
