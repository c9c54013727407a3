#!/usr/bin/env bash
# The installers: cpack makes the .deb and the RPM from the build's install rules. The RPM has
# release 1 and epoch 0, is not relocatable, and holds exactly the files of the .deb, byte for
# byte, at the same paths. Usage: installers_test.sh <CPackConfig.cmake>
set -uo pipefail
config=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/velmo-installers-test.XXXXXXXX")
trap 'rm -rf -- "$work"' EXIT
failures=0

check() {
  local name=$1 got=$2 want=$3
  if [[ "$got" == "$want" ]]; then
    echo "ok   $name"
  else
    echo "FAIL $name: got '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

for tool in cpack rpmbuild rpm dpkg-deb sha256sum; do
  if ! command -v "$tool" >/dev/null; then
    echo "FAIL $tool is not installed"
    exit 1
  fi
done

if ! (cd "$work" && cpack --config "$config" -G "DEB;RPM" -B "$work/out" >"$work/cpack.log" 2>&1); then
  echo "FAIL cpack"
  cat "$work/cpack.log"
  exit 1
fi
shopt -s nullglob
rpms=("$work"/out/*.rpm)
debs=("$work"/out/*.deb)
check "one RPM" "${#rpms[@]}" 1
check "one .deb" "${#debs[@]}" 1
if [[ ${#rpms[@]} -ne 1 || ${#debs[@]} -ne 1 ]]; then
  ls -l "$work/out"
  exit 1
fi
rpm_file=${rpms[0]}
deb_file=${debs[0]}

check "RPM name, version, release and epoch" \
  "$(rpm -qp --qf '%{NAME} %{VERSION} %{RELEASE} %{EPOCH}' "$rpm_file")" "velmo-trovella 1.1.0 1 0"
check "RPM is not relocatable" "$(rpm -qp --qf '%{PREFIXES}' "$rpm_file")" "(none)"
check ".deb name and version" "$(dpkg-deb -f "$deb_file" Package Version | tr '\n' ' ')" "Package: velmo-trovella Version: 1.1.0 "

# Every file with its SHA-256, one a line, sorted by path.
rpm -qp --qf '[%{FILENAMES} %{FILEDIGESTS} %{FILEMODES:perms}\n]' "$rpm_file" | sort >"$work/rpm.files"
mkdir "$work/deb"
dpkg-deb -x "$deb_file" "$work/deb"
(cd "$work/deb" && find . -type f -printf '%P\n' | sort | while read -r path; do
  printf '/%s %s %s\n' "$path" "$(sha256sum "$path" | cut -d' ' -f1)" "$(stat -c '%A' "$path")"
done) >"$work/deb.files"
if diff -u "$work/deb.files" "$work/rpm.files" >"$work/files.diff"; then
  echo "ok   the RPM holds the files of the .deb ($(wc -l <"$work/rpm.files") files)"
else
  echo "FAIL the RPM's files differ from the .deb's (- .deb, + RPM):"
  cat "$work/files.diff"
  failures=$((failures + 1))
fi
grep -q '^/usr/bin/velmo-trovella ' "$work/rpm.files" || { echo "FAIL no program in the RPM"; failures=$((failures + 1)); }

[[ $failures -eq 0 ]]
