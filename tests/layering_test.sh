#!/usr/bin/env bash
# tests/layering_test.sh SOURCE_DIR
# The libraries in the order they build on each other: a folder may include
# headers of the folders before it, never of one after it. Names every file
# and include that breaks this.
set -euo pipefail
cd "$1"
# The folders keep the order of the layout's list but one: words/ comes before
# player/ (not after export/), since the player's find window searches the word
# index, and words/ needs only the payload and files.
order=(payload files platform audio engine words player control export publish app)
status=0
for ((i = 0; i < ${#order[@]}; i++)); do
    folder=${order[i]}
    later=("${order[@]:i+1}")
    [[ -d $folder && ${#later[@]} -gt 0 ]] || continue
    pattern=$(IFS='|'; echo "${later[*]}")
    while IFS=: read -r file line text; do
        echo "layering: $file:$line: ${text#"${text%%[![:space:]]*}"} -- $folder/ comes before that folder in: ${order[*]}" >&2
        status=1
    done < <(grep -rnE --include='*.h' --include='*.cpp' \
                 "^[[:space:]]*#[[:space:]]*include[[:space:]]*[\"<]($pattern)/" "$folder" || true)
done
exit $status
