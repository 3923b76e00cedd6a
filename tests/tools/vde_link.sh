# A network path with delay and loss between two network namespaces, made of
# Debian's vde2 (this kernel has no netem): each namespace holds a tap
# device whose vde_switch (--hub) is joined to the other's by wirefilter.
# Sourced by the tests and benches that need one (root only).
#
#   vde_link_up WORK TAG "WIREFILTER OPTIONS"
#       makes namespaces ${TAG}d (10.78.0.1, the desktop) and ${TAG}p
#       (10.78.0.2, the phone); the switches' sockets and pid files go into
#       WORK. OPTIONS are wirefilter's, e.g. "-d 80+20 -l 2": 80 +- 20 ms and
#       2 % loss, each way.
#   vde_link_down WORK TAG
#       ends the switches and wirefilter and removes the namespaces.
vde_link_up() {
  local work=$1 tag=$2 options=$3
  ip netns add "${tag}d"
  ip netns add "${tag}p"
  ip tuntap add "${tag}a" mode tap
  ip tuntap add "${tag}b" mode tap
  vde_switch --hub -s "$work/${tag}swa" -t "${tag}a" -d -p "$work/${tag}swa.pid"
  vde_switch --hub -s "$work/${tag}swb" -t "${tag}b" -d -p "$work/${tag}swb.pid"
  # shellcheck disable=SC2086
  wirefilter -v "$work/${tag}swa:$work/${tag}swb" $options --daemon --pidfile "$work/${tag}wf.pid"
  ip link set "${tag}a" netns "${tag}d"
  ip link set "${tag}b" netns "${tag}p"
  ip -n "${tag}d" addr add 10.78.0.1/24 dev "${tag}a"
  ip -n "${tag}p" addr add 10.78.0.2/24 dev "${tag}b"
  ip -n "${tag}d" link set "${tag}a" up
  ip -n "${tag}p" link set "${tag}b" up
  ip -n "${tag}d" link set lo up
  ip -n "${tag}p" link set lo up
}

vde_link_down() {
  local work=$1 tag=$2 file
  for file in "$work/${tag}swa.pid" "$work/${tag}swb.pid" "$work/${tag}wf.pid"; do
    [ -e "$file" ] && kill "$(cat "$file")" 2>/dev/null
    rm -f "$file"
  done
  ip netns del "${tag}d" 2>/dev/null
  ip netns del "${tag}p" 2>/dev/null
  return 0
}
