# Sourced by the conformance runners.

# skip_unless_there PATH WHERE: exit 77 (skipped), saying so, when PATH is
# not there; WHERE says where the tools sit.
skip_unless_there() {
  if [ ! -e "$1" ]; then
    echo "SKIPPED: $1 is not there ($2)"
    exit 77
  fi
}

# fresh_work BUNDLE WORK: stops when the bundle has no module; else WORK is
# emptied, and HOME and the XDG folders point into it.
fresh_work() {
  if [ ! -f "$1/Contents/x86_64-linux/Quorvane.so" ]; then
    echo "the bundle $1 has no module: build quorvane_vst3 first" >&2
    exit 1
  fi
  rm -rf "$2"
  mkdir -p "$2/home"
  export HOME=$2/home XDG_CONFIG_HOME=$2/home/.config XDG_DATA_HOME=$2/home/.local/share \
    XDG_CACHE_HOME=$2/home/.cache XDG_STATE_HOME=$2/home/.local/state
}
