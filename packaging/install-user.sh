#!/bin/sh
# Installs this unpacked Halvern package for the current user, without root:
# the version goes to ~/.local/share/halvern/app/<version>/, the link
# `current` names it, and a launcher entry and icon are added for the desktop.
# The in-app updater later replaces versions in the same folder.
set -eu
here=$(cd "$(dirname "$0")/../.." && pwd)
case "$here" in
  /usr | /usr/*)
    echo "This copy of Halvern belongs to the system's package manager; unpack the per-user package (halvern-<version>-linux-<arch>.tar.gz) and run its share/halvern/install-user.sh." >&2
    exit 1 ;;
esac
version=$("$here/bin/halvern" --self-check) || {
  echo "This package does not start on this system. Install the libraries it needs first:" >&2
  echo "  sudo apt install libwebkit2gtk-4.1-0 libgtk-3-0 libsecret-1-0 libsodium23 libcurl4 libbrotli1 libfmt9 libicu72" >&2
  exit 1
}
data=${XDG_DATA_HOME:-$HOME/.local/share}
root="$data/halvern/app"
mkdir -p "$root" "$data/applications" "$data/icons/hicolor/scalable/apps"
if [ "$here" != "$root/$version" ]; then
  rm -rf "$root/$version.new"
  cp -a "$here" "$root/$version.new"
  rm -rf "$root/$version"
  mv "$root/$version.new" "$root/$version"
fi
ln -sfn "$version" "$root/current.new" && mv -T "$root/current.new" "$root/current"
cp "$root/current/share/icons/hicolor/scalable/apps/com.halvern.desktop.svg" "$data/icons/hicolor/scalable/apps/"
sed "s|^Exec=.*|Exec=\"$root/current/bin/halvern\" %U|" \
  "$root/current/share/applications/com.halvern.desktop.desktop" > "$data/applications/com.halvern.desktop.desktop"
command -v update-desktop-database >/dev/null 2>&1 && update-desktop-database "$data/applications" || true
echo "Halvern $version is installed in $root/$version; start it from the applications menu or with $root/current/bin/halvern"
