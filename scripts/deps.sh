#!/usr/bin/env bash
# Installs what building, running and testing Korbano needs, from Debian's
# packages. Idempotent: packages already present are not fetched again.
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config clang-format
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libsqlite3-dev sqlite3 libssl-dev openssl
  libldap-dev slapd ldap-utils
  libgmime-3.0-dev
  dovecot-core dovecot-pop3d
  python3 python3-aiosmtpd
  postfix
  microsocks tinyproxy dante-server
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
