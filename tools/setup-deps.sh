#!/usr/bin/env bash
# Installs the Debian packages the program needs to build and run, and with --tests also what its
# tests need (the servers they start on loopback, the X server, the archive checkers). Idempotent;
# silent when all are present. The program alone never gets server packages, which Debian would
# start as system services.
set -euo pipefail

PACKAGES=(
    cmake g++ make pkg-config ccache
    qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libsqlite3-dev
    zlib1g-dev libdeflate-dev libssl-dev libcurl4-openssl-dev libsmbclient-dev
    libgtest-dev libgmock-dev
    smbclient mdbtools
)
if [ "${1:-}" = "--tests" ]; then
    PACKAGES+=(
        unzip zip p7zip-full rsync python3 python3-pyftpdlib python3-aiosmtpd
        vsftpd openssh-server openssh-client lftp tinyproxy-bin samba
        xvfb xauth x11-utils xdotool imagemagick util-linux passwd trayer dbus-daemon
    )
fi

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
