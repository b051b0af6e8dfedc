#!/usr/bin/env bash
# The Windows package as a user meets it: "Extract all" into the folder that
# holds wincmd.ini puts vantorel.exe beside it and overwrites nothing; the
# read-me and licence open in Notepad (CR LF); the program carries its
# version resource and manifest, and runs there under wine.
#
#   package_test.sh MINGW_BUILD_DIR FIXTURES_DIR
set -euo pipefail
build=$(realpath "$1")
fixtures=$(realpath "$2")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
zips=("$work"/out/vantorel-*-windows-x64.zip)
[ -f "${zips[0]}" ] || fail "no zip was made"
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || fail "no version in CPackConfig.cmake"

# A settings folder with the user's files, and a file of ours already there.
folder="$work/FM"
mkdir -p "$folder"
cp "$fixtures/wincmd.ini" "$fixtures/sections.ini" "$folder/"
(cd "$folder" && cmake -E tar xf "${zips[0]}")
cmp -s "$folder/wincmd.ini" "$fixtures/wincmd.ini" || fail "unpacking changed wincmd.ini"
cmp -s "$folder/sections.ini" "$fixtures/sections.ini" || fail "unpacking changed sections.ini"
listing=$(cd "$folder" && find . -mindepth 1 | sort | tr '\n' ' ')
expected="./examples ./examples/sections.ini ./examples/wincmd.ini ./sections.ini ./vantorel-license.txt ./vantorel-readme.txt ./vantorel.exe ./wincmd.ini "
[ "$listing" = "$expected" ] || fail "unpacked: $listing; expected: $expected"

for text in vantorel-readme.txt vantorel-license.txt; do
    [ -s "$folder/$text" ] || fail "$text is empty"
    # Every line ends in CR LF.
    [ "$(grep -c $'\r$' "$folder/$text")" = "$(wc -l <"$folder/$text")" ] || fail "$text has a line without CR LF"
done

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

# Run where it was unpacked: the file beside it is edited.
(cd "$work" && wine "$exe" >/dev/null) || fail "the unpacked program failed"
cmp -s "$folder/wincmd.ini" "$fixtures/wincmd.expected.ini" || fail "the run did not leave the expected file"
echo "package: $(basename "${zips[0]}") unpacks beside wincmd.ini, version $version, runs"
