#!/usr/bin/env bash
# Tries the Debian package as a user would on a fresh Debian 12 system: a minimal debootstrap root
# (the same cached one as check-fresh-debian.sh), `apt-get install ./tessaron_*.deb`, the program
# from /usr/bin under Xvfb (with a screenshot of its window), then `apt-get remove` and `purge`,
# checking that no file of the package is left and listing what else changed. Needs root. Not part
# of CI.
#
#   tools/check-fresh-debian-package.sh [PACKAGE.deb] [--keep]
set -euo pipefail

root_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache=/var/tmp/tessaron-fresh-debian
pristine="$cache/bookworm-minbase.tar"
work="$cache/package-root"
out="$cache/package-check"
deb=""
keep=0
for arg in "$@"; do
  case "$arg" in
    --keep) keep=1 ;;
    *.deb) deb="$arg" ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done
if [[ -z "$deb" ]]; then
  debs=("$root_dir"/build/release/tessaron_*.deb)
  deb="${debs[0]}"
fi
[[ -f "$deb" ]] || { echo "no package at $deb: run ./scripts/package.sh first" >&2; exit 1; }
[[ $(id -u) -eq 0 ]] || { echo "run this as root (debootstrap and chroot need it)" >&2; exit 1; }

"$root_dir/tools/check-fresh-debian.sh" --prepare-only

unmount_all() {
  for m in dev/pts dev/shm dev run sys proc; do
    mountpoint -q "$work/$m" && umount -l "$work/$m" || true
  done
}
cleanup() {
  unmount_all
  ((keep)) || rm -rf "$work"
}
trap cleanup EXIT

echo "== fresh root from $pristine"
unmount_all
rm -rf "$work" "$out"
mkdir -p "$work" "$out"
tar -C "$work" -xf "$pristine"
cp /etc/resolv.conf "$work/etc/resolv.conf"
cp "$deb" "$work/root/"
mount -t proc proc "$work/proc"
mount --rbind /sys "$work/sys"
mount --rbind /dev "$work/dev"
mount -t tmpfs tmpfs "$work/run"

in_root() {
  chroot "$work" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
# Every file of the root outside the kernel's file systems, the package manager's own records and
# caches, and the logs.
list_files() {
  in_root find / -xdev \( -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache -o -path /var/log \
    -o -path /tmp -o -path /root \) -prune -o \( -type f -o -type l \) -print | sort
}

echo "== the checker's own tools (Xvfb, screenshots) and a user, before the package"
in_root apt-get update -qq
in_root apt-get install -y -qq --no-install-recommends xvfb xauth x11-utils imagemagick >/dev/null
in_root useradd --create-home --shell /bin/bash user
list_files >"$out/files-before.txt"

package_file="/root/$(basename "$deb")"
echo "== apt-get install $package_file"
install_status=0
in_root apt-get install -y "$package_file" >"$out/install.log" 2>&1 || install_status=$?
grep -E '^(The following|  |[0-9]+ upgraded|Setting up tessaron|[EW]:)' "$out/install.log" || true
[[ $install_status -eq 0 ]] || { echo "apt-get install failed with $install_status; see $out/install.log" >&2; exit 1; }
in_root dpkg-query -W -f='${Package} ${Version} ${Status}\n' tessaron
in_root dpkg-query -L tessaron >"$out/package-files.txt"
echo "$(wc -l <"$out/package-files.txt") paths in the package"

echo "== tessaron-desktop --version and --help, no display"
in_root runuser -u user -- /usr/bin/env HOME=/home/user tessaron-desktop --version
in_root runuser -u user -- /usr/bin/env HOME=/home/user tessaron-desktop --help | head -n 3

echo "== tessaron-desktop under Xvfb, as the user: its window, 20 s after it appeared"
cat >"$work/home/user/start-and-look.sh" <<'EOF'
tessaron-desktop 2>/home/user/tessaron-stderr.txt &
found=1
for _ in $(seq 1 60); do
  if xwininfo -root -tree | grep '"Tessaron"'; then found=0; break; fi
  sleep 1
done
# A first start also builds the user's font cache.
sleep 20
import -window root /home/user/package-shot.png
kill %1
wait
exit $found
EOF
set +e
in_root runuser -u user -- /usr/bin/env HOME=/home/user \
  xvfb-run -a -s "-screen 0 1280x800x24" bash /home/user/start-and-look.sh
window_status=$?
set -e
cp "$work/home/user/package-shot.png" "$out/package-shot.png" && echo "== screenshot: $out/package-shot.png"
echo "== what the program wrote on standard error"
cat "$work/home/user/tessaron-stderr.txt"
rm -f "$work"/home/user/{start-and-look.sh,package-shot.png,tessaron-stderr.txt}

# The package's own files (not the shared directories it also names) that still exist.
left_of_package() {
  while IFS= read -r path; do
    if [[ -d "$work$path" && ! -L "$work$path" ]]; then continue; fi
    if [[ -e "$work$path" || -L "$work$path" ]]; then echo "$path"; fi
  done <"$out/package-files.txt"
}

echo "== apt-get remove tessaron"
in_root apt-get remove -y tessaron >"$out/remove.log" 2>&1
grep -E '^(Removing|[EW]:)' "$out/remove.log" || true
left_of_package >"$out/left-after-remove.txt"
echo "files of the package left after remove: $(wc -l <"$out/left-after-remove.txt")"
cat "$out/left-after-remove.txt"

echo "== what dpkg still knows of it after remove"
in_root dpkg-query -W -f='${Status}\n' tessaron 2>&1 || true

echo "== apt-get install again, then apt-get purge tessaron straight away"
in_root apt-get install -y "$package_file" >"$out/reinstall.log" 2>&1
grep -E '^(Setting up tessaron|[EW]:)' "$out/reinstall.log" || true
in_root apt-get purge -y tessaron >"$out/purge.log" 2>&1
grep -E '^(Removing|Purging|[EW]:)' "$out/purge.log" || true
left_of_package >"$out/left-after-purge.txt"
echo "files of the package left after purge: $(wc -l <"$out/left-after-purge.txt")"
cat "$out/left-after-purge.txt"
in_root dpkg-query -W -f='${Status}\n' tessaron 2>&1 || true

echo "== apt-get autoremove --purge: what the package pulled in"
# sudo came with v4l2loopback-utils; it refuses to go on a system whose root has no password, as here.
autoremove_status=0
in_root SUDO_FORCE_REMOVE=yes apt-get autoremove --purge -y >"$out/autoremove.log" 2>&1 || autoremove_status=$?
grep -E '^([0-9]+ upgraded|E:)' "$out/autoremove.log" || true
echo "autoremove ended with $autoremove_status"

list_files >"$out/files-after.txt"
echo "== files that differ from before the install (< gone, > new)"
diff "$out/files-before.txt" "$out/files-after.txt" >"$out/files-diff.txt" || true
grep -E '^[<>]' "$out/files-diff.txt" || echo "(none)"

echo "== window check ended with $window_status (0: a Tessaron window was up)"
[[ $window_status -eq 0 && ! -s "$out/left-after-remove.txt" && ! -s "$out/left-after-purge.txt" ]]
