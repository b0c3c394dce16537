#!/usr/bin/env bash
# The bash completion of vaultix-copy: option words, -o's one option, host
# paths, and :: paths completed from the image -i names.
# Usage: copy_completion_test.sh COMPLETION_FILE BINARY_FOLDER
set -u
source "$1"
PATH=$(cd "$2" && pwd):$PATH
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir -p tree/games && echo 1 >tree/games/x_bas && echo 2 >tree/games/xy && echo 3 >tree/top
vaultix -W -c pwd disk.win 1 T >/dev/null && vaultix-copy -r -i disk.win tree/games tree/top :: || exit 1

failures=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vaultix_copy
  local got
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "[$*]: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "--dry-run " vaultix-copy --d
expect "notrailer " vaultix-copy -o n
expect "disk.win " vaultix-copy -i di
expect "::/games ::/top " vaultix-copy -i disk.win ::
expect "::/games/x_bas ::/games/xy " vaultix-copy -r -i disk.win ::/games/x
expect "" vaultix-copy ::/games/x
exit $((failures > 0))
