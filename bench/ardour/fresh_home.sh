# Sourced by the instance-cost scripts: a fresh temporary HOME (removed on
# exit) with the Quorvane.vst3 bundle at $1 installed in ~/.vst3 and scanned
# by Ardour's own scanner, so the measured run finds it without a scan.
# Sets home.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/.config XDG_CACHE_HOME=$home/.cache XDG_DATA_HOME=$home/.local/share
mkdir -p "$home/.vst3"
cp -r "$(realpath "$1")" "$home/.vst3/Quorvane.vst3"
# Ardour takes a scan cache written in the same second as the module for stale.
find "$home/.vst3" -exec touch -d '-30 seconds' {} +
LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -f "$home/.vst3/Quorvane.vst3" > "$home/scan.log" 2>&1
