# Stand-in programs of a simulated Firebird installation. Every .exe of the installation
# is a PE file whose first line sources this file; the program's own name ($0) picks the
# part that runs. bin/fbsim/config.sh (written by scripts/make-fb-install.sh) holds the
# installation's names. Whatever happens, this file ends the shell: the rest of the .exe
# is binary.

fbsim_bin=${0%/*}
fbsim_root=${fbsim_bin%/*}
. "$fbsim_bin/fbsim/config.sh" || exit 255
fbsim_prefix=${INSTKIT_PREFIX:-${HOME:-/tmp}/.instkit}
fbsim_prefix=${fbsim_prefix%/}

# ---- helpers -----------------------------------------------------------------------------

# A top-level window of class $1 is this process's pid in run/windows/$1.pid.
fbsim_announce() {
  mkdir -p "$fbsim_prefix/run/windows" || return 1
  echo $$ > "$fbsim_prefix/run/windows/$1.pid.$$" &&
    mv -f "$fbsim_prefix/run/windows/$1.pid.$$" "$fbsim_prefix/run/windows/$1.pid"
}

# A second instance refuses to start while a live window of its class exists, as the
# real programs do.
fbsim_window_alive() {
  fbsim_wpid=$(cat "$fbsim_prefix/run/windows/$1.pid" 2>/dev/null) &&
    [ -n "$fbsim_wpid" ] && [ "$fbsim_wpid" != $$ ] && kill -0 "$fbsim_wpid" 2>/dev/null
}

fbsim_unannounce() {
  if [ "$(cat "$fbsim_prefix/run/windows/$1.pid" 2>/dev/null)" = "$$" ]; then
    rm -f "$fbsim_prefix/run/windows/$1.pid"
  fi
}

fbsim_sys() {
  "$FBSIM_SYS" "$@" >/dev/null 2>&1
}

# Writable as Windows sees it: the owner-write bit, also for root.
fbsim_writable() {
  [ ! -e "$1" ] || [ "$(stat -c %A "$1" | cut -c3)" = w ]
}

fbsim_service_running() {
  fbsim_pid=$(cat "$fbsim_prefix/run/services/$1.pid" 2>/dev/null) &&
    [ -n "$fbsim_pid" ] && kill -0 "$fbsim_pid" 2>/dev/null
}

fbsim_has_arg() {
  fbsim_want=$1
  shift
  for fbsim_a; do [ "$fbsim_a" = "$fbsim_want" ] && return 0; done
  return 1
}

# ---- the server ------------------------------------------------------------------------

# -a: application with a window of the server's class; -s: started as a service.
fbsim_server() {
  if ! fbsim_has_arg -s "$@"; then
    fbsim_window_alive "$FBSIM_SERVER_CLASS" && exit 255
    fbsim_announce "$FBSIM_SERVER_CLASS" || exit 255
  fi
  if [ "$FBSIM_REAL" = 1 ]; then
    # the real server keeps this pid, so the window and the service follow its life
    if [ "$(id -u)" = 0 ]; then
      exec setpriv --reuid "$FBSIM_REAL_USER" --regid "$FBSIM_REAL_USER" --init-groups \
        "$FBSIM_REAL_SERVER"
    fi
    exec "$FBSIM_REAL_SERVER"
  fi
  fbsim_sleeper=
  trap 'fbsim_unannounce "$FBSIM_SERVER_CLASS"; [ -n "$fbsim_sleeper" ] && kill "$fbsim_sleeper" 2>/dev/null; exit 0' TERM INT HUP
  while :; do
    sleep 3600 &
    fbsim_sleeper=$!
    wait "$fbsim_sleeper"
  done
}

# ---- the guardian ----------------------------------------------------------------------

# Ends the guarded server as Firebird's guardian does: asked first, killed when it has not
# ended within ten seconds (Firebird 3.0's server can miss the request to shut down), so the
# guardian never outlives its stop.
fbsim_end_child() {
  kill -TERM "$fbsim_child" 2>/dev/null
  fbsim_waited=0
  while kill -0 "$fbsim_child" 2>/dev/null && [ "$fbsim_waited" -lt 100 ]; do
    sleep 0.1
    fbsim_waited=$((fbsim_waited + 1))
  done
  kill -KILL "$fbsim_child" 2>/dev/null
  wait "$fbsim_child" 2>/dev/null
  return 0
}

# Application: starts the server with -a and starts it again whenever it ends; closing
# the guardian closes the server first.
fbsim_guard_app() {
  fbsim_window_alive "$FBSIM_GUARD_CLASS" && exit 255
  fbsim_announce "$FBSIM_GUARD_CLASS" || exit 255
  fbsim_stopping=0
  fbsim_child=
  trap 'fbsim_stopping=1; [ -n "$fbsim_child" ] && kill -TERM "$fbsim_child" 2>/dev/null' TERM INT HUP
  while [ "$fbsim_stopping" = 0 ]; do
    /bin/sh "$fbsim_bin/$FBSIM_SERVER_EXE" -a </dev/null &
    fbsim_child=$!
    while kill -0 "$fbsim_child" 2>/dev/null; do
      wait "$fbsim_child"
      [ "$fbsim_stopping" = 1 ] && fbsim_end_child && break
    done
    fbsim_child=
    [ "$fbsim_stopping" = 1 ] && break
    sleep 1 &
    wait $!
  done
  fbsim_unannounce "$FBSIM_GUARD_CLASS"
  exit 0
}

# Service: keeps the server service running; stopping the guardian stops it.
fbsim_guard_service() {
  fbsim_stopping=0
  fbsim_sleeper=
  trap 'fbsim_stopping=1; [ -n "$fbsim_sleeper" ] && kill "$fbsim_sleeper" 2>/dev/null' TERM INT HUP
  while [ "$fbsim_stopping" = 0 ]; do
    fbsim_service_running "$FBSIM_SERVER_SVC" || fbsim_sys sc start "$FBSIM_SERVER_SVC"
    sleep 1 &
    fbsim_sleeper=$!
    wait "$fbsim_sleeper"
  done
  fbsim_sys sc stop "$FBSIM_SERVER_SVC"
  exit 0
}

# ---- the tools (exit 255 on failure) ---------------------------------------------------

fbsim_create_service() {  # name image start display
  fbsim_sys sc create "$1" binPath= "$2" start= "$3" DisplayName= "$4" ||
    fbsim_sys sc config "$1" start= "$3" binPath= "$2" DisplayName= "$4"
}

fbsim_remove_service() {
  fbsim_sys sc query "$1" || return 0
  fbsim_sys sc stop "$1"
  fbsim_sys sc delete "$1"
}

# instsvc install ["ROOT"] [-g] [-auto|-demand] | remove [-g]
fbsim_instsvc() {
  case $1 in
    install)
      shift
      fbsim_r=$fbsim_root
      if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then fbsim_r=${1%/}; shift; fi
      fbsim_start=demand
      fbsim_has_arg -auto "$@" && fbsim_start=auto
      if fbsim_has_arg -g "$@"; then
        fbsim_create_service "$FBSIM_SERVER_SVC" "\"$fbsim_r/bin/$FBSIM_SERVER_EXE\" -s" demand \
          "$FBSIM_SERVER_DISPLAY" || exit 255
        fbsim_create_service "$FBSIM_GUARD_SVC" "\"$fbsim_r/bin/$FBSIM_GUARD_EXE\" -s" "$fbsim_start" \
          "$FBSIM_GUARD_DISPLAY" || exit 255
      else
        fbsim_create_service "$FBSIM_SERVER_SVC" "\"$fbsim_r/bin/$FBSIM_SERVER_EXE\" -s" "$fbsim_start" \
          "$FBSIM_SERVER_DISPLAY" || exit 255
      fi
      ;;
    remove)
      fbsim_remove_service "$FBSIM_GUARD_SVC" || exit 255
      fbsim_remove_service "$FBSIM_SERVER_SVC" || exit 255
      ;;
    *)
      echo "usage: instsvc install [root] [-g] [-auto|-demand] | remove [-g]" >&2
      exit 255
      ;;
  esac
  exit 0
}

# instreg install ["ROOT"] | remove
fbsim_instreg() {
  case $1 in
    install)
      fbsim_r=$fbsim_root
      [ $# -gt 1 ] && fbsim_r=${2%/}
      fbsim_sys reg add "$FBSIM_ROOT_KEY" /v "$FBSIM_ROOT_VALUE" /t REG_SZ /d "$fbsim_r" /f || exit 255
      ;;
    remove)
      if fbsim_sys reg query "$FBSIM_ROOT_KEY" /v "$FBSIM_ROOT_VALUE"; then
        fbsim_sys reg delete "$FBSIM_ROOT_KEY" /v "$FBSIM_ROOT_VALUE" /f || exit 255
      fi
      ;;
    *)
      echo "usage: instreg install [root] | remove" >&2
      exit 255
      ;;
  esac
  exit 0
}

# instclient install|remove fbclient|gds32: the client library in the system directory
fbsim_instclient() {
  case $2 in
    fbclient) fbsim_lib=fbclient.dll ;;
    gds32) fbsim_lib=gds32.dll ;;
    *) echo "usage: instclient install|remove fbclient|gds32" >&2; exit 255 ;;
  esac
  fbsim_sysdir=$fbsim_prefix/system32
  case $1 in
    install)
      mkdir -p "$fbsim_sysdir" && fbsim_writable "$fbsim_sysdir" &&
        fbsim_writable "$fbsim_sysdir/$fbsim_lib" &&
        cp -f "$fbsim_bin/fbclient.dll" "$fbsim_sysdir/$fbsim_lib" || exit 255
      ;;
    remove)
      [ -e "$fbsim_sysdir/$fbsim_lib" ] || exit 0
      fbsim_writable "$fbsim_sysdir" && rm -f "$fbsim_sysdir/$fbsim_lib" || exit 255
      ;;
    *)
      echo "usage: instclient install|remove fbclient|gds32" >&2
      exit 255
      ;;
  esac
  exit 0
}

# ---- dispatch ----------------------------------------------------------------------------

case ${0##*/} in
  "$FBSIM_SERVER_EXE") fbsim_server "$@" ;;
  "$FBSIM_GUARD_EXE")
    if fbsim_has_arg -s "$@"; then fbsim_guard_service; else fbsim_guard_app; fi
    ;;
  instsvc.exe) fbsim_instsvc "$@" ;;
  instreg.exe) fbsim_instreg "$@" ;;
  instclient.exe) fbsim_instclient "$@" ;;
esac
echo "fbsim: unknown program ${0##*/}" >&2
exit 255
