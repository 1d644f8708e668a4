#!/usr/bin/env bash
# Installs the Debian packages the program and its tests need. Idempotent; silent when all are present.
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config ccache
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev
    zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev
    libgtest-dev libgmock-dev
    unzip zip p7zip-full rsync python3 python3-pyftpdlib python3-aiosmtpd
    vsftpd openssh-server openssh-client lftp tinyproxy-bin
    samba smbclient libsmbclient-dev
    xvfb xauth x11-utils xdotool imagemagick util-linux passwd trayer dbus-daemon
    mdbtools
)

missing=()
for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
