#!/bin/sh
# Installs the Debian packages the build and the tests need, when they are missing.
set -e
pkgs="cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev libzip-dev
      lrzsz multimail zip unzip tmux clang libclang-rt-14-dev dpkg-dev file
      glusterfs-server glusterfs-client iproute2"
missing=""
for p in $pkgs; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "installing:$missing"
SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $missing
