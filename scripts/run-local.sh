#!/usr/bin/env bash
# Runs Korbano's main job on the local default: installs what it needs,
# builds, then sets up a sample organisation on this machine (slapd with the
# project's schema, one connector with three mailboxes and a few recipients;
# Dovecot holding sample messages in those mailboxes; an SMTP receiver on
# loopback standing in for the organisation's SMTP virtual server), runs
# KboRelay on the console until the sample mail has been delivered, prints
# where each message went and the protocol log's summary, and stops
# everything it started. The run's folder ($KBO_STATE_DIR/local-run, default
# /var/lib/korbano/local-run) keeps the program copy, its database, protocol
# log and output until the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" >/dev/null
echo "Built KboRelay, KboConsole and Tallix in build/release."
state=${KBO_STATE_DIR:-/var/lib/korbano}
mkdir -p "$state"
exec build/release/tests/peers/org/kbo_local_run "$state/local-run"
