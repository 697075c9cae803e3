#!/usr/bin/env bash
# The fernix tool holds one copy of the library's state: it defines the
# per-thread connection slot, the context and session caches, the log
# writer and the cipher dispatch only while it does not load libfernix.so,
# whose own copies its calls would reach instead. Each name must be found
# in the tool or in a loaded libfernix.so, so a renamed one fails here
# rather than passing unseen.
set -euo pipefail
tool="$1"

defined="$(nm -C --defined-only "$tool")"
loads_library=no
if readelf -d "$tool" | grep -q 'NEEDED.*\[libfernix\.so'; then loads_library=yes; fi

failed=0
while IFS='|' read -r what pattern; do
  if grep -Eq "$pattern" <<<"$defined"; then
    if [ "$loads_library" = yes ]; then
      echo "FAIL: the tool defines $what and also loads libfernix.so, which has its own" >&2
      failed=1
    fi
  elif [ "$loads_library" = no ]; then
    echo "FAIL: $what ($pattern) is neither in the tool nor in a library it loads: a stale name in this test?" >&2
    failed=1
  fi
done <<'NAMES'
the connection slot ServerSSL| fernix::ServerSSL$
the context cache| fernix::\(anonymous namespace\)::Cache::Get\(\)::cache$
the session cache| fernix::SessionCache::
the log writer WriteLog| fernix::WriteLog\(
the cipher dispatch| fernix::seed::\(anonymous namespace\)::g_active$
NAMES
exit "$failed"
