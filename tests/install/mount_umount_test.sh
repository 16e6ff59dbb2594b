#!/usr/bin/env bash
# umount(8) through the staged unmount helpers, in a private mount namespace:
# it returns when burlfs has saved and ended, whether umount(8) takes the
# type from the mount table (umount.fuse.nbt) or from statfs (umount.fuse);
# a failed save makes it fail with burlfs's messages; another FUSE type is
# unmounted as without the helper.
#   mount_umount_test.sh STAGE SBINDIR FIXTURE WORK_DIR
set -euo pipefail
. "$(dirname "$0")/check_lib.sh"
. "$(dirname "$0")/mount_lib.sh"
begin_mount_test "$@"
burlfs=$(dirname "$stage/$2")/bin/burlfs
# Mounts made here without track are unmounted lazily if the test fails.
trap 'umount -l "$work/mnt" 2> /dev/null || true; cleanup' EXIT
mkdir "$work/mnt"
file=$work/world.nbt mnt=$work/mnt
"$fixture" nbt "$file"

# umount_waits HOW COUNT: mounts, changes count, unmounts the way HOW says and
# checks that umount returned after the save, with the outcome on stdout.
umount_waits() {
  local rc=0 pid
  mount -t nbt "$file" "$mnt" || fail "mount -t nbt"
  pid=$(burlfs_pids "$mnt")
  echo "$2" > "$mnt/count"
  case $1 in
    absolute) umount "$mnt" > "$work/out" 2> "$work/err" || rc=$? ;;
    relative) (cd "$work" && umount mnt > "$work/out" 2> "$work/err") || rc=$? ;;
  esac
  [ $rc = 0 ] || fail "umount ($1): status $rc, $(cat "$work/err")"
  gone "$pid" || fail "umount ($1) returned while burlfs $pid still runs"
  [ "$(cat "$work/out")" = "$mnt unmounted, $file saved" ] || fail "umount ($1) printed: $(cat "$work/out")"
  "$fixture" show "$file" | grep -qx "count=$2" || fail "umount ($1): count not saved: $("$fixture" show "$file")"
}
umount_waits absolute 50
umount_waits relative 51

# burlfs mounted without mount(8) has the type fuse.nbt as well.
(exec -a burlfs "$burlfs" "$file" "$mnt") || fail "burlfs"
pid=$(burlfs_pids "$mnt")
[ "$(findmnt -n -o FSTYPE "$mnt")" = fuse.nbt ] || fail "type of a plain mount: $(findmnt -n -o FSTYPE "$mnt")"
echo 52 > "$mnt/count"
umount "$mnt" > /dev/null || fail "umount of a plain mount"
gone "$pid" && "$fixture" show "$file" | grep -qx "count=52" || fail "plain mount: not saved when umount returned"

# Another FUSE type goes to umount(8) without helpers: no outcome printed.
(exec -a burlfs "$burlfs" -o subtype=other "$file" "$mnt") || fail "burlfs -o subtype=other"
pid=$(burlfs_pids "$mnt")
rc=0; umount "$mnt" > "$work/out" 2> "$work/err" || rc=$?
[ $rc = 0 ] && ! mountpoint -q "$mnt" && [ ! -s "$work/out" ] || fail "other type: status $rc, out $(cat "$work/out")"
wait_gone "$pid"

# A save that fails for want of space: umount fails with burlfs's messages.
mkdir "$work/space"
mount -t tmpfs -o size=64k tmpfs "$work/space"
small=$work/space/small.nbt
"$fixture" nbt "$small"
head -c 60000 /dev/urandom > "$work/noise"
dd if=/dev/zero of="$work/space/filler" bs=4k 2> /dev/null || true
mount -t nbt "$small" "$mnt" || fail "mount of the file on the tiny tmpfs"
pid=$(burlfs_pids "$mnt")
: > "$mnt/int8array:noise" && cat "$work/noise" > "$mnt/noise"
rc=0; umount "$mnt" > "$work/out" 2> "$work/err" || rc=$?
[ $rc = 32 ] || fail "failed save: umount status $rc, $(cat "$work/err")"
gone "$pid" || fail "failed save: umount returned while burlfs runs"
grep -q "^burlfs: Failed to save NBT file" "$work/err" && tail -n1 "$work/err" | grep -qx "burlfs: $mnt unmounted, saving $small failed" ||
  fail "failed save: messages: $(cat "$work/err")"
echo "umount through the helpers waits for the save and reports it"
