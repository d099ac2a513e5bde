# Shared by scripts/run and scripts/test: installs what a fresh Debian 12 machine lacks.
# Sourced, not run. Every step is skipped when its result is already there.

VANTREL_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

vantrel_as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

vantrel_install_packages() {
  local missing=() pkg
  while read -r pkg; do
    case "$pkg" in ''|'#'*) continue ;; esac
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done < "$VANTREL_ROOT/scripts/debian-packages.txt"
  # Node 20+ may come from elsewhere; Debian's own only when there is none.
  command -v node >/dev/null || missing+=(nodejs)
  command -v npm >/dev/null || missing+=(npm)
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    vantrel_as_root apt-get update -q
    DEBIAN_FRONTEND=noninteractive vantrel_as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
  fi
}

# npm ci where node_modules is missing or older than the lock file.
vantrel_npm_ci() {
  local dir
  for dir in "$@"; do
    [ -f "$VANTREL_ROOT/$dir/package-lock.json" ] || continue
    if [ ! -d "$VANTREL_ROOT/$dir/node_modules" ] ||
       [ "$VANTREL_ROOT/$dir/package-lock.json" -nt "$VANTREL_ROOT/$dir/node_modules/.package-lock.json" ]; then
      echo "npm ci in $dir"
      (cd "$VANTREL_ROOT/$dir" && npm ci --no-audit --no-fund)
    fi
  done
}

vantrel_setup() {
  vantrel_install_packages
  vantrel_npm_ci frontend e2e service/dict
}
