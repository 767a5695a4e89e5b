#!/usr/bin/env bash
# A shop with three booths and one counter on this PC, against the local
# demonstration provider (the same portal simulator, Kamailio and SIPp as
# scripts/demo.sh): a throwaway PostgreSQL cluster in a temporary folder
# (loopback only) holds the shop's database; the counter opens two booths,
# both dial at once, the counter watches them live, charges each booth at
# checkout and closes the day. The third booth stays closed. Everything
# runs under its own Xvfb display; the pictures of the console (during the
# calls and after), the close's CSV and PDF go to the folder printed at the
# end.
#
#   bash scripts/demo-shop.sh BUILD_FOLDER
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD="$(cd "$1" && pwd)"
SOFTPHONE="$BUILD/app/softphone"
DEMO="$PWD/build/demo-shop"
rm -rf "$DEMO"
mkdir -p "$DEMO"

PIDS=()
PG=""
PGBIN=""
as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
# The booths and the counter go before the X display they draw on (one whose
# display vanished first may hang in its exit), and whatever has not ended
# after a few seconds is killed: nothing of the demonstration outlives it.
cleanup() {
  local i
  for ((i = ${#PIDS[@]} - 1; i >= 0; i--)); do kill "${PIDS[$i]}" 2>/dev/null || true; done
  for _ in $(seq 50); do
    local alive=0
    for pid in "${PIDS[@]}"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ "$alive" = 0 ] && break
    sleep 0.1
  done
  for pid in "${PIDS[@]}"; do kill -9 "$pid" 2>/dev/null || true; done
  if [ -n "$PG" ] && [ -f "$PG/data/postmaster.pid" ]; then
    as_owner "$PGBIN/pg_ctl" -D "$PG/data" -m fast -w stop >/dev/null 2>&1 || true
  fi
  [ -n "$PG" ] && rm -rf "$PG"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# --- The shop's database: initdb and pg_ctl in a temporary folder ------------
PGBIN="$(dirname "$(ls /usr/lib/postgresql/*/bin/initdb 2>/dev/null | tail -1)")"
PG="$(mktemp -d /tmp/demo-shop-pg.XXXXXX)"
PORT="$(free_port)"
ADMIN_PW=admin-demo
echo "$ADMIN_PW" >"$PG/pwfile"
# initdb refuses to run as root: the cluster belongs to the postgres user then.
[ "$(id -u)" = 0 ] && chown -R postgres "$PG"
as_owner "$PGBIN/initdb" -D "$PG/data" -U postgres --pwfile="$PG/pwfile" --auth-local=trust \
  --auth-host=scram-sha-256 -E UTF8 >"$DEMO/initdb.log" 2>&1
as_owner "$PGBIN/pg_ctl" -D "$PG/data" -l "$PG/server.log" -w \
  -o "-c listen_addresses=127.0.0.1 -p $PORT -k $PG -c fsync=off" start >/dev/null
as_owner "$PGBIN/createdb" -h "$PG" -p "$PORT" -U postgres tienda
ADMIN_URL="postgresql://postgres:$ADMIN_PW@127.0.0.1:$PORT/tienda"
"$SOFTPHONE" --init-shop-db "$ADMIN_URL" mostrador-pw
for n in 1 2 3; do "$SOFTPHONE" --add-booth-role "$ADMIN_URL" "Cabina $n" "cabina$n-pw"; done

# --- The demonstration provider --------------------------------------------------
mkdir -p "$DEMO/provider/run"
"$BUILD/tools/portal-sim" --port 18080 --config tools/demo/portal.conf --log "$DEMO/portal.log" \
  >"$DEMO/portal-sim.out" 2>&1 &
PIDS+=($!)
/usr/sbin/kamailio -f tools/demo/kamailio.cfg -DD -E -w "$DEMO/provider" -Y "$DEMO/provider/run" \
  -P "$DEMO/provider/kamailio.pid" -m 64 -M 8 -A "CTLSOCK=\"unix:$DEMO/provider/ctl\"" \
  >"$DEMO/kamailio.log" 2>&1 &
PIDS+=($!)
sipp -sf tools/demo/answer.xml -i 127.0.0.1 -mi 127.0.0.1 -p 5070 -rtp_echo -nostdin >"$DEMO/sipp.out" 2>&1 &
PIDS+=($!)

# --- A screen of its own -----------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$DEMO/xvfb.display" >"$DEMO/xvfb.log" 2>&1 &
PIDS+=($!)
for _ in $(seq 50); do [ -s "$DEMO/xvfb.display" ] && break; sleep 0.2; done
export DISPLAY=":$(head -1 "$DEMO/xvfb.display")"
export SOFTPHONE_MIC=null SOFTPHONE_SPEAKER=null
# A sanitizer build reports the X display's D-Bus buffers as leaks at exit.
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
sleep 2

# --- The counter: its settings name the counter role's address ------------------
mkdir -p "$DEMO/counter/config" "$DEMO/counter/data" "$DEMO/counter/run"
chmod 700 "$DEMO/counter/run"
printf '[Shop]\nname=Locutorio Demo\naddress="Av. de Mayo 100, Buenos Aires"\noperator=Marta\ndatabase=postgresql://shop_counter:mostrador-pw@127.0.0.1:%s/tienda\n' \
  "$PORT" >"$DEMO/counter/config/Telvira Softphone.conf"
XDG_CONFIG_HOME="$DEMO/counter/config" XDG_DATA_HOME="$DEMO/counter/data" XDG_RUNTIME_DIR="$DEMO/counter/run" \
  "$SOFTPHONE" --counter --demo "$DEMO" "Cabina 1,Cabina 2" >"$DEMO/counter.log" 2>&1 &
COUNTER=$!
PIDS+=($COUNTER)

# --- Three booths, each with its settings, journal and SIP port ------------------
NUMBERS=(5491155550000 541155551234 "")
for n in 1 2 3; do
  home="$DEMO/booth$n"
  mkdir -p "$home/config" "$home/data" "$home/run"
  chmod 700 "$home/run"
  printf '[Account]\nusername=demo\npassword=demopw\n\n[Shop]\nname=Locutorio Demo\nbooth=Cabina %s\ndatabase=postgresql://booth_cabina_%s:cabina%s-pw@127.0.0.1:%s/tienda\n\n[Sip]\nlocalport=%s\n' \
    "$n" "$n" "$n" "$PORT" "$((5075 + 2 * n))" >"$home/config/Telvira Softphone.conf"
  chmod 600 "$home/config/Telvira Softphone.conf"
  args=(--sip-server 127.0.0.1:5060 --portal-url http://127.0.0.1:18080)
  [ -n "${NUMBERS[$((n - 1))]}" ] && args+=(--demo-call "${NUMBERS[$((n - 1))]}")
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" \
    "$SOFTPHONE" "${args[@]}" >"$home/booth.log" 2>&1 &
  PIDS+=($!)
done

status=0
wait "$COUNTER" || status=$?
echo "The shop's demonstration: $DEMO"
echo "  counter-opened.png, counter-during-calls.png, counter-to-charge.png, counter-after-checkout.png,"
echo "  counter-shop-close.png, shop-close.csv, shop-close.pdf (logs beside them)"
exit "$status"
