#!/usr/bin/env bash
# Every system call the installed program makes while it starts and serves files, listings,
# ranges, redirects and errors is one that the unit's SystemCallFilter= lets through, and every
# socket it makes is of a family that RestrictAddressFamilies= allows. The unit cannot be started
# here, so the program runs under strace in the same conditions instead.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
enter_own_network "$@"
begin_test
package_dir=$1
root=$(unpack_deb "$(the_deb "$package_dir")")
unit=$root/usr/lib/systemd/system/static-server.service

# The system calls of a name or of a @group, groups expanded.
expand_syscalls() {
  local item
  if [[ $1 != @* ]]; then
    echo "$1"
    return
  fi
  while read -r item; do
    case $item in
      '' | '#'* | "$1") continue ;;
    esac
    expand_syscalls "$item"
  done < <(systemd-analyze syscall-filter "$1")
}

# Fills `allowed` with the system calls the unit's filter lets through: its first setting is an
# allow list, which later settings extend, or cut with "~".
declare -A allowed=()
read_unit_filter() {
  local setting first=yes cut item syscall
  while read -r setting; do
    cut=no
    if [[ $setting == '~'* ]]; then
      [ "$first" = no ] || fail "the unit's filter starts with a deny list, which this test does not read"
      cut=yes
      setting=${setting#\~}
    fi
    first=no
    for item in $setting; do
      while read -r syscall; do
        if [ "$cut" = yes ]; then
          unset "allowed[$syscall]"
        else
          allowed[$syscall]=1
        fi
      done < <(expand_syscalls "$item")
    done
  done < <(sed -n 's/^SystemCallFilter=//p' "$unit")
  [ "$first" = no ] || fail "the unit has no SystemCallFilter="
}

site=$scratch/site
mkdir -p "$site/public/listed"
cp "$root/usr/share/static-server/public/index.html" "$site/public/"
echo 'a small text file' >"$site/public/listed/small.txt"
head -c 300000 /dev/zero >"$site/public/listed/large.bin"

# The unit sets the soft limit on open files to the hard one, so the program has none to raise.
ulimit -S -n "$(ulimit -H -n)"
start_in "$site" "$scratch/server.log" strace -f -qq -o "$scratch/trace" "$root/usr/bin/static-server"
wait_for_port 5003
base=http://127.0.0.1:5003
curl --silent --show-error --max-time 10 --output /dev/null --output /dev/null \
  --output /dev/null --output /dev/null --output /dev/null --output /dev/null \
  "$base/" "$base/listed/" "$base/listed" "$base/listed/large.bin" "$base/missing" \
  "$base/listed/small.txt" ||
  fail "fetching from the traced program failed"
curl --silent --show-error --max-time 10 --output /dev/null --range 0-3,6-9 "$base/listed/small.txt"
curl --silent --show-error --max-time 10 --output /dev/null --head "$base/"
curl --silent --show-error --max-time 10 --output /dev/null \
  --header 'If-Modified-Since: Fri, 01 Jan 2100 00:00:00 GMT' "$base/index.html"

server_pid=$(awk 'NR == 1 { print $1 }' "$scratch/trace")
kill "$server_pid"
wait "$last_started" || true

# This strace writes the calls newer than itself by number; their names, on this architecture:
declare -A newer_calls=([syscall_0x1c3]=cachestat [syscall_0x1ce]=mseal)
mapfile -t made < <(sed -nE 's/^[0-9]+ +([a-z0-9_]+)\(.*/\1/p' "$scratch/trace" | while read -r call; do
  echo "${newer_calls[$call]:-$call}"
done | sort -u)
[ "${#made[@]}" -gt 20 ] || fail "the trace holds only ${#made[@]} system calls: $(head "$scratch/trace")"
read_unit_filter
# Calls the program makes and does without where they are refused. mseal seals the parameters of
# its open that cannot wait, which its own filter then lets through; this systemd cannot name the
# call yet, so under the unit the program has Landlock refuse truncation too and lets any
# parameters through instead, or, without such a Landlock, opens every file on its blocking
# threads.
declare -A does_without=([mseal]=1)
refused=()
for syscall in "${made[@]}"; do
  [ -n "${allowed[$syscall]:-}" ] || [ -n "${does_without[$syscall]:-}" ] || refused+=("$syscall")
done
[ "${#refused[@]}" -eq 0 ] || fail "the unit's filter refuses system calls the program makes: ${refused[*]}"

families=$(sed -n 's/^RestrictAddressFamilies=//p' "$unit")
mapfile -t used < <(sed -nE 's/^[0-9]+ +socket\((AF_[A-Z0-9]+),.*/\1/p' "$scratch/trace" | sort -u)
[ "${#used[@]}" -gt 0 ] || fail "the trace holds no socket"
for family in "${used[@]}"; do
  [[ " $families " == *" $family "* ]] || fail "the program makes $family sockets; the unit allows $families"
done
echo "system calls made: ${made[*]}"
echo "socket families: ${used[*]}"
