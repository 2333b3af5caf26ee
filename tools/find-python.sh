#!/usr/bin/env bash
# Prints the path of a Python 3.12+ interpreter that actually runs, or explains why there is none.
# With an argument (3.12 or 3.13) only that version is accepted.
set -u
want="${1:-}"

works() {
    "$1" -c 'import sys, venv; sys.exit(0 if sys.version_info >= (3, 12) else 1)' >/dev/null 2>&1 || return 1
    if [ -n "$want" ]; then
        [ "$("$1" -c 'import sys; print("%d.%d" % sys.version_info[:2])' 2>/dev/null)" = "$want" ] || return 1
    fi
}

candidates=()
for name in python3.13 python3.12; do
    if path=$(command -v "$name" 2>/dev/null); then candidates+=("$path"); fi
done
root=""
if command -v pyenv >/dev/null 2>&1; then root=$(pyenv root 2>/dev/null || true); fi
[ -n "$root" ] || root="${PYENV_ROOT:-$HOME/.pyenv}"
for dir in "$root"/versions/3.13* "$root"/versions/3.12*; do
    [ -x "$dir/bin/python3" ] && candidates+=("$dir/bin/python3")
done
candidates+=(/usr/bin/python3.13 /usr/bin/python3.12)

for c in "${candidates[@]}"; do
    if [ -x "$c" ] && works "$c"; then
        echo "$c"
        exit 0
    fi
done
echo "find-python: no working Python ${want:-3.12 or newer} found (tried python3.13 and python3.12 on PATH, pyenv versions under $root, /usr/bin/python3.13)" >&2
exit 1
