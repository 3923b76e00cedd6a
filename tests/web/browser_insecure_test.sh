#!/usr/bin/env bash
# The page over plain http from another machine: the receiver in one network
# namespace, Chromium in another, joined by a veth pair. The page is served,
# finds itself without camera or encoder (no secure context) and says it
# needs the secure address, showing the https one. Root only (namespaces);
# skipped (77) elsewhere or without the tools.
# Usage: browser_insecure_test.sh QUILLONEX_CLI
set -euo pipefail
cli=$1
for tool in node chromium ip; do
  command -v "$tool" >/dev/null || { echo "browser_insecure_test: skipped: $tool is not installed"; exit 77; }
done
if [ "$(id -u)" != 0 ]; then echo "browser_insecure_test: skipped: network namespaces need root"; exit 77; fi

work=$(mktemp -d)
pc=qxpc$$ phone=qxphone$$
cli_pid=
cleanup() {
  [ -n "$cli_pid" ] && kill -INT "$cli_pid" 2>/dev/null && wait "$cli_pid" 2>/dev/null
  ip netns del "$pc" 2>/dev/null || true
  ip netns del "$phone" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "browser_insecure_test: $*" >&2; sed 's/^/  receiver: /' "$work/cli.log" | tail -20 >&2; exit 1; }

ip netns add "$pc"
ip netns add "$phone"
ip link add "qxa$$" netns "$pc" type veth peer name "qxb$$" netns "$phone"
ip -n "$pc" addr add 10.77.0.1/24 dev "qxa$$"
ip -n "$phone" addr add 10.77.0.2/24 dev "qxb$$"
for ns in "$pc" "$phone"; do ip -n "$ns" link set lo up; done
ip -n "$pc" link set "qxa$$" up
ip -n "$phone" link set "qxb$$" up
# The PC finds its LAN address by its route out.
ip -n "$pc" route add default via 10.77.0.2

port=8443
mkdir -p "$work/home"
HOME=$work/home ip netns exec "$pc" "$cli" --json --no-pipewire --no-vcam --no-audio browser --port "$port" >"$work/cli.log" 2>&1 &
cli_pid=$!
for _ in $(seq 100); do grep -q '"type":"browser"' "$work/cli.log" && break; sleep 0.1; done
secure=$(grep -o '"address":"https://[^"]*"' "$work/cli.log" | head -1 | sed 's/"address":"//; s/"$//')
[ -n "$secure" ] || fail "the receiver printed no address"
case $secure in https://10.77.0.1:$port/\#*) ;; *) fail "the address $secure is not the PC's LAN address" ;; esac
plain=${secure/https:/http:}
ip netns exec "$phone" node --experimental-websocket --no-warnings "$(dirname "$0")/browser_insecure.mjs" "$plain" "$secure" \
  || fail "the page over plain http did not ask for the secure address"
