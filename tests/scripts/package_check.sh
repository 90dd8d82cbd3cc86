#!/usr/bin/env bash
# scripts/package, reusing the test run's release build: the .deb's control
# fields and contents, the plug-in module's needs, the tarball holding the
# same files with its INSTALL text, both manuals, and the package unpacked
# into a temporary root with its command line run from there.
#   package_check.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
set -euo pipefail
src=$1 build=$2 work=$3 version=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$src/scripts/package" --build "$build" --out "$work/out" > "$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package failed"; }
arch=$(dpkg --print-architecture)
deb="$work/out/quorvane_${version}_${arch}.deb"
tarball="$work/out/quorvane_${version}_${arch}.tar.xz"
[ -f "$deb" ] || fail "no $deb"
[ -f "$tarball" ] || fail "no $tarball"

echo "== $deb"
dpkg-deb -I "$deb" | sed -n '/Package:/,$p'
[ "$(dpkg-deb -f "$deb" Package)" = quorvane ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 librtaudio6 librtmidi6 libsndfile1; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib: $depends"
done

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | sort > "$work/deb.txt"
echo "== contents"
cat "$work/deb.txt"
for f in /usr/bin/quorvane /usr/bin/quorvane-shell \
         /usr/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so \
         /usr/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/quorvane-editor \
         /usr/lib/vst3/Quorvane.vst3/Contents/Resources/moduleinfo.json \
         /usr/share/applications/quorvane.desktop /usr/share/icons/hicolor/scalable/apps/quorvane.svg \
         /usr/share/quorvane/Quorvane-Manual-en.pdf /usr/share/quorvane/Quorvane-Manual-ja.pdf; do
  grep -qx "$f" "$work/deb.txt" || fail "$f is not in the package"
done
# Nothing outside /usr (no build paths, no home folders).
if grep -v '^/usr' "$work/deb.txt" | grep -q .; then fail "files outside /usr"; fi

# The tarball: the same files under quorvane-VERSION/, and INSTALL.
tar -tJf "$tarball" | sed "s|^quorvane-$version/||; s|/$||" | grep -v '^$' | sort > "$work/tar.txt"
sed 's|^/usr/||; /^\/usr$/d' "$work/deb.txt" | sort > "$work/deb-rel.txt"
diff <(grep -vx INSTALL "$work/tar.txt") "$work/deb-rel.txt" || fail "the tarball and the package differ"
tar -xJf "$tarball" -C "$work" "quorvane-$version/INSTALL"
grep -q '~/.vst3' "$work/quorvane-$version/INSTALL" && grep -q '~/.local' "$work/quorvane-$version/INSTALL" ||
  fail "INSTALL does not say where the files go"

# Unpacked into a root of its own.
root="$work/root"
dpkg-deb -x "$deb" "$root"
module="$root/usr/lib/vst3/Quorvane.vst3/Contents/x86_64-linux/Quorvane.so"
needed=$(readelf -d "$module" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort | tr '\n' ' ')
echo "== the plug-in module needs: $needed"
for lib in $needed; do
  case "$lib" in libc.so.*|libm.so.*|libstdc++.so.*|libgcc_s.so.*|ld-linux*) ;; *) fail "the module needs $lib" ;; esac
done
for lang in en ja; do
  pdf="$root/usr/share/quorvane/Quorvane-Manual-$lang.pdf"
  [ "$(head -c 5 "$pdf")" = "%PDF-" ] || fail "$pdf is no PDF"
  pages=$(grep -a -o '/Count [0-9]*' "$pdf" | awk '{ if ($2 > n) n = $2 } END { print n + 0 }')
  echo "== manual $lang: $pages pages"
  [ "$pages" -ge 8 ] || fail "the $lang manual has $pages pages"
done

# Its command line, run from there by a user of its own.
home="$work/home"
mkdir -p "$home"
run() { env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" TMPDIR="$home" "$@"; }
shell="$root/usr/bin/quorvane-shell"
echo "== quorvane-shell --version"
run "$shell" --version > "$work/version.txt" 2>&1 || { cat "$work/version.txt"; fail "--version failed"; }
cat "$work/version.txt"
grep -q "$version" "$work/version.txt" || fail "--version does not say $version"
echo "== quorvane-shell render"
run "$shell" render --out "$work/demo.wav" --voice "Synth Bras" --midi "$src/resources/demo.mid" > "$work/render.txt" 2>&1 ||
  { cat "$work/render.txt"; fail "the render failed"; }
cat "$work/render.txt"
[ "$(head -c 4 "$work/demo.wav")" = RIFF ] || fail "the render wrote no WAV file"
[ "$(stat -c %s "$work/demo.wav")" -gt 100000 ] || fail "the render is nearly empty"
echo "PASS"
