#!/usr/bin/env bash
# HAProxy with the sample configuration of docs/samples in front of one instance: its GET /
# health check finds the instance healthy, a fetch through it gives the instance's page, and when
# the instance ends, the check takes it out and HAProxy answers 503.
set -euo pipefail
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
enter_own_network "$@"
begin_test
program=$1
configuration=$2
site_page=$3

mkdir -p "$scratch/site/public"
cp "$site_page" "$scratch/site/public/index.html"
start_in "$scratch/site" "$scratch/server.log" "$program"
server_pid=$last_started
wait_for_port 5003

haproxy -c -q -f "$configuration" || fail "HAProxy refuses the sample configuration"
start_in "$scratch" "$scratch/haproxy.log" haproxy -db -f "$configuration"
haproxy_log=$scratch/haproxy.log
wait_for_port 80
wait_for_line "$haproxy_log" 'Health check for server static-servers/instance1 succeeded, reason: Layer7 check passed, code: 200' 20

status=$(fetch http://127.0.0.1:80/ "$scratch/page")
[ "$status" = 200 ] || fail "GET / through HAProxy answered $status"
cmp "$scratch/page" "$site_page" || fail "GET / through HAProxy did not give the instance's page"

kill "$server_pid"
wait_for_line "$haproxy_log" 'Server static-servers/instance1 is DOWN' 20
status=$(fetch http://127.0.0.1:80/ "$scratch/page")
[ "$status" = 503 ] || fail "GET / through HAProxy with no instance left answered $status"
