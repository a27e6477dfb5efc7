#!/bin/sh
# make demo: lays out the sample BBS under demo/ and runs the door's main job
# there. On a terminal the door opens for the demo caller, once a key has
# been pressed after the notes on what to press; without one it runs a
# download unattended and shows where the packet is and what it holds.
set -e
BIN=$(cd "${1:-build/bin}" && pwd)
DEMO=${DEMO:-demo}
rm -rf "$DEMO"
"$BIN/telmor-sysop" demo "$DEMO"
BBS=$(cd "$DEMO/BBS" && pwd)
DOOR=$(cd "$DEMO/DOOR" && pwd)
ROOT=$(cd "$DEMO" && pwd)
echo "programs: $BIN/telmor, $BIN/telmor-sysop, $BIN/pkzip"
if [ -t 0 ] && [ -t 1 ]; then
  echo
  echo "In the door, the arrows or an item's first letter choose and Enter takes it."
  echo "Download puts DEMO1.QWK into $ROOT/DOWNLOAD, Upload takes DEMO.REP from UPLOAD."
  echo "Configure sets protocol and packet; Quit or Esc leaves. Press a key to begin."
  saved=$(stty -g)
  stty -icanon -echo min 1 time 0
  dd bs=1 count=1 >/dev/null 2>&1 || true
  stty "$saved"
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
