#!/usr/bin/env bash
# The packages as a user meets them.
#
# Windows: "Extract all" into the folder that holds wincmd.ini puts
# vantorel.exe beside it and overwrites nothing; the program carries its
# version resource and manifest, and runs there under wine.
# Linux: the archive unpacks into one folder; bin/vantorel, copied beside
# wincmd.ini as the read-me says, runs there.
# Both: the read-me is the user's, for this platform, and Notepad shows it
# whole: CR LF, lines of at most 100 characters, plain ASCII, no tables.
#
#   package_test.sh windows|linux BUILD_DIR FIXTURES_DIR
set -euo pipefail
platform=$1
build=$(realpath "$2")
fixtures=$(realpath "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A text as Notepad opens it.
check_text() {
    local text=$1
    [ -s "$text" ] || fail "$text is empty"
    [ "$(grep -c $'\r$' "$text")" = "$(wc -l <"$text")" ] || fail "$text has a line without CR LF"
    ! LC_ALL=C grep -n '[^ -~'$'\r'']' "$text" || fail "$text has bytes other than printable ASCII"
    ! tr -d '\r' <"$text" | grep -n '.\{101\}' || fail "$text has a line longer than 100 characters"
    ! grep -n '|' "$text" || fail "$text has a '|' (a table Notepad would not show as one)"
}

# The read-me is this platform's: no line marked for either platform left,
# no word of the other platform's program.
check_readme() {
    local readme=$1 other=$2
    check_text "$readme"
    ! grep -n '^@\(windows\|linux\)' "$readme" || fail "$readme has a platform mark left"
    ! grep -nF -- "$other" "$readme" || fail "$readme speaks of $other"
    grep -q 'wincmd.ini.vantorel-' "$readme" || fail "$readme does not say what the files beside wincmd.ini are"
}

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in CPackConfig.cmake"

# A settings folder with the user's files.
folder="$work/FM"
mkdir -p "$folder"
cp "$fixtures/wincmd.ini" "$fixtures/sections.ini" "$folder/"

if [ "$platform" = windows ]; then
    zips=("$work"/out/vantorel-*-windows-x64.zip)
    [ -f "${zips[0]}" ] || fail "no zip was made"
    package=${zips[0]}
    (cd "$folder" && cmake -E tar xf "$package")
    cmp -s "$folder/wincmd.ini" "$fixtures/wincmd.ini" || fail "unpacking changed wincmd.ini"
    cmp -s "$folder/sections.ini" "$fixtures/sections.ini" || fail "unpacking changed sections.ini"
    listing=$(cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' ')
    expected="./examples ./examples/sections.ini ./examples/wincmd.ini ./sections.ini ./vantorel-license.txt ./vantorel-readme.txt ./vantorel.exe ./wincmd.ini "
    [ "$listing" = "$expected" ] || fail "unpacked: $listing; expected: $expected"

    check_readme "$folder/vantorel-readme.txt" "./vantorel"
    check_text "$folder/vantorel-license.txt"

    exe="$folder/vantorel.exe"
    resource=$(strings -el -n 3 "$exe")
    for key in ProductName ProductVersion FileDescription LegalCopyright; do
        grep -qx "$key" <<<"$resource" || fail "no $key in the version resource"
    done
    for key in FileVersion ProductVersion; do
        [ "$(grep -x -A1 "$key" <<<"$resource" | tail -1)" = "$version" ] || fail "$key is not $version"
    done
    for mark in asInvoker longPathAware supportedOS; do
        grep -aq "$mark" "$exe" || fail "no $mark in the manifest"
    done
    run=(wine "$exe")
elif [ "$platform" = linux ]; then
    archives=("$work"/out/vantorel-*-linux-x86_64.tar.gz)
    [ -f "${archives[0]}" ] || fail "no archive was made"
    package=${archives[0]}
    mkdir "$work/unpacked"
    (cd "$work/unpacked" && tar xzf "$package")
    top="vantorel-$version-linux-x86_64"
    listing=$(cd "$work/unpacked" && find . -mindepth 1 | sort | tr '\n' ' ')
    doc="./$top/share/doc/vantorel"
    expected="./$top ./$top/bin ./$top/bin/vantorel ./$top/share ./$top/share/doc $doc $doc/LICENSE $doc/examples $doc/examples/sections.ini $doc/examples/wincmd.ini $doc/vantorel-readme.txt "
    [ "$listing" = "$expected" ] || fail "unpacked: $listing; expected: $expected"

    check_readme "$work/unpacked/$doc/vantorel-readme.txt" "vantorel.exe"
    [ -s "$work/unpacked/$doc/LICENSE" ] || fail "the licence is empty"

    # The read-me's step: a copy of the program beside wincmd.ini.
    cp "$work/unpacked/$top/bin/vantorel" "$folder/"
    run=("$folder/vantorel")
else
    fail "unknown platform $platform (windows or linux)"
fi

# Run where the user put it, from elsewhere: the file beside it is edited.
(cd "$work" && "${run[@]}" >/dev/null) || fail "the unpacked program failed"
cmp -s "$folder/wincmd.ini" "$fixtures/wincmd.expected.ini" || fail "the run did not leave the expected file"
echo "package: $(basename "$package") unpacks as the read-me says, version $version, runs"
