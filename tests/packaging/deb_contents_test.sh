#!/usr/bin/env bash
# The Debian package holds exactly the files it should, owned by root with the usual modes, and
# its control fields name the version, the architecture and the dependencies found by
# dpkg-shlibdeps beside media-types.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
package_dir=$1
version=$2
deb=$(the_deb "$package_dir")
architecture=$(dpkg --print-architecture)

[ "$(basename "$deb")" = "static-server_${version}_${architecture}.deb" ] ||
  fail "package file name $(basename "$deb")"

expected_files='./usr/
./usr/bin/
./usr/bin/static-server
./usr/lib/
./usr/lib/systemd/
./usr/lib/systemd/system/
./usr/lib/systemd/system/static-server.service
./usr/lib/tmpfiles.d/
./usr/lib/tmpfiles.d/static-server.conf
./usr/share/
./usr/share/doc/
./usr/share/doc/static-server/
./usr/share/doc/static-server/LICENSE
./usr/share/doc/static-server/README.md
./usr/share/doc/static-server/changelog.gz
./usr/share/doc/static-server/copyright
./usr/share/man/
./usr/share/man/man1/
./usr/share/man/man1/static-server.1.gz
./usr/share/static-server/
./usr/share/static-server/public/
./usr/share/static-server/public/index.html'
files=$(dpkg-deb --contents "$deb" | awk '{ print $6 }' | sort)
if [ "$files" != "$expected_files" ]; then
  fail "files of the package differ from the expected list:
$(diff <(echo "$expected_files") <(echo "$files") || true)"
fi

# Directories and the program 0755, every other file 0644, all of them root's.
while read -r mode owner _ _ _ path; do
  case $path in
    */) wanted=drwxr-xr-x ;;
    ./usr/bin/static-server) wanted=-rwxr-xr-x ;;
    *) wanted=-rw-r--r-- ;;
  esac
  [ "$mode" = "$wanted" ] || fail "$path has mode $mode, not $wanted"
  [ "$owner" = root/root ] || fail "$path is owned by $owner"
done < <(dpkg-deb --contents "$deb")

field() {
  dpkg-deb --field "$deb" "$1"
}
[ "$(field Package)" = static-server ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$architecture" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = httpd ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
[ -n "$(field Description | sed -n 2p)" ] || fail "the description has no long text"
depends=$(field Depends)
for dependency in media-types libc6 libstdc++6; do
  [[ ", $depends," == *", $dependency"[\ ,]* ]] || fail "Depends lacks $dependency: $depends"
done

control=$(dpkg-deb --info "$deb")
for script in postinst prerm postrm; do
  grep -Eq "^ +[0-9]+ bytes, +[0-9]+ lines +\* +$script " <<<"$control" ||
    fail "no executable $script in the package:
$control"
done
