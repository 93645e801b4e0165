#!/usr/bin/env bash
# check-packages.sh BUILD_DIR VERSION
# Builds the Debian packages from a finished build, runs lintian and the desktop, AppStream and
# systemd validators over them, unpacks them into a scratch root and runs programs from there.
set -euo pipefail
build=$(cd "$1" && pwd)
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
app_id=io.github.hollowmere.Hollowmere
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

echo "== cpack"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || {
    cat "$work/cpack.log" >&2
    exit 1
}
client=$(ls "$work"/out/hollowmere_*.deb)
service=$(ls "$work"/out/hollowmere-service_*.deb)

for deb in "$client" "$service"; do
    name=$(basename "$deb")
    [[ $(dpkg-deb -f "$deb" Version) == "$version" ]] || fail "$name: version $(dpkg-deb -f "$deb" Version), not $version"
    # dpkg-shlibdeps must have found the shared libraries the programs link.
    depends=$(dpkg-deb -f "$deb" Depends)
    for library in libc6 libstdc++6 libqt6core6; do
        [[ $depends == *"$library"* ]] || fail "$name: Depends lacks $library: $depends"
    done
    echo "== lintian $name"
    lintian --fail-on error --tag-display-limit 0 "$deb" || fail "$name: lintian reports errors"
done
[[ $(dpkg-deb -f "$client" Depends) == *libqt6widgets6* ]] || fail "the client package does not depend on Qt Widgets"
[[ $(dpkg-deb -f "$service" Depends) == *libavcodec* ]] || fail "the service package does not depend on FFmpeg"

root="$work/root"
dpkg -x "$client" "$root"
dpkg -x "$service" "$root"

echo "== files in place"
expected=(
    usr/bin/hollowmere usr/bin/hollowmere-descriptor usr/bin/hollowmere-service usr/bin/hollowmere-index
    "usr/share/applications/$app_id.desktop" "usr/share/metainfo/$app_id.metainfo.xml"
    "usr/share/icons/hicolor/scalable/apps/$app_id.svg"
    usr/share/man/man1/hollowmere.1.gz usr/share/man/man1/hollowmere-descriptor.1.gz
    usr/share/man/man1/hollowmere-service.1.gz usr/share/man/man1/hollowmere-index.1.gz
    usr/share/doc/hollowmere/copyright usr/share/doc/hollowmere-service/copyright
    lib/systemd/system/hollowmere-service.service lib/systemd/system/hollowmere-index.service
    lib/systemd/system/hollowmere-index.timer etc/hollowmere/service.conf
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for file in "${expected[@]}"; do
    [[ -s "$root/$file" ]] || fail "missing from the packages: /$file"
done
for size in 16 48 256; do
    icon="$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png"
    [[ $(file -b "$icon") == *"$size x $size"* ]] || fail "icon ${size}x${size} is $(file -b "$icon")"
done
ls "$root"/usr/share/doc/hollowmere-service/examples/*.nfo >/dev/null || fail "no example .nfo files"
# Nothing from the service belongs in the client package and the other way round.
dpkg-deb -c "$client" | grep -q -E 'hollowmere-(service|index)$' && fail "the client package holds service programs"
dpkg-deb -c "$service" | grep -q -E '/bin/hollowmere(-descriptor)?$' && fail "the service package holds client programs"

dpkg-deb --ctrl-tarfile "$service" | tar -xO ./conffiles | grep -q -x /etc/hollowmere/service.conf ||
    fail "/etc/hollowmere/service.conf is not a conffile"

echo "== desktop-file-validate, appstreamcli validate"
desktop-file-validate "$root/usr/share/applications/$app_id.desktop" || fail "desktop entry"
grep -q '^Exec=hollowmere %f$' "$root/usr/share/applications/$app_id.desktop" || fail "the desktop entry does not pass the file"
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" || fail "metainfo"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the metainfo's release is not $version"

echo "== systemd-analyze verify"
units=("$root"/lib/systemd/system/hollowmere-*)
# Verified inside the scratch root, so the programs the units name are the unpacked ones; the
# host's own units (the targets ours are ordered against) are copied in beside them.
cp -r -n /lib/systemd/system/. "$root/lib/systemd/system/"
verify_log="$work/verify.log"
if systemd-analyze verify --root="$root" --man=no "${units[@]}" >"$verify_log" 2>&1 && [[ ! -s "$verify_log" ]]; then
    echo "clean"
else
    cat "$verify_log" >&2
    fail "systemd-analyze verify"
fi

echo "== programs from the unpacked packages"
export LC_ALL=C.UTF-8 QT_QPA_PLATFORM=offscreen
"$root/usr/bin/hollowmere-descriptor" --help | grep -q 'Usage:' || fail "hollowmere-descriptor --help"
# A real picture: the package's own icon gives a descriptor of 90 values.
values=$("$root/usr/bin/hollowmere-descriptor" "$root/usr/share/icons/hicolor/256x256/apps/$app_id.png" | tr -cd ',' | wc -c)
[[ $values -eq 90 ]] || fail "hollowmere-descriptor printed $values values for the icon, not 90"
"$root/usr/bin/hollowmere-service" --help | grep -q -- '--db' || fail "hollowmere-service --help"
"$root/usr/bin/hollowmere-index" --help | grep -q -- '--db' || fail "hollowmere-index --help"
# The shipped settings file is one the indexer accepts; its folder does not exist here, which
# is reported and skipped (status 1).
index_status=0
"$root/usr/bin/hollowmere-index" --config "$root/etc/hollowmere/service.conf" --db "$work/library.db" \
    2>"$work/index.log" || index_status=$?
if [[ $index_status -ne 1 ]] || ! grep -q '/srv/hollowmere' "$work/index.log"; then
    cat "$work/index.log" >&2
    fail "the indexer with the shipped settings file: status $index_status"
fi
# The service reads the same file ([service] and the top) before it looks at --help; the
# library's folder exists only on a machine with the package installed, so it moves here.
sed "s|^db = .*|db = \"$work/library.db\"|" "$root/etc/hollowmere/service.conf" >"$work/service.conf"
"$root/usr/bin/hollowmere-service" --config "$work/service.conf" --help >/dev/null \
    || fail "hollowmere-service does not accept the shipped settings file"
"$root/usr/bin/hollowmere-find" --version | grep -q -F "$version" || fail "hollowmere-find --version"

if ((failures)); then
    echo "$failures packaging checks failed" >&2
    exit 1
fi
echo "packages $(basename "$client") and $(basename "$service") pass"
