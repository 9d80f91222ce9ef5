#!/usr/bin/env bash
# scripts/lint.sh [BUILD_DIR...]
# Fails on any clang-format difference, clang-tidy finding or cppcheck finding
# in every C and C++ source of the tree, found afresh on each run.
# clang-tidy reads a file with the flags of the first build directory of each
# platform whose compile_commands.json has it (default: build/ci, build/native,
# build/fuzz and build/windows where they exist); a file no build compiles is
# read as C++20 (C11 for .c) with src/ and the project root on the include path.
# Fix formatting with: clang-format -i $(scripts/lint.sh --list)
set -euo pipefail
cd "$(dirname "$0")/.."

sources() {
    find . \( -path ./build -o -path ./.git \) -prune -o -type f \
        \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print | sed 's|^\./||' | LC_ALL=C sort
}
if [ "${1:-}" = "--list" ]; then
    sources
    exit 0
fi

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build/ci build/native build/fuzz build/windows)
databases=()
for build in "${builds[@]}"; do
    [ -f "$build/compile_commands.json" ] && databases+=("$build")
done
[ ${#databases[@]} -gt 0 ] || { echo "lint: no compile_commands.json in ${builds[*]}" >&2; exit 1; }

mapfile -t files < <(sources)
status=0

echo "lint: clang-format, ${#files[@]} files"
clang-format --dry-run -Werror "${files[@]}" || status=1

# The compiler a build directory's commands name.
compiler_of() {
    sed -n 's/^ *"command": "\([^ ]*\) .*/\1/p' "$1/compile_commands.json" | head -n 1
}

# A build's platform: its compiler's target without the vendor (g++ says
# x86_64-linux-gnu where clang says x86_64-pc-linux-gnu).
platform_of() {
    local compiler
    compiler=$(compiler_of "$1")
    [ -n "$compiler" ] || return 0
    "$compiler" -dumpmachine | sed -E 's/-(pc|unknown)-/-/'
}
platforms=()
for build in "${databases[@]}"; do
    platforms+=("$(platform_of "$build")")
done

# The build directories that compile a file, the first of each platform: a
# second build for the same platform reads the same branches.
databases_of() {
    local file=$PWD/$1 seen=" " i
    for i in "${!databases[@]}"; do
        [[ $seen == *" ${platforms[i]} "* ]] && continue
        if grep -qF "\"file\": \"$file\"" "${databases[i]}/compile_commands.json"; then
            echo "${databases[i]}"
            seen+="${platforms[i]} "
        fi
    done
}

# The C++ library headers of a build's compiler, for clang-tidy to find them where
# clang would not (mingw-w64's, say): one --extra-arg per directory.
library_headers() {
    local compiler
    compiler=$(compiler_of "$1")
    [ -n "$compiler" ] || return 0
    "$compiler" -E -x c++ -v /dev/null 2>&1 |
        sed -n '/search starts here:/,/End of search/s|^ \(/.*/c++.*\)|--extra-arg=-isystem\1|p'
}

# clang-tidy on one file, once per build that compiles it (so each platform's
# branches are read), its noise about counts of hidden warnings left out.
tidy() {
    local file=$1 output code=0
    local flags=(--quiet --warnings-as-errors='*')
    local builds
    mapfile -t builds < <(databases_of "$file")
    if [ ${#builds[@]} -gt 0 ]; then
        for build in "${builds[@]}"; do
            local headers
            mapfile -t headers < <(library_headers "$build")
            output+=$(clang-tidy "${flags[@]}" "${headers[@]}" -p "$build" "$file" 2>&1)$'\n' ||
                code=$?
        done
    elif [[ $file == *.c ]]; then
        output=$(clang-tidy "${flags[@]}" "$file" -- -std=c11 -Isrc -I. 2>&1) || code=$?
    else
        output=$(clang-tidy "${flags[@]}" "$file" -- -std=c++20 -Isrc -I. 2>&1) || code=$?
    fi
    output=$(grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' <<<"$output" || true)
    [ -z "$output" ] || printf '%s\n' "$output"
    return "$code"
}
export -f tidy databases_of library_headers compiler_of
export KALIVERO_LINT_DATABASES="${databases[*]}" KALIVERO_LINT_PLATFORMS="${platforms[*]}"

mapfile -t units < <(printf '%s\n' "${files[@]}" | grep -E '\.(cpp|c)$')
echo "lint: clang-tidy, ${#units[@]} files (compile commands from ${databases[*]})"
printf '%s\n' "${units[@]}" |
    xargs -P "$(nproc)" -I{} bash -c 'read -r -a databases <<<"$KALIVERO_LINT_DATABASES"
        read -r -a platforms <<<"$KALIVERO_LINT_PLATFORMS"; tidy "$1"' _ {} ||
    status=1

echo "lint: cppcheck"
mapfile -t c_files < <(printf '%s\n' "${files[@]}" | grep -E '\.c$' || true)
# Headers are read where they are included: alone, every member of a record
# they declare would look unused.
mapfile -t cxx_files < <(printf '%s\n' "${files[@]}" | grep -E '\.cpp$')
cppcheck_flags=(--quiet --error-exitcode=1 --inline-suppr --library=googletest
    --enable=warning,style,performance,portability --suppress=missingIncludeSystem -I src -I .)
cppcheck "${cppcheck_flags[@]}" --language=c++ --std=c++20 "${cxx_files[@]}" || status=1
if [ ${#c_files[@]} -gt 0 ]; then
    cppcheck "${cppcheck_flags[@]}" --language=c --std=c11 "${c_files[@]}" || status=1
fi

[ "$status" -eq 0 ] && echo "lint: clean"
exit "$status"
