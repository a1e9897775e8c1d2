#!/usr/bin/env bash
# scripts/container builds the image localhost/static-server:<version>. The image holds the
# program, the content types and the sample site and nothing else, and its configuration names a
# numeric user other than root, a working directory and port 5003. Containers cannot be started
# on every machine, so the image's entry point runs in a chroot of its file system, as its user,
# in its working directory: it serves a file and a listing.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
enter_own_network "$@"
begin_test
source_dir=$1
version=$2
buildah=(buildah --storage-driver vfs)

output=$("$source_dir/scripts/container") || fail "scripts/container failed"
image=$(tail -n 1 <<<"$output")
[ "$image" = "localhost/static-server:$version" ] || fail "scripts/container ended with '$image'"

container=$("${buildah[@]}" from --pull-never "$image")
exit_commands+=("${buildah[*]} rm $container >/dev/null")
image_root=$("${buildah[@]}" mount "$container")
exit_commands+=("${buildah[*]} umount $container >/dev/null")

files=$(cd "$image_root" && find . -mindepth 1 | sort)
expected_files='./etc
./etc/mime.types
./srv
./srv/public
./srv/public/index.html
./usr
./usr/bin
./usr/bin/static-server'
[ "$files" = "$expected_files" ] || fail "the image holds other files than expected:
$(diff <(echo "$expected_files") <(echo "$files") || true)"

config() {
  "${buildah[@]}" inspect --type image --format "$1" "$image"
}
entry_point=$(config '{{range .OCIv1.Config.Entrypoint}}{{.}} {{end}}')
working_directory=$(config '{{.OCIv1.Config.WorkingDir}}')
user=$(config '{{.OCIv1.Config.User}}')
ports=$(config "{{range \$port, \$_ := .OCIv1.Config.ExposedPorts}}{{\$port}} {{end}}")
[ "$entry_point" = "/usr/bin/static-server " ] || fail "entry point '$entry_point'"
[ "$working_directory" = /srv ] || fail "working directory '$working_directory'"
[ "$ports" = "5003/tcp " ] || fail "exposed ports '$ports'"
[[ $user =~ ^([1-9][0-9]*):([0-9]+)$ ]] || fail "user '$user' is not a numeric user other than root"
uid=${BASH_REMATCH[1]}
gid=${BASH_REMATCH[2]}

# What a volume would bring: a directory without an index page, listed by the server.
mkdir "$image_root/srv/public/notes"
echo 'notes of the day' >"$image_root/srv/public/notes/today.txt"

read -ra command <<<"$entry_point"
start_in "$scratch" "$scratch/server.log" unshare --root="$image_root" \
  --wd="$working_directory" --setuid="$uid" --setgid="$gid" -- "${command[@]}"
server_pid=$last_started
wait_for_port 5003
[ "$(awk '/^Uid:/ { print $2 }' "/proc/$server_pid/status")" = "$uid" ] ||
  fail "the entry point does not run as user $uid"

status=$(fetch http://127.0.0.1:5003/ "$scratch/page")
[ "$status" = 200 ] || fail "GET / answered $status"
cmp "$scratch/page" "$source_dir/packaging/site/index.html" || fail "GET / did not give the sample page"
status=$(fetch http://127.0.0.1:5003/notes/today.txt "$scratch/file")
[ "$status" = 200 ] || fail "GET /notes/today.txt answered $status"
[ "$(cat "$scratch/file")" = 'notes of the day' ] || fail "GET /notes/today.txt: $(cat "$scratch/file")"
status=$(fetch http://127.0.0.1:5003/notes/ "$scratch/listing")
[ "$status" = 200 ] || fail "GET /notes/ answered $status"
grep -q '<a href="today.txt">today.txt</a>' "$scratch/listing" ||
  fail "the listing of /notes/ does not link today.txt: $(cat "$scratch/listing")"
