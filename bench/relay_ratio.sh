#!/usr/bin/env bash
# The server's CPU per relayed copy against the bare reference relay, from one
# run of this script:
#   bench/relay_ratio.sh BUILD_DIR [halvane-load options]
# e.g. bench/relay_ratio.sh build/rel --clients 500 --speakers 10 --rate 50 \
#        --seconds 10 --per-socket 10 --server-cpu 0 --tool-cpu 1
#
# 1. halvane-load starts BUILD_DIR/app/halvane-server and reports its process
#    CPU per datagram sent in the voice phase (the server's own count);
# 2. halvane-relay-reference relays the same traffic (N, K, F, T, M, the same
#    pinning) once with one sendto per copy and once with sendmmsg, and
#    reports its relay thread's CPU per copy;
# 3. the ratios server / reference are printed (at most 1.0 against the
#    sendto reference and 1.5 against the sendmmsg one is the goal).
set -euo pipefail
build=${1:?usage: bench/relay_ratio.sh BUILD_DIR [halvane-load options]}
shift
load="$build/bench/load/halvane-load"
reference="$build/bench/relay_reference/halvane-relay-reference"
server="$build/app/halvane-server"
for exe in "$load" "$reference" "$server"; do
  [ -x "$exe" ] || { echo "missing $exe (build halvane-server halvane-load halvane-relay-reference)" >&2; exit 1; }
done

# The options the reference shares with halvane-load (same defaults).
clients=100 speakers=5 rate=50 seconds=20 frame=33 per_socket=1 server_cpu=-1 tool_cpu=-1 spread=0 tool_sched=normal
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  value=${args[i + 1]:-}
  case ${args[i]} in
    --clients) clients=$value ;;
    --speakers) speakers=$value ;;
    --rate) rate=$value ;;
    --seconds) seconds=$value ;;
    --frame-bytes) frame=$value ;;
    --per-socket) per_socket=$value ;;
    --server-cpu) server_cpu=$value ;;
    --tool-cpu) tool_cpu=$value ;;
    --spread) spread=$value ;;
    --tool-sched) tool_sched=$value ;;
  esac
done

echo "== load: $(uptime)"
load_out=$("$load" --server "$server" "$@")
echo "$load_out"
server_us=$(sed -n 's/^server cpu per sent datagram: \([0-9.]*\) us$/\1/p' <<<"$load_out")
[ -n "$server_us" ] || { echo "no server figure in the halvane-load output" >&2; exit 1; }

ref_args=(--clients "$clients" --speakers "$speakers" --rate "$rate" --seconds "$seconds"
  --frame-bytes "$frame" --per-socket "$per_socket" --relay-cpu "$server_cpu" --tool-cpu "$tool_cpu" --spread "$spread" --tool-sched "$tool_sched")
declare -A ref_us
for mode in sendto sendmmsg; do
  echo "== reference $mode: $(uptime)"
  out=$("$reference" --mode "$mode" "${ref_args[@]}")
  echo "$out"
  ref_us[$mode]=$(sed -n 's/^reference cpu .*, \([0-9.]*\) us per copy$/\1/p' <<<"$out")
done

echo "== cpu per relayed copy"
awk -v s="$server_us" -v a="${ref_us[sendto]}" -v b="${ref_us[sendmmsg]}" 'BEGIN {
  printf "server %.3f us, reference sendto %.3f us, reference sendmmsg %.3f us\n", s, a, b
  printf "ratio server/sendto %.2f, server/sendmmsg %.2f\n", s / a, s / b
}'
