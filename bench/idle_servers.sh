#!/usr/bin/env bash
# Thousands of idle virtual servers in one halvane-server process:
#   bench/idle_servers.sh BUILD_DIR [COUNT] [FIRST_PORT] [IDLE_SECONDS]
# (defaults 5000 servers on 127.0.0.1 ports 20000.., 10 s idle).
# Prints the start-up time (process start to "Server startup finished" in
# server.log), the process CPU over the idle period (utime + stime from
# /proc/PID/stat), the resident and peak memory and the thread count, then
# the time from SIGTERM to the end of the process and how many servers were
# reported with threads still running at the stop deadline.
set -euo pipefail
build=${1:?usage: bench/idle_servers.sh BUILD_DIR [COUNT] [FIRST_PORT] [IDLE_SECONDS]}
count=${2:-5000}
first_port=${3:-20000}
idle=${4:-10}
server=$(realpath "$build/app/halvane-server")
dir=$(mktemp -d /tmp/halvane-idle.XXXXXX)
trap 'rm -rf "$dir"' EXIT

{
  printf '[Main Config]\nTCPQueryPort=0\nHTTPServer Enabled=0\nExternalIPDectection=0\n'
  printf 'BoundToIp=127.0.0.1\n[WebPost]\nPostURL=\n[Servers]\n'
  for ((i = 0; i < count; i++)); do printf '%d=server_cfg S%d\n' "$i" "$i"; done
  for ((i = 0; i < count; i++)); do
    printf '[server_cfg S%d]\nServerUDPPort=%d\n' "$i" $((first_port + i))
  done
} >"$dir/server.ini"

ticks=$(getconf CLK_TCK)
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
now() { date +%s.%N; }

echo "machine: $(uptime)"
start=$(now)
(cd "$dir" && exec "$server" -INI="$dir/server.ini" -DB="$dir/server.db" -LOG="$dir/server.log") &
pid=$!
until grep -q "Server startup finished" "$dir/server.log" 2>/dev/null; do
  kill -0 "$pid" 2>/dev/null || { echo "server ended during start-up" >&2; exit 1; }
  sleep 0.05
done
started=$(now)
threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status")
# With the query port and the web administration off, every socket of the
# process is a running server's UDP endpoint.
running=$(find "/proc/$pid/fd" -lname 'socket:*' 2>/dev/null | wc -l)
echo "servers: $count configured, $running running, $threads threads in the process"
echo "start:   $(awk -v a="$start" -v b="$started" 'BEGIN {printf "%.2f", b - a}') s"
sleep 2  # let the last listeners load their channels
c0=$(cpu_ticks "$pid")
sleep "$idle"
c1=$(cpu_ticks "$pid")
awk -v t=$((c1 - c0)) -v hz="$ticks" -v s="$idle" \
  'BEGIN {printf "idle:    %.2f s cpu in %d s = %.2f %% of one core\n", t / hz, s, 100 * t / hz / s}'
grep -E '^(VmRSS|VmHWM|Threads)' "/proc/$pid/status" | tr '\n' ' '
echo
term=$(now)
kill -TERM "$pid"
wait "$pid" || true
ended=$(now)
echo "stop:    $(awk -v a="$term" -v b="$ended" 'BEGIN {printf "%.2f", b - a}') s from SIGTERM to exit"
echo "left running at the deadline: $(grep -c 'still running' "$dir/server.log" || true) servers"
