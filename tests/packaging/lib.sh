# Helpers of the packaging tests, sourced by each of them (bash).
# shellcheck shell=bash

# Exit status that CTest reports as a skipped test.
readonly skip_status=77

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

skip() {
  echo "SKIP: $*" >&2
  exit "$skip_status"
}

# Network namespaces, dpkg's ownership of unpacked files and buildah's storage need root.
require_root() {
  if [ "$(id -u)" -ne 0 ]; then
    skip "$1 needs root"
  fi
}

# Runs the calling script again in a network namespace of its own with only loopback up: the
# server always takes port 5003, and so may other tests running beside this one.
enter_own_network() {
  require_root "a network namespace of the test's own"
  if [ "${PACKAGING_TEST_OWN_NETWORK:-}" != yes ]; then
    PACKAGING_TEST_OWN_NETWORK=yes exec unshare --net -- "$0" "$@"
  fi
  ip link set lo up
}

# Makes the scratch directory of the calling test; it is removed when the test exits, after the
# processes the test started (start_in) have been ended.
# Commands added to exit_commands run after that, last added first.
started_pids=()
exit_commands=()
begin_test() {
  scratch=$(mktemp -d)
  trap finish EXIT
}
finish() {
  local pid index
  for pid in "${started_pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  for ((index = ${#exit_commands[@]} - 1; index >= 0; index--)); do
    eval "${exit_commands[index]}" || true
  done
  rm -rf "$scratch"
}

# Starts a command in the background in the given directory, with its standard output and error
# in the given file, and records it to be ended when the test exits. Its pid is in last_started.
start_in() {
  local directory=$1 log=$2
  shift 2
  (cd "$directory" && exec "$@") >"$log" 2>&1 &
  last_started=$!
  started_pids+=("$last_started")
}

# Waits up to ten seconds for a TCP port of loopback to take connections.
wait_for_port() {
  local port=$1
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  fail "nothing listens on port $port after ten seconds"
}

# Waits up to the given number of seconds for a line matching the pattern in a file.
wait_for_line() {
  local file=$1 pattern=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    if grep -q -- "$pattern" "$file" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  fail "no line matching '$pattern' in $file after $seconds s; it holds:
$(cat "$file" 2>/dev/null)"
}

# Fetches a URL into a file and prints the status code; a fetch is bounded in time.
fetch() {
  local url=$1 body=$2
  curl --silent --show-error --max-time 10 --output "$body" --write-out '%{http_code}' "$url"
}

# The one Debian package in the directory the package test made.
the_deb() {
  local directory=$1 packages
  mapfile -t packages < <(find "$directory" -maxdepth 1 -name 'static-server_*.deb')
  [ "${#packages[@]}" -eq 1 ] || fail "expected one package in $directory, found ${#packages[@]}"
  echo "${packages[0]}"
}

# Unpacks the Debian package into a directory below the scratch directory and prints its path.
unpack_deb() {
  local root="$scratch/root"
  dpkg-deb -x "$1" "$root"
  echo "$root"
}
