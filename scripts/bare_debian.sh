#!/usr/bin/env bash
# Run by hand, as root (not in CI): the README's two commands on a bare Debian 12. Makes a
# minimal root with debootstrap (then only git and ca-certificates), clones this checkout's HEAD
# into it and runs `scripts/dev.sh example`, the install of its tree and `scripts/dev.sh test`
# there, each to a log.
#   bash scripts/bare_debian.sh [DIR]     (default /tmp/pl-bare; an existing DIR is reused)
# The clone sits at this checkout's own path inside the root. PL_BARE_CCACHE=<cache dir> lends
# the root a compiler cache (this machine's, say) to make a repeated run quicker; by default the
# builds there are cold.
# The archive is the one this machine's apt uses, so nothing names a host here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-/tmp/pl-bare}
mirror=$(grep -h -m1 -E '^URIs: ' /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '{print $2}' || true)
[ -n "$mirror" ] || mirror=$(grep -h -m1 -E '^deb ' /etc/apt/sources.list | awk '{print $2}')
command -v debootstrap >/dev/null || { apt-get update -q && apt-get install -y -q debootstrap; }
if [ ! -x "$dir/usr/bin/apt-get" ]; then
  debootstrap --variant=minbase bookworm "$dir" "$mirror"
fi
cp /etc/resolv.conf "$dir/etc/resolv.conf"
# debootstrap writes no hosts file, which every installed system has ("localhost" resolves).
[ -f "$dir/etc/hosts" ] || printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost\n' > "$dir/etc/hosts"
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" || true; done
}
trap cleanup EXIT
for m in proc sys dev; do
  mountpoint -q "$dir/$m" || { mount --rbind "/$m" "$dir/$m"; mounted+=("$dir/$m"); }
done
chroot "$dir" bash -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends git ca-certificates'
# The certificate authorities this machine adds locally (its network's own, say) are as much the
# machine's set-up as its resolver: the root trusts them too (Java's store follows the hook).
if compgen -G "/usr/local/share/ca-certificates/*.crt" >/dev/null; then
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp /usr/local/share/ca-certificates/*.crt "$dir/usr/local/share/ca-certificates/"
  chroot "$dir" update-ca-certificates > /dev/null
fi
rm -rf "$dir$root"
mkdir -p "$(dirname "$dir$root")"
git clone -q "$root" "$dir$root"
if [ -n "${PL_BARE_CCACHE:-}" ]; then
  mkdir -p "$dir/root/.cache/ccache"
  mountpoint -q "$dir/root/.cache/ccache" ||
    { mount --bind "$PL_BARE_CCACHE" "$dir/root/.cache/ccache"; mounted+=("$dir/root/.cache/ccache"); }
fi
rc=0
for what in example test; do
  echo "== bare Debian 12: scripts/dev.sh $what (log: $dir/root/$what.log)"
  if chroot "$dir" env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin TERM=dumb \
       CCACHE_NOHASHDIR=1 CCACHE_MAXSIZE=60G bash -c "cd '$root' && bash scripts/dev.sh $what" > "$dir/root/$what.log" 2>&1; then
    echo "   passed"
  else
    echo "   FAILED"; rc=1
  fi
  grep -A5 '^== faces' "$dir/root/$what.log" | sed 's/^/   /' || true
  if [ "$what" = example ]; then
    # What the example command built is what the README's install command installs.
    echo "== bare Debian 12: cmake --install build/release --prefix /tmp/prefix"
    if chroot "$dir" bash -c "cd '$root' && rm -rf /tmp/prefix && cmake --install build/release --prefix /tmp/prefix" \
         > "$dir/root/install.log" 2>&1; then
      echo "   passed"
    else
      echo "   FAILED (log: $dir/root/install.log)"; rc=1
    fi
  fi
done
exit $rc
