#!/usr/bin/env bash
# The bash completion of vaultix: option letters before the image, command
# words for -c, image paths, and nothing once the image is given.
# Usage: completion_test.sh COMPLETION_SCRIPT
set -u
source "$1"
cd "$(mktemp -d)" || exit 1
trap 'rm -rf "$PWD"' EXIT
touch disk.win docs.txt

failures=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _vaultix
  local got
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "[$*]: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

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
