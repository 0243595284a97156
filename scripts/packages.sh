#!/usr/bin/env bash
# Installs every Debian package the build, the program and the tests need.
# Nothing is downloaded from anywhere but Debian's archive.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev
  # libraries
  libgtkmm-3.0-dev libgtk-3-dev libglib2.0-dev
  libsoup-3.0-dev nlohmann-json3-dev libsqlite3-dev libssl-dev libsodium-dev libcurl4-openssl-dev
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev libgstreamer-plugins-bad1.0-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-nice gstreamer1.0-x
  gstreamer1.0-pulseaudio gstreamer1.0-pipewire
  libnice-dev
  libsecret-1-dev libx11-dev libxtst-dev libxrandr-dev libxi-dev
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev
  libwayland-dev wayland-protocols libxkbcommon-dev libpulse-dev
  libgdk-pixbuf-2.0-dev libqrencode-dev libicu-dev
  # the tray icon's library, loaded at run time when present
  libayatana-appindicator3-1
  libgtest-dev libgmock-dev libbenchmark-dev
  # test services (nftables and iproute2 for the test network in namespaces)
  nftables iproute2 coturn
  xvfb xauth x11-xserver-utils x11-utils xdotool xclip dbus dbus-x11 gnome-keyring libsecret-tools
  pulseaudio pulseaudio-utils fonts-dejavu-core fontconfig zbar-tools adwaita-icon-theme
  python3-aiosmtpd
  # a headless wlroots compositor for the Wayland input tests
  sway
  # a headless GNOME desktop with its desktop portal and PipeWire, for the portal tests
  mutter xdg-desktop-portal xdg-desktop-portal-gnome pipewire wireplumber
  # a standard browser peer for the WebRTC interoperation test
  chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
