#!/usr/bin/env bash
# Prepare a fresh Debian 12 machine (or refresh this one): system packages,
# the virtual environment at .venv, and the development build in build/.
# Safe to run again; a second run only rebuilds what changed.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(g++ meson ninja-build pkg-config python3-dev python3-venv python3-mesonpy
          python3-numpy python3-pandas python3-pytest python3-pytest-timeout python3-hypothesis
          libtbb-dev libgtest-dev python3-matplotlib python3-sklearn
          python3-mypy python3-dask python3-distributed)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  # Without --no-install-recommends the same list pulls in a hundred more packages.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null
fi

# Debian's interpreter, not whatever python3 comes first on PATH: only it sees
# Debian's numpy and pandas.
if [ ! -x .venv/bin/python ]; then
  /usr/bin/python3 -m venv --system-site-packages .venv
fi

# meson runs under Debian's interpreter here, so the build finds its numpy.
if [ ! -f build/build.ninja ]; then
  meson setup build -Dbuildtype=debugoptimized >/dev/null
fi
meson compile -C build >/dev/null

# The venv imports the development build through a .pth file, so
# `meson compile -C build` is the whole rebuild (editable installs do not work
# with this meson-python).
site=$(.venv/bin/python -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
echo "$(pwd)/build" > "$site/gapwright-build.pth"
echo "Set up: .venv imports gapwright and seamkit from build/"
