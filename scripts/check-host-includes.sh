#!/usr/bin/env bash
# Fails when C++ code outside the platform layer includes a POSIX or Linux
# header: the system's own code reaches the host only through platform/.
# Tests, benchmarks and fuzz targets (tests/, bench/, fuzz/) drive the host
# directly and are left out. Lists every offending include as file:line.
set -uo pipefail
cd "$(dirname "$0")/.."
# Folders of system headers, then single headers, that POSIX or Linux give
# and the C and C++ standards do not.
dirs='sys|netinet|netinet6|arpa|net|linux|asm|asm-generic|bits|gnu'
names='aio|cpio|dirent|dlfcn|endian|err|error|execinfo|fcntl|fmtmsg|fnmatch|ftw|getopt|glob|grp|iconv|ifaddrs|langinfo'
names+='|libgen|link|malloc|alloca|mntent|monetary|mqueue|ndbm|netdb|nl_types|paths|poll|pthread|pty|pwd|regex'
names+='|resolv|sched|search|semaphore|shadow|spawn|strings|stropts|syslog|tar|termios|trace|ulimit|unistd|utime'
names+='|utmp|utmpx|wordexp|byteswap|features|elf'
pattern="^[[:space:]]*#[[:space:]]*include[[:space:]]*<(($dirs)/[^>]+|($names)\\.h)>"
bad=0
while IFS= read -r f; do
  [[ -f "$f" ]] || continue
  case "$f" in platform/* | tests/* | bench/* | fuzz/*) continue ;; esac
  if hits=$(grep -nE "$pattern" "$f"); then
    while IFS= read -r hit; do echo "host include: $f:$hit"; done <<<"$hits"
    bad=1
  fi
done < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.cc' '*.c' '*.h' '*.hpp' | sort -u)
if ((bad)); then
  echo "host include: code outside platform/ reaches the host only through the platform layer; move the call there"
  exit 1
fi
echo "host include: no host header outside platform/, tests/, bench/ and fuzz/"
