#!/usr/bin/env bash
# The program as the package installs it, started in the package's sample-site directory, serves
# the sample page on port 5003.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
enter_own_network "$@"
begin_test
package_dir=$1
root=$(unpack_deb "$(the_deb "$package_dir")")

start_in "$root/usr/share/static-server" "$scratch/server.log" "$root/usr/bin/static-server"
wait_for_port 5003
status=$(fetch http://127.0.0.1:5003/ "$scratch/page")
[ "$status" = 200 ] || fail "GET / answered $status"
cmp "$scratch/page" "$root/usr/share/static-server/public/index.html" ||
  fail "GET / did not give the sample page"
grep -q ' Listening on :5003\.\.\.$' "$scratch/server.log" ||
  fail "no start-up line on standard error: $(cat "$scratch/server.log")"
