#!/usr/bin/env bash
# Makes the Debian package of the build tree into a directory of its own, for the tests that
# check it.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
build_dir=$1
package_dir=$2

rm -rf "$package_dir"
cpack --config "$build_dir/CPackConfig.cmake" -G DEB -B "$package_dir"
the_deb "$package_dir"
