#!/bin/bash
# Starts a private slapd with the project's schema and directory tree.
#   start-slapd.sh DIR PORT [SERVER_NAME] [WATCH_PID]
# DIR is created if needed and holds everything (configuration, database,
# pid file, ldapi socket, log). slapd listens on ldap://127.0.0.1:PORT/ and on
# the ldapi socket DIR/ldapi, where a root client binding with SASL EXTERNAL
# is the root DN. SERVER_NAME names the Exchange server object (default:
# this host's NetBIOS-style name: the short name in upper case, at most 15
# characters). With WATCH_PID a watcher stops slapd once that process has
# gone, so a crashed test leaves no server behind. A DIR that already holds
# a database keeps it (a local directory survives restarts).
# On success prints the two URIs as LDAP_URI=... and LDAPI_URI=... lines.
set -euo pipefail

dir=${1:?usage: start-slapd.sh DIR PORT [SERVER_NAME] [WATCH_PID]}
port=${2:?usage: start-slapd.sh DIR PORT [SERVER_NAME] [WATCH_PID]}
server=${3:-$(hostname 2>/dev/null | cut -d. -f1 | cut -c1-15 | tr "[:lower:]" "[:upper:]")}
server=${server:-KBOHOST}
watch=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
schema_dir=$(cd "$here/../../../common/schema" && pwd)

mkdir -p "$dir/db"
dir=$(cd "$dir" && pwd)
socket="$dir/ldapi"
enc_socket=$(printf '%s' "$socket" | sed 's/%/%25/g; s/\//%2F/g; s/ /%20/g')
ldap_uri="ldap://127.0.0.1:$port/"
ldapi_uri="ldapi://$enc_socket/"

cat >"$dir/slapd.conf" <<CONF
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/inetorgperson.schema
include $schema_dir/kbo.schema
modulepath /usr/lib/ldap
moduleload back_mdb
pidfile $dir/slapd.pid
argsfile $dir/slapd.args
rootDSE $dir/rootdse.ldif
sizelimit unlimited
authz-regexp "gidNumber=0\\\\+uidNumber=0,cn=peercred,cn=external,cn=auth" "CN=Manager,DC=test"

database mdb
suffix "DC=test"
rootdn "CN=Manager,DC=test"
rootpw secret
directory $dir/db
maxsize 268435456
# A test and development server: no flush per write.
dbnosync
sizelimit unlimited
index objectClass eq
CONF

cp "$schema_dir/rootdse.ldif.in" "$dir/rootdse.ldif"
sed "s/@HOST@/$server/g" "$schema_dir/tree.ldif.in" >"$dir/tree.ldif"

if [ ! -e "$dir/db/data.mdb" ]; then
  slapadd -q -f "$dir/slapd.conf" -l "$dir/tree.ldif" >"$dir/slapadd.log" 2>&1 || {
    cat "$dir/slapadd.log" >&2; exit 1; }
fi

rm -f "$dir/slapd.pid" "$socket"
slapd -f "$dir/slapd.conf" -h "$ldap_uri $ldapi_uri" -u root </dev/null >"$dir/slapd.log" 2>&1 || {
  cat "$dir/slapd.log" >&2; exit 1; }

# Ready when the root DSE answers over both listeners.
for _ in $(seq 1 200); do
  if [ -s "$dir/slapd.pid" ] &&
     ldapsearch -LLL -Q -Y EXTERNAL -H "$ldapi_uri" -b "" -s base 1.1 >/dev/null 2>&1 &&
     ldapsearch -LLL -x -H "$ldap_uri" -b "" -s base 1.1 >/dev/null 2>&1; then
    ready=1
    break
  fi
  sleep 0.05
done
if [ -z "${ready:-}" ]; then
  echo "slapd did not become ready on $ldap_uri" >&2
  cat "$dir/slapd.log" >&2 || true
  [ -s "$dir/slapd.pid" ] && kill "$(cat "$dir/slapd.pid")" 2>/dev/null || true
  exit 1
fi

if [ -n "$watch" ]; then
  pid=$(cat "$dir/slapd.pid")
  setsid bash -c '
    while kill -0 "$1" 2>/dev/null && kill -0 "$2" 2>/dev/null; do sleep 1; done
    if kill -0 "$2" 2>/dev/null && ! kill -0 "$1" 2>/dev/null; then
      kill "$2" 2>/dev/null
      for _ in $(seq 1 50); do kill -0 "$2" 2>/dev/null || break; sleep 0.1; done
      rm -rf "$3"
    fi' watcher "$watch" "$pid" "$dir" </dev/null >/dev/null 2>&1 &
fi

echo "LDAP_URI=$ldap_uri"
echo "LDAPI_URI=$ldapi_uri"
