#!/usr/bin/env bash
# lintian finds no error and no warning in the Debian package. Its informational tags are shown.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
package_dir=$1

lintian --display-info --fail-on error,warning "$(the_deb "$package_dir")" ||
  fail "lintian reports errors or warnings"
