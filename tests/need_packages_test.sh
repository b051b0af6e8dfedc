#!/usr/bin/env bash
# Tests scripts/need-packages against stand-ins for dpkg-query, apt-get and
# id, so that nothing is installed and the user can be played by the test.
# Also checks that scripts/packages is a list the helper can read.
#
#   tests/need_packages_test.sh SCRIPTS_DIR
set -uo pipefail
# The helper must set this itself.
unset DEBIAN_FRONTEND

scripts=$(cd "${1:?the scripts directory}" && pwd)
bash=$(command -v bash)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

# A fresh fake system: the packages given as NAME=STATUS are known to the
# fake dpkg-query with that status; every other one is unknown.
fake_system() {
  rm -rf "${work:?}/bin" "${work:?}/state"
  mkdir -p "$work/bin" "$work/state/status"
  echo 1000 > "$work/state/uid"
  : > "$work/state/apt.log"
  local entry
  for entry in "$@"; do
    printf '%s' "${entry#*=}" > "$work/state/status/${entry%%=*}"
  done
  cat > "$work/bin/dpkg-query" <<EOF
#!$bash
[[ "\$1" == -W && "\$2" == "-f=\\\${db:Status-Status}" && \$# == 3 ]] || { echo "unexpected dpkg-query \$*" >&2; exit 64; }
if [[ -f "$work/state/status/\$3" ]]; then
  printf '%s' "\$(< "$work/state/status/\$3")"
else
  echo "dpkg-query: no packages found matching \$3" >&2
  exit 1
fi
EOF
  cat > "$work/bin/apt-get" <<EOF
#!$bash
echo "DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-} \$*" >> "$work/state/apt.log"
[[ "\$1" == install && -f "$work/state/apt-install-fails" ]] && exit 100
exit 0
EOF
  cat > "$work/bin/id" <<EOF
#!$bash
[[ "\$1" == -u ]] || exit 64
printf '%s\n' "\$(< "$work/state/uid")"
EOF
  chmod +x "$work/bin/"*
}

# Runs the helper with only the fakes on PATH; sets status, out, err.
run() {
  PATH="$work/bin" "$bash" "$scripts/need-packages" "$@" > "$work/out" 2> "$work/err"
  status=$?
  out=$(< "$work/out")
  err=$(< "$work/err")
  apt_log=$(< "$work/state/apt.log")
}

expect_status() { [[ "$status" == "$1" ]] || fail "status $status, expected $1 (stderr: $err)"; }
expect_no_apt() { [[ -z "$apt_log" ]] || fail "apt-get was run: $apt_log"; }
expect_in_err() { [[ "$err" == *"$1"* ]] || fail "stderr lacks \"$1\": $err"; }

case_name="everything installed: nothing to do, nothing said"
fake_system cmake=installed g++=installed
run cmake g++
expect_status 0
expect_no_apt
[[ -z "$out$err" ]] || fail "printed: $out$err"

case_name="a user is told the sudo command for the missing packages only, and it stops"
fake_system cmake=installed ninja-build=config-files
run cmake ninja-build g++
expect_status 1
expect_no_apt
expect_in_err "sudo apt-get update && sudo apt-get install -y ninja-build g++"
[[ "$err" != *"cmake"* ]] || fail "an installed package is named: $err"

case_name="half-installed and unpacked packages count as missing"
fake_system a=half-installed b=unpacked c=installed
run a b c
expect_status 1
expect_in_err "sudo apt-get install -y a b"

case_name="root gets the missing packages installed, non-interactively, after an update"
fake_system cmake=installed
echo 0 > "$work/state/uid"
run cmake ninja-build g++
expect_status 0
expected=$'DEBIAN_FRONTEND=noninteractive update\nDEBIAN_FRONTEND=noninteractive install -y ninja-build g++'
[[ "$apt_log" == "$expected" ]] || fail "apt-get runs: $apt_log"

case_name="root: a failed install is a failure"
fake_system
echo 0 > "$work/state/uid"
touch "$work/state/apt-install-fails"
run g++
[[ "$status" != 0 ]] || fail "status 0 after apt-get install failed"
[[ "$apt_log" == *"install -y g++" ]] || fail "apt-get install was not tried: $apt_log"

case_name="a list file: comments, blank lines, blanks around names, CR LF, no final line break"
fake_system present=installed
printf '# comment\n\n  first \r\n\t# indented comment\npresent\n   \nlast' > "$work/list"
run --list "$work/list"
expect_status 1
expect_no_apt
expect_in_err "sudo apt-get install -y first last"

case_name="a list file and names on the command line together"
fake_system
printf 'from-list\n' > "$work/list"
run before --list "$work/list" after
expect_status 1
expect_in_err "sudo apt-get install -y before from-list after"

case_name="two names on one line of the list are refused, nothing is installed"
fake_system
echo 0 > "$work/state/uid"
printf 'one\ntwo three\n' > "$work/list"
run --list "$work/list"
expect_status 2
expect_no_apt
expect_in_err "one package per line"

case_name="a list that cannot be read is a failure"
fake_system
echo 0 > "$work/state/uid"
run --list "$work/no-such-list"
[[ "$status" != 0 ]] || fail "status 0 for a missing list"
expect_no_apt

case_name="no apt-get: says so and stops, even as root"
fake_system
echo 0 > "$work/state/uid"
rm "$work/bin/apt-get"
run g++
expect_status 1
expect_in_err "missing packages: g++"
expect_in_err "no apt-get"

case_name="no dpkg-query either: every package counts as missing"
fake_system
rm "$work/bin/apt-get" "$work/bin/dpkg-query"
run cmake
expect_status 1
expect_in_err "missing packages: cmake"

case_name="scripts/packages is read whole: every entry a Debian package name"
fake_system
run --list "$scripts/packages"
expect_status 1
listed=${err#*sudo apt-get install -y }
listed=${listed%%$'\n'*}
read -ra names <<< "$listed"
((${#names[@]} >= 10)) || fail "only ${#names[@]} packages read: $listed"
for name in "${names[@]}"; do
  [[ "$name" =~ ^[a-z0-9][a-z0-9+.-]+$ ]] || fail "not a package name: \"$name\""
done

if ((failures)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "need-packages: all cases passed"
