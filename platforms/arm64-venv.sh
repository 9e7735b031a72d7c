#!/usr/bin/env bash
# Makes a virtual environment of the arm64 CPython unpacked by platforms/arm64-python.sh,
# run under qemu-aarch64-static. Without binfmt_misc the kernel cannot start an aarch64
# binary, so the environment's python is a shell script that starts it under qemu with
# its own path as argv[0]: the interpreter then finds the environment's pyvenv.cfg, and
# sys.executable (which the tests run in child processes) is that script again.
#
# Usage: platforms/arm64-venv.sh ROOT VENV
set -euo pipefail
root=$(realpath "${1:?usage: $0 ROOT VENV}")
venv=$(realpath -m "${2:?usage: $0 ROOT VENV}")
qemu=$(command -v qemu-aarch64-static)

qemu-aarch64-static -L "$root" "$root/usr/bin/python3.11" -m venv --without-pip "$venv"
rm "$venv/bin/python3.11"
cat > "$venv/bin/python3.11" <<WRAPPER
#!/bin/sh
exec "$qemu" -L "$root" -0 "\$0" "$root/usr/bin/python3.11" "\$@"
WRAPPER
chmod +x "$venv/bin/python3.11"
"$venv/bin/python" -m ensurepip --default-pip >/dev/null
"$venv/bin/python" -c 'import platform, sys; print(f"{sys.executable}: Python {platform.python_version()} on {platform.machine()}")'
