#!/usr/bin/env bash
# Two builds of one commit give the same bytes: scripts/package and scripts/container run in two
# copies of the tree, in directories of different names and depths, one after the other, the
# second with fresh file times, another umask, time zone and locale. The two Debian packages,
# zips and SHA256SUMS must be identical, and so must the images' configuration and layer
# digests; every time stamp in them must be the last commit's. Where they differ the test names
# the first differing member (member_diff.py) and shows diffoscope's report beside it.
#
# Each copy is a clone sharing the tree's history, with the tree's files as they are now (those
# git tracks or would track), so that what is checked is what would be committed. Each build
# compiles the packaged programs once more: about a minute of eight compile jobs per build.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/lib.sh
source "$here/lib.sh"
require_root "buildah's image storage"
source_dir=$1
begin_test

git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  skip "$source_dir is not a git work tree: the packages take their time from its last commit"
epoch=$(git -C "$source_dir" log -1 --format=%ct)

# Copies the tree into a new directory; with "fresh-times", its files get the time of copying.
copy_tree() {
  local destination=$1 times=$2 files=() file
  git clone --quiet --shared --no-checkout "$source_dir" "$destination"
  while IFS= read -r -d '' file; do
    if [ -e "$source_dir/$file" ] || [ -L "$source_dir/$file" ]; then
      files+=("$file")
    fi
  done < <(git -C "$source_dir" ls-files -z --cached --others --exclude-standard)
  local extract=(tar -x -C "$destination")
  if [ "$times" = fresh-times ]; then
    extract+=(--touch)
  fi
  printf '%s\0' "${files[@]}" | tar -c -C "$source_dir" --null -T - | "${extract[@]}"
}

# Builds the packages and the image in a copy, under the given umask, time zone and locale, with
# an image storage of its own, and pushes the image uncompressed to an OCI layout beside it.
# Leaves the paths scripts/package printed in $build/packages.txt.
build_in() {
  local build=$1 umask=$2 zone=$3 locale=$4 image
  local storage="$build/storage"
  mkdir -p "$storage"
  printf '[storage]\ndriver = "vfs"\ngraphroot = "%s"\nrunroot = "%s"\n' \
    "$storage/graph" "$storage/run" >"$storage/storage.conf"
  (
    cd "$build/tree"
    umask "$umask"
    unset SOURCE_DATE_EPOCH
    export TZ=$zone LC_ALL=$locale CONTAINERS_STORAGE_CONF="$storage/storage.conf"
    scripts/package >"$build/packages.txt" 2>"$build/package.log" ||
      fail "scripts/package failed in $build/tree:
$(tail -n 30 "$build/package.log")"
    image=$(scripts/container 2>"$build/container.log" | tail -n 1) ||
      fail "scripts/container failed in $build/tree:
$(tail -n 30 "$build/container.log")"
    buildah --storage-driver vfs push --quiet --disable-compression "$image" \
      "oci:$build/image" >/dev/null
  )
}

one=$scratch/one
other=$scratch/second/of/two/builds
mkdir -p "$one" "$other"
copy_tree "$one/tree" keep-times
build_in "$one" 0022 UTC C
copy_tree "$other/tree" fresh-times
build_in "$other" 0002 Asia/Kathmandu C.UTF-8

# What each build printed: its packages and then SHA256SUMS, beside them.
mapfile -t printed < "$one/packages.txt"
[ "${#printed[@]}" -eq 3 ] || fail "scripts/package printed ${#printed[@]} lines, not 3:
$(cat "$one/packages.txt")"
sums=${printed[2]}
[ "$sums" = "$one/tree/build/packages/SHA256SUMS" ] || fail "the last line printed is $sums"
listed=$(awk '{ print $2 }' "$sums")
[ "$listed" = "$(printf '%s\n' "${printed[@]:0:2}" | xargs -n 1 basename)" ] ||
  fail "SHA256SUMS lists other files than the packages printed:
$(cat "$sums")"
(cd "$(dirname "$sums")" && sha256sum --check --quiet SHA256SUMS) ||
  fail "the packages do not match their SHA256SUMS"

differences=()
compare() {
  local what=$1 first=$2 second=$3 report
  if cmp --quiet "$first" "$second" 2>/dev/null; then
    return
  fi
  report=$(python3 "$here/member_diff.py" "$first" "$second" || true)
  if command -v diffoscope >/dev/null 2>&1; then
    report+="
diffoscope:
$(diffoscope --text - "$first" "$second" 2>&1 | head -n 60 || true)"
  fi
  differences+=("$what differs between the two builds: $report")
}
for package in "${printed[@]}"; do
  name=${package#"$one/tree/"}
  compare "$name" "$package" "$other/tree/$name"
done
image_report=$(python3 "$here/member_diff.py" "$one/image" "$other/image") ||
  differences+=("the image differs between the two builds: $image_report")
if [ "${#differences[@]}" -gt 0 ]; then
  fail "$(printf '%s\n\n' "${differences[@]}")"
fi

# The same bytes could still carry the build's clock in both; every time must be the commit's.
export TZ=UTC LC_ALL=C
expected=$(date --date="@$epoch" '+%F %T')
deb=$(grep '\.deb$' "$one/packages.txt")
zip=$(grep '\.zip$' "$one/packages.txt")
times=$( {
  dpkg-deb --ctrl-tarfile "$deb" | tar -t -v --full-time
  dpkg-deb --fsys-tarfile "$deb" | tar -t -v --full-time
} | awk '{ print $4 " " $5 }' | sort -u)
[ "$times" = "$expected" ] || fail "the package's files have other times than $expected: $times"
times=$(zipinfo -T "$zip" | awk '/^[-d]/ { print $7 }' | sort -u)
[ "$times" = "$(date --date="@$epoch" '+%Y%m%d.%H%M%S')" ] ||
  fail "the zip's members have other times than $expected: $times"
unzip -q -d "$scratch/zip" "$zip"
pe_time=$(x86_64-w64-mingw32-objdump -p "$scratch/zip"/*/static-server.exe |
  sed -n 's/^Time\/Date[[:space:]]*//p')
[ "$pe_time" = "$(date --date="@$epoch" '+%a %b %e %T %Y')" ] ||
  fail "the Windows program's PE header has the time '$pe_time', not $expected"
# The image's manifest and configuration digests, its creation time and its layers' blobs.
image_facts=$(python3 - "$one/image" <<'EOF'
import json, os, sys
layout = sys.argv[1]
def blob(digest):
    return os.path.join(layout, "blobs", *digest.split(":", 1))
manifest = json.load(open(os.path.join(layout, "index.json")))["manifests"][0]["digest"]
facts = json.load(open(blob(manifest)))
config = facts["config"]["digest"]
print(manifest, config, json.load(open(blob(config)))["created"])
for layer in facts["layers"]:
    print(blob(layer["digest"]))
EOF
)
read -r manifest config created <<<"$(head -n 1 <<<"$image_facts")"
[ "$created" = "$(date --date="@$epoch" '+%FT%TZ')" ] ||
  fail "the image was created at $created, not at $expected"
layer_times=$(tail -n +2 <<<"$image_facts" | while read -r layer; do
  tar -t -v --full-time -f "$layer"
done | awk '{ print $4 " " $5 }' | sort -u)
[ "$layer_times" = "$expected" ] ||
  fail "the image's files have other times than $expected: $layer_times"

echo "the two builds agree:"
cat "$sums"
echo "image configuration $config, manifest $manifest"
