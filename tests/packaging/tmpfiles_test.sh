#!/usr/bin/env bash
# The package's tmpfiles.d entry makes the service's working directory with a copy of the sample
# page, and leaves a site that an operator has put there as it is.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
require_root "the ownership the entry sets"
begin_test
package_dir=$1
root=$(unpack_deb "$(the_deb "$package_dir")")
site=$root/srv/static-server/public

systemd-tmpfiles --root="$root" --create static-server.conf
cmp "$site/index.html" "$root/usr/share/static-server/public/index.html" ||
  fail "the working directory does not hold the sample page"
[ "$(stat -c %a "$root/srv/static-server")" = 755 ] ||
  fail "the working directory has mode $(stat -c %a "$root/srv/static-server")"

echo "the operator's page" >"$site/index.html"
echo "the operator's notes" >"$site/notes.txt"
systemd-tmpfiles --root="$root" --create static-server.conf
[ "$(cat "$site/index.html")" = "the operator's page" ] || fail "the operator's page was replaced"
[ -f "$site/notes.txt" ] || fail "the operator's file is gone"
