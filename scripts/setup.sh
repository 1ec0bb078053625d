#!/usr/bin/env bash
# Prepare a fresh Debian 12 machine (or refresh this one): system packages,
# the virtual environment at .venv, and the build. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ meson ninja-build pkg-config python3-dev python3-venv python3-mesonpy
          python3-numpy python3-pandas python3-pytest python3-hypothesis
          libtbb-dev libgtest-dev libeigen3-dev python3-matplotlib python3-sklearn)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Debian's interpreter, not whatever python3 comes first on PATH: only it sees
# Debian's numpy and pandas.
if [ ! -x .venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages .venv
fi

# A development build in build/, found by the venv through a .pth file, so a
# rebuild is just `meson compile -C build`. (Editable installs do not work with
# this meson-python.)
if [ ! -f build/build.ninja ]; then
  .venv/bin/meson setup build -Dbuildtype=debugoptimized >/dev/null 2>&1 \
    || meson setup build -Dbuildtype=debugoptimized
fi
meson compile -C build
site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$(pwd)/build" > "$site/gapwright-build.pth"
