# Shared part of the loopback test-server launchers; sourced by scripts/test-servers/<server>.
#
# A launcher defines `server_start` (set-up, then `launch` of the daemon and `wait_listening`) and
# may define `server_env` (extra lines of the env file). It ends with `launcher_main "$@"`:
#
#   <server> start <run dir>   starts the server on 127.0.0.1 at a free port above 1024 with a
#                              configuration of its own under a fresh state folder, waits until
#                              it accepts connections and writes <run dir>/<server>.env
#   <server> stop <run dir>    stops it and every process it started (its process group, led
#                              by the recorded PID) and removes its state folder
#
# The env file holds KEY=VALUE lines, the value up to the end of the line, unquoted (passwords may
# hold spaces and shell characters). When the server cannot start, the file holds only
# UNAVAILABLE=<reason> and start exits 0, so that the tests skip with that reason; under CI=true
# start fails instead. Nothing listens anywhere but 127.0.0.1.

set -euo pipefail

server_name=$(basename "$0")
server_dir=$(cd "$(dirname "$0")" && pwd)

log() { echo "$server_name: $*" >&2; }

# A TCP port that no socket of this machine uses now, between 20000 and 32767 (below the kernel's
# ephemeral range, so that outgoing connections do not take it in the meantime).
free_port() {
  local port
  for _ in $(seq 50); do
    port=$((20000 + RANDOM % 12768))
    if [ -z "$(ss -Htan "( sport = :$port or dport = :$port )")" ]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# launch <log file> <command...>: starts the daemon in the background, in a session of its own,
# and records its PID, which is also its process group's. A daemon that signals its whole process
# group when it ends (smbd does) then cannot hit the test runner that started it, and stop ends
# every process of that group.
launch() {
  local out=$1
  shift
  setsid "$@" >"$out" 2>&1 </dev/null &
  echo $! >"$state/pid"
}

# wait_listening <port> [seconds]: until something accepts on 127.0.0.1:<port>; fails when the
# daemon exits first or the time runs out.
wait_listening() {
  local port=$1 limit=${2:-20} pid
  pid=$(cat "$state/pid")
  local deadline=$((SECONDS + limit))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      return 1
    fi
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      return 0
    fi
    sleep 0.05
  done
  return 1
}

# env_line KEY VALUE: one line of the env file.
env_line() { printf '%s=%s\n' "$1" "$2" >>"$env_file.tmp"; }

unavailable() {
  local reason=$1
  if [ -f "$state/pid" ]; then
    kill -KILL -- "-$(cat "$state/pid")" 2>/dev/null || true
  fi
  rm -rf "$state" "$env_file.tmp"
  if [ "${CI:-}" = "true" ]; then
    log "cannot start: $reason"
    exit 1
  fi
  log "cannot start, its tests will be skipped: $reason"
  printf 'UNAVAILABLE=%s\n' "$reason" >"$env_file"
  exit 0
}

# Whether a process of group <pgid> is still running (zombies, which an init that does not reap
# may keep, are not). Read from /proc: a minimal system has no ps.
group_running() {
  local stat line fields
  for stat in /proc/[0-9]*/stat; do
    { read -r line <"$stat"; } 2>/dev/null || continue
    # After the command name in parentheses: state, parent, process group.
    read -r -a fields <<<"${line##*) }"
    if [ "${fields[2]:-}" = "$1" ] && [ "${fields[0]}" != Z ]; then
      return 0
    fi
  done
  return 1
}

stop_recorded() {
  local dir=$1 env state_dir="" pid=""
  env="$dir/$server_name.env"
  if [ -f "$env" ]; then
    state_dir=$(sed -n 's/^STATE_DIR=//p' "$env")
  fi
  if [ -n "$state_dir" ] && [ -f "$state_dir/pid" ]; then
    pid=$(cat "$state_dir/pid")
    if group_running "$pid"; then
      kill -TERM -- "-$pid" 2>/dev/null || true
      for _ in $(seq 100); do
        group_running "$pid" || break
        sleep 0.05
      done
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
  fi
  if [ -n "$state_dir" ] && [ -d "$state_dir" ]; then
    rm -rf "$state_dir"
  fi
  rm -f "$env"
}

launcher_main() {
  local command=${1:-} dir=${2:-}
  if [ -z "$command" ] || [ -z "$dir" ]; then
    echo "usage: $server_name start|stop <run dir>" >&2
    exit 2
  fi
  mkdir -p "$dir"
  dir=$(cd "$dir" && pwd)
  env_file="$dir/$server_name.env"
  case $command in
    start)
      stop_recorded "$dir"
      # Under /tmp so that the daemon's unprivileged users can reach the served folders, whatever
      # the permissions of the build folder.
      state=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-$server_name-XXXXXX")
      chmod 755 "$state"
      rm -f "$env_file.tmp"
      env_line STATE_DIR "$state"
      server_start
      env_line PID "$(cat "$state/pid")"
      mv "$env_file.tmp" "$env_file"
      log "running (pid $(cat "$state/pid")), see $env_file"
      ;;
    stop)
      stop_recorded "$dir"
      ;;
    *)
      echo "usage: $server_name start|stop <run dir>" >&2
      exit 2
      ;;
  esac
}

# WebDAV servers' shared set-up, into <dir>: a throwaway certificate authority (ca.pem) and a
# server certificate it signed for 127.0.0.1 and localhost (server.pem, server.key, and both in
# server-bundle.pem), and htpasswd with one account (Basic; the hash from openssl, which both
# Apache and lighttpd read).
make_webdav_credentials() {
  local dir=$1 user=$2 password=$3
  command -v openssl >/dev/null || unavailable "openssl is not installed (package openssl)"
  mkdir -p "$dir"
  (
    cd "$dir"
    openssl ecparam -name prime256v1 -genkey -noout -out ca.key
    openssl req -x509 -new -key ca.key -days 2 -subj "/CN=Tolvane Test CA" -out ca.pem
    openssl ecparam -name prime256v1 -genkey -noout -out server.key
    openssl req -new -key server.key -subj "/CN=127.0.0.1" -out server.csr
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile server.ext -out server.pem
    cat server.pem server.key >server-bundle.pem
    printf '%s:%s\n' "$user" "$(printf '%s' "$password" | openssl passwd -apr1 -stdin)" >htpasswd
    chmod 644 ./*
  ) >"$dir/openssl.log" 2>&1 || unavailable "openssl could not make the certificates: $(tail -1 "$dir/openssl.log")"
}

# The env lines both WebDAV servers write.
webdav_env() {
  local http_port=$1 https_port=$2
  env_line HOST 127.0.0.1
  env_line HTTP_PORT "$http_port"
  env_line HTTPS_PORT "$https_port"
  env_line CA_FILE "$state/tls/ca.pem"
  env_line ROOT_DIR "$state/root"
  env_line ACCESS_LOG "$state/log/access.log"
  env_line USER "$webdav_user"
  env_line PASSWORD "$webdav_password"
}

# The WebDAV account: the password holds "/", "@", ":", "%", a space and a non-ASCII letter, so
# that tests can check it never leaks.
webdav_user=reader
webdav_password='Se/nt@in:el% é1'
