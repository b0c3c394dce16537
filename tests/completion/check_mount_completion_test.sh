#!/usr/bin/env bash
# The bash completions of vaultix-check and vaultix-mount: option words,
# files after --undo and --apply-undo, the program's -o options, an image
# path, a folder as the mount point, and nothing after the last word.
# Usage: check_mount_completion_test.sh COMPLETIONS_FOLDER
set -u
source "$1/vaultix-check"
source "$1/vaultix-mount"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch disk.win docs.txt
mkdir dmnt

failures=0
expect() {
  local want=$1 function=$2
  shift 2
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  $function
  local got
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "[$*]: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

expect "--apply-undo --force --help --repair --undo --verbose --version -h -v -y " _vaultix_check vaultix-check -
expect "--repair " _vaultix_check vaultix-check --r
expect "--undo " _vaultix_check vaultix-check -y --u
expect "disk.win dmnt docs.txt " _vaultix_check vaultix-check -y d
expect "docs.txt " _vaultix_check vaultix-check --undo do
expect "disk.win " _vaultix_check vaultix-check --apply-undo docs.txt di
expect "" _vaultix_check vaultix-check disk.win d
expect "" _vaultix_check vaultix-check --apply-undo docs.txt disk.win d

expect "--help --version -f -h -o -w " _vaultix_mount vaultix-mount -
expect "--help --version " _vaultix_mount vaultix-mount --
expect "notrailer " _vaultix_mount vaultix-mount -o n
expect "notrailer,uid= notrailer,umask= " _vaultix_mount vaultix-mount -wo notrailer,u
expect "disk.win dmnt docs.txt " _vaultix_mount vaultix-mount -w -o notrailer d
expect "dmnt " _vaultix_mount vaultix-mount -w disk.win d
expect "" _vaultix_mount vaultix-mount disk.win dmnt d

exit $((failures > 0))
