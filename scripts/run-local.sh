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
  uris=$(bash tests/peers/slapd/start-slapd.sh "$ldap_dir" "$port")
  ldapi=$(printf '%s\n' "$uris" | sed -n 's/^LDAPI_URI=//p')
  echo "Directory started on ldap://127.0.0.1:$port/ and $ldapi (data in $ldap_dir)."
fi
export LDAPURI=${ldapi:-ldap://127.0.0.1:$port/}

# The counters: register the provider with this machine's registry.
build/release/counters/tools/kbo_regsvr /s build/release/counters/libTallix.so &&
  echo "Counters registered (read them with build/release/counters/tools/kbo_perfcollect)."

echo "Running KboRelay on the console (LDAPURI=$LDAPURI, KBO_REGISTRY=$KBO_REGISTRY)."
set +e
build/release/Service/engine/KboRelay "$@"
code=$?
echo "KboRelay exited with code $code."
exit $code
