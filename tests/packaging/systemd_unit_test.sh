#!/usr/bin/env bash
# The installed unit passes systemd-analyze verify (its program and man page are where it says)
# and scores at most 1.5 under systemd-analyze security.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
begin_test
package_dir=$1
readonly highest_exposure=1.5
root=$(unpack_deb "$(the_deb "$package_dir")")
unit=$root/usr/lib/systemd/system/static-server.service

# verify loads the targets the unit is ordered against from the same root, and looks for the
# page of Documentation= with man.
cp -a --no-clobber /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
verify=$(MANPATH=$root/usr/share/man systemd-analyze verify --root="$root" static-server.service 2>&1) ||
  fail "systemd-analyze verify: $verify"
# It only warns about keys it does not know, with its status still 0.
[ -z "$verify" ] || fail "systemd-analyze verify: $verify"

# The threshold of systemd-analyze counts in tenths.
threshold=$(awk -v exposure="$highest_exposure" 'BEGIN { print exposure * 10 }')
report=$(systemd-analyze security --offline=yes --no-pager --threshold="$threshold" "$unit" 2>&1) ||
  fail "exposure above $highest_exposure:
$report"
grep -- '✗' <<<"$report" || true
grep 'Overall exposure level' <<<"$report" || fail "no overall exposure level in: $report"
