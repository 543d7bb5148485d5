#!/usr/bin/env bash
# The in-place tests on every file system that a user converts on, each mounted here for the
# run: ext4, btrfs and xfs on loop-mounted images, tmpfs, overlayfs (its tests' files in the upper
# layer; its own case has one in the lower) and a FUSE mirror (bindfs); and once with /proc
# hidden, so that the named text file's road is taken. The tests run as root and, where that
# matters, as a member of the file's group. Needs root.
#   tests/file_systems.sh BUILD_FOLDER
set -euo pipefail
build=$(cd "$1" && pwd)
tests='PosixFiles|LinuxFiles|InPlace'

mounts=$(mktemp -d)
chmod 755 "$mounts"  # the tests run as other users too
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" || true; done
  rm -rf "$mounts"
}
trap cleanup EXIT

# Runs the tests with their folders in FOLDER, started through the command after it, if any.
#   in_place_tests NAME FOLDER [COMMAND ...]
in_place_tests() {
  local name=$1 folder=$2
  shift 2
  echo "== in place on $name"
  chmod 1777 "$folder"
  TMPDIR=$folder "$@" ctest --test-dir "$build" --output-on-failure -j8 -R "$tests"
}

# Mounts a new file system of TYPE, made by the command after it on an image, at a folder of
# its own, and prints that folder.
#   mount_image TYPE MKFS ...
mount_image() {
  local type=$1 image=$mounts/$1.img folder=$mounts/$1
  shift
  truncate -s 512M "$image"
  "$@" "$image" >/dev/null
  mkdir "$folder"
  mount -o loop "$image" "$folder"
  echo "$folder"
}

for type in ext4 btrfs xfs; do
  case $type in
    ext4) folder=$(mount_image ext4 mkfs.ext4 -q) ;;
    btrfs) folder=$(mount_image btrfs mkfs.btrfs -q) ;;
    xfs) folder=$(mount_image xfs mkfs.xfs -q) ;;
  esac
  mounted+=("$folder")
  in_place_tests "$type" "$folder"
done

mkdir "$mounts/tmpfs"
mount -t tmpfs tmpfs "$mounts/tmpfs"
mounted+=("$mounts/tmpfs")
in_place_tests tmpfs "$mounts/tmpfs"

# The overlay's layers on the ext4 image, as a container's are on the host's disk.
layers=${mounted[0]}/layers
mkdir -p "$layers/lower" "$layers/upper" "$layers/work" "$mounts/overlay"
mount -t overlay overlay \
  -o "lowerdir=$layers/lower,upperdir=$layers/upper,workdir=$layers/work" "$mounts/overlay"
mounted+=("$mounts/overlay")
in_place_tests overlayfs "$mounts/overlay"

mkdir "$mounts/source" "$mounts/mirror"
bindfs -o allow_other "$mounts/source" "$mounts/mirror"
mounted+=("$mounts/mirror")
in_place_tests "a FUSE mirror (bindfs)" "$mounts/mirror"

# /proc hidden, as in a bare container: no unnamed file can be named.
in_place_tests "ext4 with /proc hidden" "${mounted[0]}" \
  unshare -m sh -c 'mount -t tmpfs none /proc && exec "$@"' sh
