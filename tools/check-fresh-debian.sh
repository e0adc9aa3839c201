#!/usr/bin/env bash
# Tries the README's two commands as a new user would on a fresh Debian 12 system: a minimal
# debootstrap root (cached under /var/tmp), the committed tree copied in, then ./scripts/run.sh
# (under Xvfb, with a screenshot of its window) and ./scripts/test.sh. Needs root. Not part of CI.
#
#   tools/check-fresh-debian.sh [--prepare-only] [--keep]
set -euo pipefail

root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache=/var/tmp/tessaron-fresh-debian
pristine="$cache/bookworm-minbase.tar"
work="$cache/root"
mirror="${DEBIAN_MIRROR:-http://deb.debian.org/debian}"
security_mirror="${DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}"
prepare_only=0
keep=0
for arg in "$@"; do
  case "$arg" in
    --prepare-only) prepare_only=1 ;;
    --keep) keep=1 ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
[[ $(id -u) -eq 0 ]] || { echo "run this as root (debootstrap and chroot need it)" >&2; exit 1; }

mkdir -p "$cache"
if [[ ! -f "$pristine" ]]; then
  echo "== debootstrap bookworm (minbase) into $cache/pristine"
  rm -rf "$cache/pristine"
  debootstrap --variant=minbase bookworm "$cache/pristine" "$mirror"
  tar -C "$cache/pristine" -cf "$pristine.part" .
  mv "$pristine.part" "$pristine"
  rm -rf "$cache/pristine"
fi
((prepare_only)) && exit 0

unmount_all() {
  for m in dev/pts dev/shm dev run sys proc; do
    mountpoint -q "$work/$m" && umount -l "$work/$m" || true
  done
  mountpoint -q "$work" && umount -l "$work" || true
}
cleanup() {
  unmount_all
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT

echo "== fresh root from $pristine"
unmount_all
rm -rf "$work"
mkdir -p "$work"
tar -C "$work" -xf "$pristine"
# debootstrap leaves only "bookworm main"; an installed Debian 12 (the installer, the cloud and
# container images) also has bookworm-updates and bookworm-security, where the browsers' current
# versions are. Without them the root would test browsers no installed system keeps.
printf 'deb %s bookworm main\ndeb %s bookworm-updates main\ndeb %s bookworm-security main\n' \
  "$mirror" "$mirror" "$security_mirror" > "$work/etc/apt/sources.list"
cp /etc/resolv.conf "$work/etc/resolv.conf"

echo "== the committed tree (HEAD of $(git -C "$root_dir" rev-parse --short HEAD)) as /home/user/tessaron"
mkdir -p "$work/home/user/tessaron"
git -C "$root_dir" archive HEAD | tar -C "$work/home/user/tessaron" -x

# The root is a mount point of its own, as / is on a real system: `ip netns` remounts / there.
mount --bind "$work" "$work"
mount -t proc proc "$work/proc"
mount --rbind /sys "$work/sys"
mount --rbind /dev "$work/dev"
mount -t tmpfs tmpfs "$work/run"
mkdir -p "$work/run/netns"

# A shared machine may cap the build's jobs; a fresh machine has no such variable.
in_root() {
  chroot "$work" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} "$@"
}

set +e
# What ./scripts/run.sh does first (install, then build the release preset), timed on its own so
# the wait below times the program, not the package manager or the compiler.
echo "== set-up and release build, as ./scripts/run.sh does them"
in_root bash -c 'cd /home/user/tessaron && time ./scripts/setup.sh && time ./scripts/build.sh release'
echo "== ./scripts/run.sh under Xvfb: its window after 15 s"
cat > "$work/home/user/run-and-look.sh" <<'EOF'
cd /home/user/tessaron
./scripts/run.sh &
sleep 15
xwininfo -root -tree | grep -i tessaron
found=$?
import -window root /home/user/run-shot.png
kill %1
exit $found
EOF
in_root xvfb-run -a -s "-screen 0 1280x800x24" bash /home/user/run-and-look.sh
run_status=$?
cp "$work/home/user/run-shot.png" "$cache/run-shot.png" 2>/dev/null && echo "== screenshot: $cache/run-shot.png"

echo "== ./scripts/test.sh"
in_root bash -c 'cd /home/user/tessaron && ./scripts/test.sh'
test_status=$?
echo "== ./scripts/test.sh exited with $test_status"

set -e
# The grep finds the program's window only if it was shown.
echo "== ./scripts/run.sh check ended with $run_status (0: a Tessaron window was up)"
[[ $test_status -eq 0 && $run_status -eq 0 ]]
