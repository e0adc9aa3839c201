#!/bin/sh
# helper_sandbox.sh SCRATCH COMMAND...: runs COMMAND in a private mount namespace where /etc,
# /usr/bin and /usr/sbin show SCRATCH's changes over the real ones (fake programs from
# SCRATCH/fake/bin and SCRATCH/fake/sbin on top, writes kept in SCRATCH/upper) and /sys/class and
# /sys/module are SCRATCH's own. Nothing outside SCRATCH changes.
set -eu
scratch=$1
shift
exec /usr/bin/unshare --mount --propagation private /bin/sh -eu -c '
s=$1
shift
for d in upper/etc upper/bin upper/sbin work/etc work/bin work/sbin sys/class sys/module fake/bin fake/sbin; do
  mkdir -p "$s/$d"
done
mount -t overlay overlay -o "lowerdir=/etc,upperdir=$s/upper/etc,workdir=$s/work/etc" /etc
mount -t overlay overlay -o "lowerdir=$s/fake/bin:/usr/bin,upperdir=$s/upper/bin,workdir=$s/work/bin" /usr/bin
mount -t overlay overlay -o "lowerdir=$s/fake/sbin:/usr/sbin,upperdir=$s/upper/sbin,workdir=$s/work/sbin" /usr/sbin
mount --bind "$s/sys/class" /sys/class
mount --bind "$s/sys/module" /sys/module
exec "$@"' sandbox "$scratch" "$@"
