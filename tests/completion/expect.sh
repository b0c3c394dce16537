# The test scripts' one check of a completion, sourced after the completion
# file: `expect WANT WORD...` runs COMPLETE_FUNCTION on WORD... (the last
# one being completed) and counts a failure when the sorted candidates,
# each followed by a blank, are not WANT.
failures=0
expect() {
  local want=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$COMPLETE_FUNCTION"
  local got
  got=$( ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
  if [ "$got" != "$want" ]; then
    echo "[$*]: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}
