#!/usr/bin/env bash
# The installed man page is clean under mandoc's lint and renders with man, with the sections a
# reader of a server's page looks for.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
begin_test
package_dir=$1
root=$(unpack_deb "$(the_deb "$package_dir")")
page=$root/usr/share/man/man1/static-server.1.gz

lint=$(mandoc -T lint "$page" 2>&1) || fail "mandoc -T lint: $lint"
[ -z "$lint" ] || fail "mandoc -T lint: $lint"

rendered=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>&1) || fail "man -l: $rendered"
grep -q '^ *static-server - serve the files of \./public over HTTP on port 5003$' <<<"$rendered" ||
  fail "no NAME line in the rendered page:
$rendered"
for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS' SIGNALS FILES EXAMPLES 'SEE ALSO'; do
  grep -qx "$section" <<<"$rendered" || fail "the rendered page has no $section section"
done
