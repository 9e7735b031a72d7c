#!/usr/bin/env bash
# Unpacks Debian's arm64 CPython 3.11 (interpreter, standard library, headers, venv
# support) and the C and C++ runtimes it and the test dependencies' wheels load, into one
# folder that qemu-aarch64-static runs it from: qemu-aarch64-static -L ROOT ROOT/usr/bin/python3.11.
# ROOT/python-include is the interpreter's headers with the aarch64 pyconfig.h in place
# of Debian's per-architecture dispatcher: the Python_INCLUDE_DIR of the cross builds.
#
# Usage: platforms/arm64-python.sh ROOT
# Needs root for apt-get; arm64 is added to dpkg's architectures when it is missing.
set -euo pipefail
root=$(realpath -m "${1:?usage: $0 ROOT}")
[ -x "$root/usr/bin/python3.11" ] && [ -d "$root/python-include" ] && exit 0

packages=(
  python3.11 python3.11-minimal python3.11-venv libpython3.11 libpython3.11-minimal
  libpython3.11-stdlib libpython3.11-dev
  libc6 libgcc-s1 libstdc++6 libexpat1 zlib1g libffi8 libssl3 libbz2-1.0 liblzma5 libuuid1
  libcrypt1 libsqlite3-0 libncursesw6 libtinfo6 libreadline8 libdb5.3
)
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  dpkg --add-architecture arm64
fi
apt-get update -qq
debs=$(mktemp -d)
trap 'rm -rf "$debs"' EXIT
chmod 777 "$debs"  # apt downloads as its own user
# The wheels that ensurepip installs into a new venv are the same for every architecture.
(cd "$debs" && apt-get download -qq "${packages[@]/%/:arm64}" python3-pip-whl python3-setuptools-whl)
mkdir -p "$root"
for deb in "$debs"/*.deb; do dpkg -x "$deb" "$root"; done
rm -rf "$root/python-include"
cp -r "$root/usr/include/python3.11" "$root/python-include"
cp "$root/usr/include/aarch64-linux-gnu/python3.11/pyconfig.h" "$root/python-include/pyconfig.h"
echo "arm64 CPython in $root: $(qemu-aarch64-static -L "$root" "$root/usr/bin/python3.11" --version)"
