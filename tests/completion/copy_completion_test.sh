#!/usr/bin/env bash
# The bash completion of vaultix-copy: option words, -o's one option, host
# paths, and :: paths completed from the image -i names.
# Usage: copy_completion_test.sh COMPLETION_FILE BINARY_FOLDER
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$1"
PATH=$(cd "$2" && pwd):$PATH
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
mkdir -p tree/games && echo 1 >tree/games/x_bas && echo 2 >tree/games/xy && echo 3 >tree/top
vaultix -W -c pwd disk.win 1 T >/dev/null && vaultix-copy -r -i disk.win tree/games tree/top :: || exit 1

COMPLETE_FUNCTION=_vaultix_copy
source "$here/expect.sh"

expect "--dry-run " vaultix-copy --d
expect "notrailer " vaultix-copy -o n
expect "disk.win " vaultix-copy -i di
expect "::/games ::/top " vaultix-copy -i disk.win ::
expect "::/games/x_bas ::/games/xy " vaultix-copy -r -i disk.win ::/games/x
expect "" vaultix-copy ::/games/x
exit $((failures > 0))
