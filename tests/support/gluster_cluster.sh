#!/bin/sh
# A GlusterFS volume on this one machine, as a BBS whose nodes run on several
# computers would see it: the file server in one network namespace and two
# FUSE clients, each in a namespace of its own, joined to the server over
# veth pairs on a bridge inside the server's namespace (private addresses
# that exist only inside these namespaces). The mounts appear in the caller's
# own mount namespace, so any process here reaches the volume through either
# client: DIR/m1 goes through client 1, DIR/m2 through client 2.
#
#   gluster_cluster.sh up DIR OWNER [SECONDS]
#                                      stand it up in DIR (which must not exist);
#                                      OWNER is the pid whose death makes it a leftover;
#                                      after SECONDS (600) its mounts are cut off
#   gluster_cluster.sh abort DIR       cut both mounts off: every request waiting on
#                                      them fails at once
#   gluster_cluster.sh kill-client DIR N   SIGKILL client N's FUSE process
#   gluster_cluster.sh down DIR        tear it down (processes by their ids,
#                                      mounts, namespaces, files)
#   gluster_cluster.sh reap            tear down the leftovers of runs whose owner is gone
#
# Once up, a watcher process tears it down by itself when OWNER ends without
# having done so. A process stuck in a request that the volume never answers
# cannot even be killed; the watcher cuts the mounts off when the run outlives
# its SECONDS, which frees every such process (and OWNER with them).
# Every wait is bounded. glusterd runs without systemd: its own volume file
# names a working directory, a run directory and a command socket inside
# DIR, and binds to the server's address only. Two settings make the clients
# coherent with each other (without them a second client reads stale data):
# the client option direct-io-mode=enable and the volume option
# performance.quick-read off (io-cache and read-ahead off as well).
set -u

ROOT=/tmp/telmor-gluster
SERVER_ADDR=10.213.0.1
VOLUME=telmor

say() { echo "gluster_cluster: $*" >&2; }

# Namespace and link names carry the run's own tag (the directory's name),
# so that runs of several work trees at once never meet.
names() {
  tag=$(basename "$1")
  NS_S="tmgl${tag}s"
  NS_1="tmgl${tag}c1"
  NS_2="tmgl${tag}c2"
}

mounted() { awk -v m="$1" '$2 == m { found = 1 } END { exit !found }' /proc/mounts; }

# Waits up to $1 tenths of a second for the command after it to succeed.
wait_for() {
  n=$1
  shift
  while [ "$n" -gt 0 ]; do
    "$@" && return 0
    sleep 0.1
    n=$((n - 1))
  done
  return 1
}

# Aborts the FUSE connections of both mounts (found by their device numbers
# in the mount table, without touching the mounts themselves).
abort_clients() {
  conns=/sys/fs/fuse/connections
  [ -d "$conns" ] || return 0
  awk -v c="$conns" '$5 == c { found = 1 } END { exit !found }' /proc/self/mountinfo ||
    mount -t fusectl fusectl "$conns" 2>/dev/null
  for m in "$1/m1" "$1/m2"; do
    dev=$(awk -v m="$m" '$5 == m { print $3 }' /proc/self/mountinfo)
    [ -n "$dev" ] && [ -w "$conns/${dev#*:}/abort" ] && echo 1 >"$conns/${dev#*:}/abort"
  done
  return 0
}

down() {
  dir=$1
  names "$dir"
  # The watcher, unless it is the one tearing down.
  watcher=$(cat "$dir/watcher.pid" 2>/dev/null)
  [ -n "$watcher" ] && [ "$watcher" != "$$" ] && kill "$watcher" 2>/dev/null
  abort_clients "$dir"
  # The mounts first, while their clients still live: a lazy unmount never
  # waits for the server.
  for m in "$dir/m1" "$dir/m2"; do
    mounted "$m" && timeout 10 umount -l "$m"
  done
  # Every process in the three namespaces, by its id, then the namespaces
  # (the veth pairs and the bridge go with them).
  for ns in "$NS_1" "$NS_2" "$NS_S"; do
    [ -e "/run/netns/$ns" ] || continue
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  # The brick process keeps its socket and its log where glusterd puts them
  # for every brick; their names were noted when the volume started.
  if [ -f "$dir/brick-files" ]; then
    while read -r f; do
      case "$f" in
        /var/run/gluster/*.socket|/run/gluster/*.socket|/var/log/glusterfs/bricks/*.log) rm -f "$f" ;;
      esac
    done <"$dir/brick-files"
  fi
  case "$dir" in
    "$ROOT"/*) rm -rf "$dir" ;;
  esac
}

reap() {
  [ -d "$ROOT" ] || return 0
  for dir in "$ROOT"/*; do
    [ -d "$dir" ] || continue
    owner=$(cat "$dir/owner" 2>/dev/null || echo 0)
    if [ "$owner" -gt 0 ] 2>/dev/null && kill -0 "$owner" 2>/dev/null; then
      continue
    fi
    say "removing the leftover $dir"
    down "$dir"
  done
  # Namespaces whose directory is already gone.
  for ns in $(ip netns list 2>/dev/null | awk '{print $1}' | grep '^tmgl[0-9]*\(s\|c1\|c2\)$'); do
    tag=$(echo "$ns" | sed 's/^tmgl\([0-9]*\).*/\1/')
    [ -d "$ROOT/$tag" ] && continue
    pids=$(ip netns pids "$ns" 2>/dev/null)
    [ -n "$pids" ] && kill -9 $pids 2>/dev/null
    ip netns del "$ns" 2>/dev/null
  done
  return 0
}

fail_up() {
  say "$1"
  for f in "$DIR"/log/*.log; do
    [ -f "$f" ] && { echo "--- $f" >&2; tail -n 15 "$f" >&2; }
  done
  down "$DIR"
  exit 1
}

up() {
  DIR=$1
  owner=$2
  lifetime=${3:-600}
  case "$DIR" in
    "$ROOT"/[0-9]*) ;;
    *) say "the directory must be $ROOT/NUMBER"; exit 2 ;;
  esac
  [ -e "$DIR" ] && { say "$DIR exists"; exit 2; }
  names "$DIR"
  mkdir -p "$DIR/work" "$DIR/run" "$DIR/log" "$DIR/brick" "$DIR/m1" "$DIR/m2" || exit 1
  echo "$owner" >"$DIR/owner"
  trap 'fail_up "interrupted"' INT TERM HUP

  ip netns add "$NS_S" && ip netns add "$NS_1" && ip netns add "$NS_2" || fail_up "no network namespaces"
  ip -n "$NS_S" link set lo up
  ip -n "$NS_S" link add br0 type bridge || fail_up "no bridge"
  ip -n "$NS_S" addr add "$SERVER_ADDR/24" dev br0
  ip -n "$NS_S" link set br0 up
  for c in 1 2; do
    eval ns=\$NS_$c
    ip link add "tg${tag}v$c" type veth peer name "tg${tag}p$c" || fail_up "no veth pair"
    ip link set "tg${tag}v$c" netns "$NS_S"
    ip link set "tg${tag}p$c" netns "$ns"
    ip -n "$NS_S" link set "tg${tag}v$c" master br0
    ip -n "$NS_S" link set "tg${tag}v$c" up
    ip -n "$ns" link set lo up
    ip -n "$ns" addr add "10.213.0.$((c + 1))/24" dev "tg${tag}p$c"
    ip -n "$ns" link set "tg${tag}p$c" up
  done

  cat >"$DIR/glusterd.vol" <<EOF
volume management
    type mgmt/glusterd
    option working-directory $DIR/work
    option run-directory $DIR/run
    option glusterd-sockfile $DIR/run/glusterd.socket
    option transport-type socket
    option transport.socket.bind-address $SERVER_ADDR
    option transport.socket.listen-port 24007
    option transport.socket.keepalive-time 10
    option transport.socket.keepalive-interval 2
    option ping-timeout 0
    option event-threads 1
    option max-port 60999
end-volume
EOF
  timeout 30 nsenter --net="/run/netns/$NS_S" glusterd -f "$DIR/glusterd.vol" \
    -l "$DIR/log/glusterd.log" -p "$DIR/run/glusterd.pid" || fail_up "glusterd did not start"
  wait_for 200 test -S "$DIR/run/glusterd.socket" || fail_up "glusterd made no command socket"

  cli() {
    timeout 60 nsenter --net="/run/netns/$NS_S" gluster --mode=script \
      --glusterd-sock="$DIR/run/glusterd.socket" --log-file="$DIR/log/cli.log" "$@" >>"$DIR/log/cli-out.log" 2>&1
  }
  # The brick's host must be an address of the server that the clients
  # reach, never localhost; "force" allows a brick on the root file system.
  cli volume create "$VOLUME" "$SERVER_ADDR:$DIR/brick" force || fail_up "volume create failed"
  for opt in performance.quick-read performance.io-cache performance.read-ahead; do
    cli volume set "$VOLUME" "$opt" off || fail_up "volume set $opt failed"
  done
  cli volume start "$VOLUME" || fail_up "volume start failed"

  # The brick's socket and log lie outside DIR: note them for the tear-down.
  brick_pid() { cat "$DIR/run/vols/$VOLUME/"*.pid 2>/dev/null | head -n 1; }
  wait_for 200 test -n "$(brick_pid)" || fail_up "the brick did not start"
  tr '\0' '\n' <"/proc/$(brick_pid)/cmdline" | awk 'prev == "-S" || prev == "-l" { print } { prev = $0 }' \
    >"$DIR/brick-files"

  for c in 1 2; do
    eval ns=\$NS_$c
    timeout 30 nsenter --net="/run/netns/$ns" glusterfs --direct-io-mode=enable \
      --volfile-server="$SERVER_ADDR" --volfile-id="/$VOLUME" \
      --log-file="$DIR/log/client$c.log" -p "$DIR/run/client$c.pid" "$DIR/m$c" ||
      fail_up "client $c did not start"
  done
  for c in 1 2; do
    wait_for 300 mounted "$DIR/m$c" || fail_up "client $c did not mount"
    wait_for 300 timeout 5 stat "$DIR/m$c/." >/dev/null 2>&1 || fail_up "client $c does not answer"
  done
  # Both clients see one volume.
  echo "$owner" >"$DIR/m1/.probe" && wait_for 100 grep -qx "$owner" "$DIR/m2/.probe" ||
    fail_up "the clients do not see the same volume"
  rm -f "$DIR/m1/.probe"
  # Torn down when the owner ends, however it ends (a crash, a time-out's
  # SIGKILL) and its own tear-down never ran.
  setsid sh "$0" watch "$DIR" "$owner" "$lifetime" </dev/null >"$DIR/log/watcher.log" 2>&1 &
  trap - INT TERM HUP
  echo "ready $DIR/m1 $DIR/m2"
}

watch() {
  echo $$ >"$1/watcher.pid"
  ticks=$(($3 * 2))
  while kill -0 "$2" 2>/dev/null; do
    sleep 0.5
    ticks=$((ticks - 1))
    [ "$ticks" -eq 0 ] && { say "$1 outlived its $3 s: its mounts are cut off"; abort_clients "$1"; }
  done
  [ -d "$1" ] && down "$1"
}

kill_client() {
  pid=$(cat "$1/run/client$2.pid" 2>/dev/null)
  [ -n "$pid" ] || { say "no client $2"; exit 1; }
  kill -9 "$pid"
}

case "${1:-}" in
  up) [ $# -ge 3 ] && [ $# -le 4 ] || exit 2; reap; up "$2" "$3" "${4:-600}" ;;
  abort) [ $# -eq 2 ] || exit 2; abort_clients "$2" ;;
  down) [ $# -eq 2 ] || exit 2; down "$2" ;;
  kill-client) [ $# -eq 3 ] || exit 2; kill_client "$2" "$3" ;;
  watch) [ $# -eq 4 ] || exit 2; watch "$2" "$3" "$4" ;;
  reap) reap ;;
  *) echo "usage: $0 up DIR OWNER [SECONDS] | down DIR | abort DIR | kill-client DIR N | reap" >&2; exit 2 ;;
esac
