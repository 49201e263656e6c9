#!/usr/bin/env bash
# Installs the Debian packages meshlod needs to build, run and test, but only those missing,
# so a second run costs a few dpkg queries.
set -euo pipefail

packages=(
    cmake g++ make pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    freeglut3-dev libglu1-mesa-dev libgl1-mesa-dri
    xvfb libx11-dev libxtst-dev
    clang-format git
    clang libclang-rt-14-dev
    libassimp-dev libcli11-dev nlohmann-json3-dev libcgal-dev
    libeigen3-dev time python3 libmeshoptimizer-dev libpng-dev
    python3-dev pybind11-dev python3-numpy python3-pytest python3-distributed python3-setuptools
    libcpp-httplib-dev nodejs chromium
)

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done
# npm is a package of its own in Debian, but comes with other builds of nodejs (NodeSource's),
# which conflict with Debian's: it is asked for only when there is no npm at all.
if ! command -v npm >/dev/null 2>&1; then
    missing+=(npm)
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
