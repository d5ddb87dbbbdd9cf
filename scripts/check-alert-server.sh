#!/usr/bin/env bash
# The check of an alert server argument, host[:port], as the packaging scripts take it. Sourced, it
# defines check_alert_server; run as `check-alert-server.sh <argument>`, it checks that one argument.
# A refused argument gets one line on standard error and status 2.

# check_alert_server <argument> [name of the calling script]
check_alert_server() {
  local arg=$1 me=${2:-check-alert-server.sh} host port reason=""
  host=${arg%:*}
  port=""
  [ "$host" = "$arg" ] || port=${arg##*:}

  if [ -z "$arg" ]; then
    reason="it is empty"
  elif [[ $arg == -* ]]; then
    reason="it starts with '-', like an option"
  elif [[ $arg =~ [[:space:][:cntrl:]] ]]; then
    reason="it contains a space or a control character"
  elif [[ $arg == *://* ]]; then
    reason="it has a scheme; give the host alone"
  elif [[ $arg == */* ]]; then
    reason="it has a path; give the host alone"
  elif [[ $host == *:* ]]; then
    reason="it has more than one ':'"
  elif [ "$host" != "$arg" ] && ! [[ $port =~ ^[1-9][0-9]{0,4}$ && 10#$port -le 65535 ]]; then
    reason="the port is not a number from 1 to 65535"
  elif [[ $host =~ [A-Z] ]]; then
    # Browsers compare origins in lower case; a compiled-in upper-case host would match no page.
    reason="it has upper-case letters; write the host in lower case"
  elif ((${#host} > 253)) || ! [[ $host =~ ^([a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)(\.[a-z0-9]([a-z0-9-]{0,61}[a-z0-9])?)*$ ]]; then
    reason="it is not a host name (letters, digits, '-' and dots)"
  fi
  [ -z "$reason" ] && return 0
  # One line, whatever the argument holds.
  printf '%s: not an alert server host[:port]: "%s": %s\n' "$me" "${arg//[^[:print:]]/?}" "$reason" >&2
  return 2
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  if (($# != 1)); then
    echo "usage: $0 <host[:port]>" >&2
    exit 2
  fi
  check_alert_server "$1"
fi
