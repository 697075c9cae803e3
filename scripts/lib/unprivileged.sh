# Sourced by the tests that run the tool as an unprivileged user (nobody,
# 65534). That user's loader must reach the tool and the libfernix.so.1 it
# loads, which a clone in a directory only its owner may enter (root's home,
# a mktemp -d directory) does not allow: the tests run copies of both from a
# scratch directory under /tmp that everyone may enter.
# unprivileged_tool FERNIX: makes that directory (mode 0755, with bin/ for
# the copies and work/ for the case's files) and sets UNPRIVILEGED_DIR to it
# to it, UNPRIVILEGED_FERNIX to the copy of the tool and UNPRIVILEGED_RUN
# to the command that runs a program as nobody with the copied library.
# The caller removes the directory.
unprivileged_tool() {
  local library
  UNPRIVILEGED_DIR="$(mktemp -d /tmp/fernix-unprivileged.XXXXXX)" || return 1
  mkdir "$UNPRIVILEGED_DIR/bin" "$UNPRIVILEGED_DIR/work" || return 1
  cp "$1" "$UNPRIVILEGED_DIR/bin/fernix" || return 1
  # The library the loader resolves for the tool, under the name it asks for.
  library="$(ldd "$1" | awk '$1 ~ /^libfernix/ && $3 ~ /^\// { print $1 " " $3 }')"
  if [ -n "$library" ]; then
    cp -L "${library#* }" "$UNPRIVILEGED_DIR/bin/${library%% *}" || return 1
  fi
  chmod -R a+rX "$UNPRIVILEGED_DIR" && chmod 755 "$UNPRIVILEGED_DIR/work" || return 1
  UNPRIVILEGED_FERNIX="$UNPRIVILEGED_DIR/bin/fernix"
  UNPRIVILEGED_RUN=(setpriv --reuid=65534 --regid=65534 --clear-groups env LD_LIBRARY_PATH="$UNPRIVILEGED_DIR/bin")
}
