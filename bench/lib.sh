# Helpers shared by the benchmarks; sourced, never run. The caller sets BENCH_NAME and BUILD first.
# Provides: a work folder removed at exit, norvale_desktop in a throw-away HOME/XDG sandbox with its vault
# token in a 0600 curl header file, nginx as the current user with the caller's config, and figures.

MIB=1048576
APP="$BUILD/norvale_desktop"
OUR_PID=""
NGINX_PID=""
WORK=""

die() { echo "[bench/$BENCH_NAME] $*" >&2; exit 1; }

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "missing $tool (scripts/install-deps installs it)"
  done
}

stop_pid() {
  local pid=$1
  [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 200); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

bench_cleanup() {
  stop_pid "$OUR_PID"
  stop_pid "$NGINX_PID"
  [ -z "$WORK" ] || rm -rf "$WORK"
}

# Makes $WORK and arranges for everything started here to stop, and $WORK to go, on any exit.
begin_work() {
  WORK=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/var/tmp}}/norvale-bench.XXXXXX")
  trap bench_cleanup EXIT
  trap 'exit 130' INT TERM
}

require_free_mb() {
  local free_mb
  free_mb=$(df -Pm "$WORK" | awk 'NR == 2 { print $4 }')
  [ "$free_mb" -gt "$1" ] || die "not enough space in $WORK (${free_mb} MB free, ${1} needed)"
}

# --- norvale_desktop in a throw-away HOME/XDG sandbox --------------------------------------------
# Sets SANDBOX (a command prefix, not a function: started with "&", $! must be the program itself) and
# writes $WORK/token.headers, so the token never shows on a command line or in the output.
make_sandbox() {
  [ -x "$APP" ] || die "no $APP: build target norvale_desktop first"
  mkdir -p "$WORK/home/.config" "$WORK/home/.local/share" "$WORK/home/.cache" "$WORK/home/.local/state" "$WORK/runtime"
  chmod 700 "$WORK/runtime"
  SANDBOX=(env -u DBUS_SESSION_BUS_ADDRESS HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/home/.config"
    XDG_DATA_HOME="$WORK/home/.local/share" XDG_CACHE_HOME="$WORK/home/.cache"
    XDG_STATE_HOME="$WORK/home/.local/state" XDG_RUNTIME_DIR="$WORK/runtime" TMPDIR="$WORK")
  local pairing token
  pairing=$("${SANDBOX[@]}" timeout 30 "$APP" --print-pairing | head -n 1)
  token=$(printf '%s' "$pairing" | sed -n 's/.*"vaultToken":"\([^"]*\)".*/\1/p')
  [ -n "$token" ] || die "--print-pairing gave no vault token"
  (umask 077 && printf 'x-vault-token: %s\n' "$token" > "$WORK/token.headers")
}

# start_ours BACKUP_DIR: sets OUR_PID and OUR_PORT.
start_ours() {
  "${SANDBOX[@]}" "$APP" --headless --listen 127.0.0.1 --port 0 --backup-dir "$1" > "$WORK/ours.log" 2>&1 &
  OUR_PID=$!
  for _ in $(seq 300); do
    OUR_PORT=$(sed -n 's/.*listening on .* port \([0-9][0-9]*\).*/\1/p' "$WORK/ours.log" | head -n 1)
    [ -n "$OUR_PORT" ] && return 0
    kill -0 "$OUR_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$WORK/ours.log" >&2
  die "norvale_desktop did not start listening"
}

# Stops ours with SIGTERM and sets OUR_EXIT, so a clean shutdown is part of the result. Not in a subshell:
# only this shell can wait for its child.
stop_ours() {
  OUR_EXIT=0
  kill -TERM "$OUR_PID"
  for _ in $(seq 200); do kill -0 "$OUR_PID" 2>/dev/null || break; sleep 0.1; done
  wait "$OUR_PID" || OUR_EXIT=$?
  OUR_PID=""
}

# --- nginx as this user with its own config --------------------------------------------------------
free_port() {
  # A port nothing listens on, from the ephemeral range; bounded tries.
  for _ in $(seq 50); do
    local p=$((20000 + RANDOM % 20000))
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null || { echo "$p"; return 0; }
  done
  die "no free port found"
}

# nginx_conf_head DIR: the top of a one-worker config up to and including "http {"; the caller adds its
# own http-level lines (client_body_temp_path among them), a server block listening on 127.0.0.1 only,
# and the closing brace.
nginx_conf_head() {
  local dir=$1 user_line=""
  [ "$(id -u)" -eq 0 ] && user_line="user $(id -un) $(id -gn);"
  cat <<CONF
daemon off;
$user_line
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  proxy_temp_path $dir/temp/proxy;
  fastcgi_temp_path $dir/temp/fastcgi;
  uwsgi_temp_path $dir/temp/uwsgi;
  scgi_temp_path $dir/temp/scgi;
CONF
}

# launch_nginx DIR PROBE_URL: runs nginx with DIR/nginx.conf (sets NGINX_PID) and waits until the URL answers.
launch_nginx() {
  local dir=$1 probe=$2
  mkdir -p "$dir/temp"
  nginx -e "$dir/error.log" -p "$dir" -c "$dir/nginx.conf" > "$dir/stdout.log" 2>&1 &
  NGINX_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null --max-time 1 "$probe" && return 0
    kill -0 "$NGINX_PID" 2>/dev/null || break
    sleep 0.1
  done
  cat "$dir/error.log" "$dir/stdout.log" >&2 || true
  die "nginx did not start"
}

# --- figures ---------------------------------------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
mb() { awk -v b="$1" -v m=$MIB 'BEGIN { printf "%.1f", b / m }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
kb_as_mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
peak_rss_kb() { awk '/^VmHWM:/ { print $2 }' "/proc/$OUR_PID/status"; }
