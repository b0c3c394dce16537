#!/usr/bin/env bash
# The bash completion of vaultix: option letters before the image, command
# words for -c, image paths, and nothing once the image is given.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch disk.win docs.txt

COMPLETE_FUNCTION=_vaultix
source "$here/expect.sh"

expect "--help --version -S -W -c -e -w " vaultix -
expect "-S -W -c -e -w " vaultix -w -
expect "ls lslr " vaultix -c l
expect "rm rmdir " vaultix -wc r
expect "shell sync " vaultix -wSc s
expect "RO RW " vaultix -e -c R
expect "disk.win docs.txt " vaultix -e d
expect "disk.win " vaultix -c ls di
expect "disk.win " vaultix -- di
expect "" vaultix disk.win -
expect "" vaultix disk.win 10
expect "" vaultix -- disk.win x

exit $((failures > 0))
