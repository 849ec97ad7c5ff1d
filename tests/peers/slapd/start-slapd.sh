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
# The child domain DC=child,DC=example,DC=test is a database of its own, as
# a domain is a naming context of its own in Active Directory: a subtree
# search of the parent domain does not return the child domain's objects.
# On success prints the two URIs as LDAP_URI=... and LDAPI_URI=... lines.
set -euo pipefail

dir=${1:?usage: start-slapd.sh DIR PORT [SERVER_NAME] [WATCH_PID]}
port=${2:?usage: start-slapd.sh DIR PORT [SERVER_NAME] [WATCH_PID]}
server=${3:-$(hostname 2>/dev/null | cut -d. -f1 | cut -c1-15 | tr "[:lower:]" "[:upper:]")}
server=${server:-KBOHOST}
watch=${4:-}
here=$(cd "$(dirname "$0")" && pwd)
schema_dir=$(cd "$here/../../../common/schema" && pwd)

child_suffix="DC=child,DC=example,DC=test"
mkdir -p "$dir/db" "$dir/db-child"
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

# The child domain comes first: slapd serves a name from the first
# database whose suffix holds it.
database mdb
suffix "$child_suffix"
rootdn "CN=Manager,DC=test"
directory $dir/db-child
maxsize 268435456
dbnosync
sizelimit unlimited
index objectClass eq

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
# One LDIF per database: the entries of the child domain and the rest.
awk -v child="$(printf '%s' "$child_suffix" | tr '[:upper:]' '[:lower:]')" -v out="$dir" '
  BEGIN { RS = ""; ORS = "\n\n" }
  {
    dn = ""
    n = split($0, lines, "\n")
    for (i = 1; i <= n; i++) if (lines[i] ~ /^dn: /) { dn = tolower(substr(lines[i], 5)); break }
    if (dn == "") next
    tail = substr(dn, length(dn) - length(child) + 1)
    if (tail == child && (length(dn) == length(child) || substr(dn, length(dn) - length(child), 1) == ","))
      print > (out "/tree-child.ldif")
    else
      print > (out "/tree-main.ldif")
  }' "$dir/tree.ldif"

load() {  # load SUFFIX LDIF DBDIR
  [ -e "$3/data.mdb" ] && return 0
  slapadd -q -f "$dir/slapd.conf" -b "$1" -l "$2" >"$dir/slapadd.log" 2>&1 || {
    cat "$dir/slapadd.log" >&2; exit 1; }
}
load "DC=test" "$dir/tree-main.ldif" "$dir/db"
load "$child_suffix" "$dir/tree-child.ldif" "$dir/db-child"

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
      # The folder goes only after the server: a loaded machine may take
      # longer than the orderly stop allows.
      while [ -r /proc/"$2"/stat ] && ! awk '"'"'{exit !($3=="Z")}'"'"' /proc/"$2"/stat; do
        kill -9 "$2" 2>/dev/null
        sleep 0.1
      done
      rm -rf "$3"
    fi' watcher "$watch" "$pid" "$dir" </dev/null >/dev/null 2>&1 &
fi

echo "LDAP_URI=$ldap_uri"
echo "LDAPI_URI=$ldapi_uri"
