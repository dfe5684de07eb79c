#!/bin/sh
# Installs the build into an empty DESTDIR and checks that every file is in
# its place with its mode, that the shipped pages are all there, and that
# the unit starts the installed server.
# Usage: install_tree_test.sh <build-dir> <prefix> <sysconfdir> <source-dir>
set -eu
build=$1 prefix=$2 etc=$3 source=$4
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
DESTDIR=$root cmake --install "$build" >/dev/null

failures=0
fail() {
	echo "FAIL: $*"
	failures=$((failures + 1))
}

# mode, path
while read -r mode path; do
	[ -n "$mode" ] || continue
	file=$root$path
	if [ ! -f "$file" ]; then
		fail "$path missing"
	elif [ "$(stat -c %a "$file")" != "$mode" ]; then
		fail "$path has mode $(stat -c %a "$file"), not $mode"
	fi
done <<LIST
755 $prefix/sbin/halvane-server
755 $prefix/bin/halvane-client
755 $prefix/bin/halvane-list
644 $prefix/lib/systemd/system/halvane-server.service
644 $prefix/lib/sysusers.d/halvane-server.conf
644 $prefix/lib/tmpfiles.d/halvane-server.conf
644 $etc/logrotate.d/halvane-server
644 $prefix/share/man/man8/halvane-server.8.gz
644 $prefix/share/man/man1/halvane-client.1.gz
644 $prefix/share/man/man1/halvane-list.1.gz
644 $prefix/share/doc/halvane-server/copyright
644 $prefix/share/doc/halvane-server/changelog.gz
LIST

# Every shipped page, byte for byte, readable by all.
pages=$root$prefix/share/halvane-server/httpdocs
(cd "$source/httpdocs" && find . -type f) | while read -r page; do
	if ! cmp -s "$source/httpdocs/$page" "$pages/$page"; then
		echo "FAIL: page $page missing or different"
		exit 1
	fi
	[ "$(stat -c %a "$pages/$page")" = 644 ] || { echo "FAIL: page $page mode"; exit 1; }
done || failures=$((failures + 1))

# The unit starts the server where it was installed; the man pages are
# gzip-compressed troff.
grep -q "^ExecStart=$prefix/sbin/halvane-server " "$root$prefix/lib/systemd/system/halvane-server.service" ||
	fail "the unit does not start $prefix/sbin/halvane-server"
for page in man8/halvane-server.8.gz man1/halvane-client.1.gz man1/halvane-list.1.gz; do
	gzip -dc "$root$prefix/share/man/$page" | grep -q '^\.TH' || fail "$page is no man page"
done
# Nothing else is installed.
extra=$(cd "$root" && find . -type f | grep -v '/httpdocs/' | wc -l)
[ "$extra" = 12 ] || fail "$extra files installed outside httpdocs, 12 expected: $(cd "$root" && find . -type f | grep -v /httpdocs/)"

if [ "$failures" -ne 0 ]; then
	echo "$failures failures"
	exit 1
fi
echo "install tree: every file in place with its mode"
