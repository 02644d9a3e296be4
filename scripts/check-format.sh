#!/usr/bin/env bash
# Fails, naming the files, when a tracked C++ file differs from what clang-format makes of
# it with the committed .clang-format. Fix with: clang-format -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

listed=$(git ls-files '*.cpp' '*.h')
[ -n "$listed" ] || { echo "check-format: no C++ files listed by git" >&2; exit 1; }
unformatted=()
while IFS= read -r file; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done <<<"$listed"
if ((${#unformatted[@]})); then
    echo "Not formatted with .clang-format (clang-format -i FILE):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    exit 1
fi
echo "Formatting: $(wc -l <<<"$listed") C++ files as .clang-format has them"
