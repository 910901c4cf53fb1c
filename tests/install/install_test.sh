#!/usr/bin/env bash
# Installs the build into a temporary DESTDIR as a packager does, runs the installed program as an
# unprivileged user with a home of its own under the test run's X server, and checks that it comes
# up with the test signal device's live picture, saves its settings into the user's configuration
# folder, and changes no installed file. It runs once in an English and once in a Japanese
# locale, each with a home of its own: the user's settings file is made from the text set of the
# locale and the panel's title is in that language.
# Needs root (to run the program as another user); skipped (77) otherwise.
set -euo pipefail
build=$1
[ "$(id -u)" -eq 0 ] || { echo "install test: not root, cannot run as another user"; exit 77; }
[ -n "${VIDORRA_TEST_DISPLAY:-}" ] || { echo "install test: no X server (VIDORRA_TEST_DISPLAY)"; exit 1; }
user=nobody

work=$(mktemp -d /tmp/vidorra-install.XXXXXX)
pid=""
cleanup() {
  [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"
root="$work/root"

DESTDIR="$root" cmake --install "$build" --prefix /usr >"$work/install.log"
program="$root/usr/bin/vidorra"
[ -L "$program" ] || { echo "install test: $program is not the link to the program"; exit 1; }
for f in usr/lib/vidorra/vidorra usr/lib/vidorra/vidorra.INI usr/lib/vidorra/vidorra.en.INI \
         usr/lib/vidorra/vidorra.installed usr/share/man/man1/vidorra.1.gz \
         usr/share/man/ja/man1/vidorra.1.gz \
         usr/lib/vidorra/kavri.dll usr/lib/vidorra/TVCtrl32.dll usr/lib/vidorra/BtVid_32.dll \
         usr/lib/vidorra/DSETUP.dll usr/lib/vidorra/cardprobe.dll usr/lib/vidorra/uninstclean.dll \
         usr/lib/vidorra/osprobe.dll usr/lib/vidorra/gfxsetup.dll \
         usr/share/applications/org.vidorra.Vidorra.desktop \
         usr/share/metainfo/org.vidorra.Vidorra.metainfo.xml \
         usr/share/icons/hicolor/48x48/apps/vidorra.png \
         usr/share/icons/hicolor/256x256/apps/vidorra.png; do
  [ -e "$root/$f" ] || { echo "install test: $f is not installed"; exit 1; }
done
(cd "$root" && find . -type f -exec sha256sum {} + | sort) >"$work/before.sha"

# The installed program loads only what the installation holds.
if ldd "$root/usr/lib/vidorra/vidorra" | grep -E "not found|$build" ; then
  echo "install test: the installed program needs libraries from outside the installation"; exit 1
fi

# Runs the installed program as $user with the home $1 and the locale $2; its panel's title must
# match $3 and the user's settings file must be made from the set named $4 in its [Language].
run_as_user() {
  local home=$1 locale=$2 title=$3 language=$4
  mkdir -p "$home"
  chown "$user" "$home"
  # setpriv executes the program in place, so $! is the program itself (for its windows and signals).
  setpriv --reuid="$user" --regid="$(id -g "$user")" --clear-groups env -i PATH=/usr/bin:/bin HOME="$home" LANG="$locale" \
    DISPLAY="$VIDORRA_TEST_DISPLAY" QT_QPA_PLATFORM=xcb VIDORRA_CAPTURE_DEVICES=test \
    "$program" >"$work/program.log" 2>&1 &
  pid=$!

  # The panel comes up under its title from the settings file.
  found=""
  for _ in $(seq 1 300); do
    if DISPLAY="$VIDORRA_TEST_DISPLAY" xdotool search --all --pid "$pid" --name "$title" >/dev/null 2>&1; then
      found=1; break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  if [ -z "$found" ]; then
    echo "install test: the installed program showed no window titled \"$title\" ($locale)"
    cat "$work/program.log"; exit 1
  fi

  # The monitor window shows the test signal device's live picture.
  live=""
  for _ in $(seq 1 150); do
    if DISPLAY="$VIDORRA_TEST_DISPLAY" xdotool search --all --pid "$pid" --name -- "--- Live ---" >/dev/null 2>&1; then
      live=1; break
    fi
    sleep 0.2
  done
  if [ -z "$live" ]; then
    echo "install test: no monitor window in capture view"; cat "$work/program.log"; exit 1
  fi

  # Ended as a session ends it: the settings are saved.
  kill -TERM "$pid"
  for _ in $(seq 1 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  if kill -0 "$pid" 2>/dev/null; then echo "install test: the program did not end"; exit 1; fi
  pid=""

  local settings="$home/.config/vidorra/vidorra.INI"
  [ -f "$settings" ] || { echo "install test: no settings in $settings"; cat "$work/program.log"; ls -laR "$home"; exit 1; }
  grep -q '^\[CCapAttrib\]' "$settings" || { echo "install test: settings not saved"; cat "$settings"; exit 1; }
  grep -q '^MSG_APLICATION_NAME=' "$settings" || { echo "install test: the user's copy has no texts"; exit 1; }
  [ "$(stat -c %U "$settings")" = "$user" ] || { echo "install test: settings not the user's own"; exit 1; }
  grep -qx "Name=$language" "$settings" || { echo "install test: not the $language set for $locale"; exit 1; }
  local name
  name=$([ "$language" = ja ] && echo "Vidorra ビデオキャプチャ" || echo "Vidorra Video Capture")
  grep -qx "MSG_APLICATION_NAME=$name" "$settings" || { echo "install test: not the $language texts"; exit 1; }
}

run_as_user "$work/home-en" en_US.UTF-8 "^Vidorra Video Capture$" en
# (xdotool matches the title as X11's WM_NAME, which holds no Japanese: the texts are checked in
# the user's settings file.)
run_as_user "$work/home-ja" ja_JP.UTF-8 "^Vidorra " ja

(cd "$root" && find . -type f -exec sha256sum {} + | sort) >"$work/after.sha"
if ! diff -u "$work/before.sha" "$work/after.sha"; then
  echo "install test: the program changed installed files"; exit 1
fi
echo "install test: passed"
