#!/usr/bin/env bash
# The bash completion of vaultix-mkimage: option words before the operands,
# nothing after -s and -L, a folder first, then the image, then nothing.
# Usage: mkimage_completion_test.sh COMPLETION_FILE
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch disk.win docs.txt
mkdir dtree

COMPLETE_FUNCTION=_vaultix_mkimage
source "$here/expect.sh"

expect "--help --version -L -Q -f -h -s " vaultix-mkimage -
expect "" vaultix-mkimage -s ""
expect "" vaultix-mkimage -L d
expect "dtree " vaultix-mkimage -s 4 d
expect "dtree " vaultix-mkimage -L Games -Q d
expect "disk.win docs.txt dtree " vaultix-mkimage dtree d
expect "" vaultix-mkimage dtree disk.win d
expect "" vaultix-mkimage dtree -
exit $((failures > 0))
