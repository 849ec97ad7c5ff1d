#!/usr/bin/env bash
# Builds Korbano and runs it on the local default: a private directory server
# (slapd on 127.0.0.1 and a local socket, with the project's schema and an
# example Exchange organisation), the registry and counters of this machine,
# then KboRelay on the console. State lives in $KBO_STATE_DIR
# (default /var/lib/korbano) and survives restarts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
echo "Built KboRelay, KboConsole and Tallix in build/release."

state=${KBO_STATE_DIR:-/var/lib/korbano}
mkdir -p "$state"
export KBO_REGISTRY=${KBO_REGISTRY:-$state/registry.db}

# The directory: started once, reused while it runs.
ldap_dir="$state/ldap"
port=${KBO_LDAP_PORT:-3890}
pid=$(cat "$ldap_dir/slapd.pid" 2>/dev/null || true)
if [ -n "$pid" ] && [ "$(cat /proc/"$pid"/comm 2>/dev/null)" = slapd ]; then
  ldapi=$(grep -o 'ldapi://[^ ]*' "$ldap_dir/slapd.args" 2>/dev/null | head -n 1 || true)
  echo "Directory already running (pid $pid)."
else
  # The server object carries this host's whole first name label, as the
  # service looks for it.
  uris=$(bash tests/peers/slapd/start-slapd.sh "$ldap_dir" "$port" "$(hostname | cut -d. -f1)")
  ldapi=$(printf '%s\n' "$uris" | sed -n 's/^LDAPI_URI=//p')
  echo "Directory started on ldap://127.0.0.1:$port/ and $ldapi (data in $ldap_dir)."
fi
export LDAPURI=${ldapi:-ldap://127.0.0.1:$port/}

# The counters: register the provider with this machine's registry.
build/release/counters/tools/kbo_regsvr /s build/release/counters/libTallix.so &&
  echo "Counters registered (read them with build/release/counters/tools/kbo_perfcollect)."

# An example connector with one mailbox, added once: without an enabled
# connector the service has nothing to run and stops at once.
connections="CN=Connections,CN=First Routing Group,CN=Routing Groups,CN=First Administrative Group,CN=Administrative Groups,CN=First Organization,CN=Microsoft Exchange,CN=Services,CN=Configuration,DC=example,DC=test"
mkdir -p "$state/spool"
if ! ldapsearch -LLL -Q -Y EXTERNAL -H "$LDAPURI" -b "CN=Local,$connections" -s base 1.1 >/dev/null 2>&1; then
  ldapadd -Q -Y EXTERNAL -H "$LDAPURI" >/dev/null <<LDIF
dn: CN=Local,$connections
objectClass: vantrelltdKbo2
cn: Local
adminDisplayName: Local
Enabled: TRUE
containerInfo: 1
msExchMaxThreads: 2
msExchDataPath: $state/spool/
options: 1
logFilename: $state/

dn: CN=1,CN=Local,$connections
objectClass: vantrelltdKbo2Mailbox
cn: 1
adminDisplayName: Example mailbox
Enabled: TRUE
serverName: 127.0.0.1
portNumber: 110
authorizedUser: example
msExchPollInterval: 5
options: 131072
LDIF
  echo "Added the example connector \"Local\" (protocol log in $state/kbo1*.log)."
fi

echo "Running KboRelay on the console (LDAPURI=$LDAPURI, KBO_REGISTRY=$KBO_REGISTRY); Ctrl+C stops it."
set +e
build/release/Service/engine/KboRelay -console "$@"
code=$?
echo "KboRelay exited with code $code."
exit $code
