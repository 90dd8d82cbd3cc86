#!/usr/bin/env bash
# scripts/package, reusing the test run's release build: the .deb's control
# fields and contents, lintian's verdict, the plug-in module's needs, the
# tarball holding the same files with its INSTALL text, the copyright file,
# the changelog, the man pages, both manuals (their titles, their Japanese
# spacing, the factory voices listed), and the package unpacked into a
# temporary root with its command line run from there.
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
[[ "$(dpkg-deb -f "$deb" Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer is no name and address: $(dpkg-deb -f "$deb" Maintainer)"
[[ ", $(dpkg-deb -f "$deb" Recommends)," == *"pdf-viewer"* ]] || fail "Recommends names no PDF viewer"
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
         /usr/share/quorvane/Quorvane-Manual-en.pdf /usr/share/quorvane/Quorvane-Manual-ja.pdf \
         /usr/share/quorvane/examples/demo.mid /usr/share/quorvane/examples/showcase.mid /usr/share/man/man1/quorvane.1.gz /usr/share/man/man1/quorvane-shell.1.gz \
         /usr/share/doc/quorvane/copyright /usr/share/doc/quorvane/changelog.gz \
         /usr/share/doc/quorvane/editor-page-notices.txt.gz; do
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

# lintian, Debian's package checker: no error and no warning (the checks
# that need the source package aside).
command -v lintian > /dev/null || fail "lintian is missing (scripts/install-deps test installs it)"
echo "== lintian"
lintian --no-cfg "$deb" > "$work/lintian.txt" 2>&1 || true
grep -v '^running with root privileges' "$work/lintian.txt" > "$work/lintian-findings.txt" || true
cat "$work/lintian-findings.txt"
[ ! -s "$work/lintian-findings.txt" ] || fail "lintian reports the lines above"

# The tarball's INSTALL: the PATH line for a session that has not logged in
# again, and the menu entry pointed at the installed program.
grep -q 'export PATH="$HOME/.local/bin:$PATH"' "$work/quorvane-$version/INSTALL" || fail "INSTALL gives no export PATH line"
grep -q 'Exec=$HOME/.local/bin/quorvane' "$work/quorvane-$version/INSTALL" || fail "INSTALL leaves the menu entry's Exec"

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

# The menu entry starts the program by its full path.
grep -qx 'Exec=/usr/bin/quorvane' "$root/usr/share/applications/quorvane.desktop" || fail "the menu entry's Exec is not /usr/bin/quorvane"

# The copyright file, in Debian's machine-readable form, under the GPL 3 or
# later, with a paragraph for each package the page bundles and their notices.
doc="$root/usr/share/doc/quorvane"
head -1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
grep -q '^License: GPL-3+' "$doc/copyright" || fail "the copyright file names no GPL-3+"
for pkg in react react-dom @mui/material zustand @fontsource/jost; do
  grep -q "^Files: editor/page/node_modules/$pkg/\*" "$doc/copyright" || fail "the copyright file lacks $pkg"
  zgrep -q "^$pkg [0-9]" "$doc/editor-page-notices.txt.gz" || fail "the page's notices lack $pkg"
done
grep -q /usr/share/doc/quorvane/editor-page-notices.txt.gz "$doc/copyright" || fail "the copyright file does not name the notices"
zcat "$doc/changelog.gz" | head -1 | grep -q "^quorvane ($version) " || fail "the changelog's first entry is not $version"
echo "== copyright: $(grep -c '^Files:' "$doc/copyright") Files paragraphs, licences: $(sed -n 's/^License: //p' "$doc/copyright" | sort -u | tr '\n' ' ')"

# The man pages render, each with its program's options.
for page in quorvane:--screenshot quorvane-shell:--midi; do
  text=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/${page%%:*}.1.gz" 2> /dev/null)
  [[ "$text" == *"${page#*:}"* ]] || fail "man ${page%%:*} does not show ${page#*:}"
done

# The manuals: the PDF's title is the manual's name; in the Japanese one no
# space between two Japanese characters (a line break of the Markdown between
# them is no space in Japanese), checked in the HTML the PDF is printed from,
# where each space is one the reader sees; every factory voice in the list of
# each, in the PDF's text.
command -v pdftotext > /dev/null || fail "pdftotext is missing (poppler-utils; scripts/install-deps test installs it)"
for lang in en ja; do
  pdf="$root/usr/share/quorvane/Quorvane-Manual-$lang.pdf"
  pdftotext -enc UTF-8 "$pdf" "$work/manual-$lang.txt"
  title=$(pdfinfo "$pdf" | sed -n 's/^Title: *//p')
  [ "$title" = "$(sed -n '1s/^# //p' "$src/docs/manual/$lang.md")" ] || fail "the $lang manual's title is '$title'"
done
/usr/bin/python3 - "$build/manual/ja/manual.html" "$work/manual-en.txt" "$work/manual-ja.txt" "$src/presets/factory/Voices" <<'PY' ||
import html, pathlib, re, sys
page, en, ja, voices = sys.argv[1:]
wide = "[\u3000-\u30ff\u3400-\u4dbf\u4e00-\u9fff\uff00-\uffef]"
body = open(page, encoding="utf-8").read()
body = re.sub(r"<(style|pre)\b.*?</\1>", "\0", body, flags=re.S)
# Inline mark-up joins its text with what is around it; any other element
# begins a new block, where no space is seen.
body = re.sub(r"</?(?:strong|em|code|a|b|i|span)\b[^>]*>", "", body)
text = html.unescape(re.sub(r"<[^>]+>", "\0", body))
bad = False
spaces = re.findall(f".{{0,4}}{wide}[ \t\n]+{wide}.{{0,4}}", text)
if spaces:
    print(f"{len(spaces)} spaces between Japanese characters in the Japanese manual: {spaces[:10]}")
    bad = True
for name, path in (("en", en), ("ja", ja)):
    flat = " ".join(open(path, encoding="utf-8").read().split())
    missing = sorted(f.stem for f in pathlib.Path(voices).glob("*/*.qvv") if f.stem not in flat)
    if missing:
        print(f"factory voices missing from the {name} manual: {', '.join(missing)}")
        bad = True
sys.exit(1 if bad else 0)
PY
  fail "the manuals' text"
echo "== manuals: no space between Japanese characters, every factory voice listed"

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
run "$shell" render --out "$work/demo.wav" --voice "Synth Bras" --midi "$root/usr/share/quorvane/examples/demo.mid" > "$work/render.txt" 2>&1 ||
  { cat "$work/render.txt"; fail "the render failed"; }
cat "$work/render.txt"
[ "$(head -c 4 "$work/demo.wav")" = RIFF ] || fail "the render wrote no WAV file"
[ "$(stat -c %s "$work/demo.wav")" -gt 100000 ] || fail "the render is nearly empty"
echo "PASS"
