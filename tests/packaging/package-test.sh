#!/usr/bin/env bash
# The Debian packages, built from this build tree by CPack, as a Debian user
# meets them. One step per CTest test:
#   debs     build them into WORK/debs; check their file lists and control
#            fields, and that the headless ones need no Qt (the other steps
#            need it first)
#   install  unpack them into a throwaway root, run the installed server (in
#            a network namespace of its own, for its fixed ports) and a C
#            program built against the installed development package
#   unit     systemd-analyze verify on the installed unit, and its security
#            rating; the system user made from the installed sysusers.d file
#   scripts  the server's postinst where systemd does not run, with the
#            commands it calls stood in for
#   lintian  lintian on the packages: no error and no warning
# Exit status 77 (skipped) with the reason where this host cannot run a step.
# Usage: package-test.sh STEP BUILD_DIR SOURCE_DIR WORK_DIR VERSION C_COMPILER
set -euo pipefail

step=$1 build=$2 source=$3 work=$4 version=$5 cc=$6
debs=$work/debs
# Each step unpacks into a root of its own, so that steps run side by side.
root=$work/root-$step
arch=$(dpkg --print-architecture)
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
libdir=usr/lib/$multiarch

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }

packages="zelnor-server zelnor-server-window libkavzelnor1 libkavzelnor-dev zelnor-tools zelnor-packettest"

deb_of() { echo "$debs/$1_${version}_$arch.deb"; }

# Every file and link of a package, without its folders, sorted.
contents() { dpkg-deb -c "$(deb_of "$1")" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort; }

expect_contents() {
  local package=$1; shift
  local expected; expected=$(printf '%s\n' "$@" | sort)
  local actual; actual=$(contents "$package")
  [ "$actual" = "$expected" ] || fail "$package holds:"$'\n'"$actual"$'\n'"instead of:"$'\n'"$expected"
}

field() { dpkg-deb -f "$(deb_of "$1")" "$2"; }

expect_field() {
  local actual; actual=$(field "$1" "$2")
  [ "$actual" = "$3" ] || fail "$1 $2 is '$actual', not '$3'"
}

# Depends lists each of the given packages, with any version.
expect_depends_on() {
  local package=$1; shift
  local depends; depends=", $(field "$package" Depends),"
  for wanted in "$@"; do
    [[ $depends == *", $wanted "* || $depends == *", $wanted,"* ]] || fail "$package does not depend on $wanted: $depends"
  done
}

expect_no_depends_on() {
  local package=$1 unwanted=$2
  [[ ", $(field "$package" Depends)" != *", $unwanted"* ]] || fail "$package depends on $unwanted"
}

# The files of the control archive besides control and md5sums.
control_files() {
  dpkg-deb --ctrl-tarfile "$(deb_of "$1")" | tar -t | sed 's|^\./||' | { grep -v -x -e '' -e control -e md5sums || true; } |
    sort | xargs
}

expect_control_files() {
  local actual; actual=$(control_files "$1")
  [ "$actual" = "$2" ] || fail "$1 control files are '$actual', not '$2'"
}

step_debs() {
  rm -rf "$work"
  mkdir -p "$debs"
  cpack -G DEB --config "$build/CPackConfig.cmake" -B "$debs" > "$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  ! grep -i -e warning -e error "$work/cpack.log" || fail "cpack warns"

  local docs="copyright changelog.gz"
  expect_contents zelnor-server \
    usr/bin/ZelnorServer \
    "$libdir/zelnor-server/libKavUSB.so" \
    usr/lib/systemd/system/zelnor-server.service \
    usr/lib/sysusers.d/zelnor-server.conf \
    etc/default/zelnor-server \
    usr/share/man/man1/ZelnorServer.1.gz \
    usr/share/doc/zelnor-server/examples/zelnor-rules.yml \
    $(for doc in $docs; do echo "usr/share/doc/zelnor-server/$doc"; done)
  expect_contents libkavzelnor1 \
    "$libdir/libKavZelnor.so.$version" \
    "$libdir/libKavZelnor.so.1" \
    "$libdir/libKavZelnorExt.so.$version" \
    "$libdir/libKavZelnorExt.so.1" \
    $(for doc in $docs; do echo "usr/share/doc/libkavzelnor1/$doc"; done)
  expect_contents libkavzelnor-dev \
    usr/include/KavZelnor.h \
    "$libdir/libKavZelnor.so" \
    "$libdir/pkgconfig/kavzelnor.pc" \
    "$libdir/cmake/KavZelnor/KavZelnorConfig.cmake" \
    "$libdir/cmake/KavZelnor/KavZelnorConfigVersion.cmake" \
    "$libdir/cmake/KavZelnor/KavZelnorTargets.cmake" \
    "$libdir/cmake/KavZelnor/KavZelnorTargets-relwithdebinfo.cmake" \
    usr/include/KavZelnorExt.h \
    "$libdir/libKavZelnorExt.so" \
    "$libdir/pkgconfig/kavzelnorext.pc" \
    "$libdir/cmake/KavZelnorExt/KavZelnorExtConfig.cmake" \
    "$libdir/cmake/KavZelnorExt/KavZelnorExtConfigVersion.cmake" \
    "$libdir/cmake/KavZelnorExt/KavZelnorExtTargets.cmake" \
    "$libdir/cmake/KavZelnorExt/KavZelnorExtTargets-relwithdebinfo.cmake" \
    usr/lib/cli/zelnor/Zelnor.dll \
    usr/lib/cli/zelnor/Zelnor.dll.config \
    $(for doc in $docs; do echo "usr/share/doc/libkavzelnor-dev/$doc"; done)
  expect_contents zelnor-server-window \
    usr/bin/ZelnorServerWindow \
    usr/share/man/man1/ZelnorServerWindow.1.gz \
    $(for doc in $docs; do echo "usr/share/doc/zelnor-server-window/$doc"; done)
  expect_contents zelnor-tools \
    usr/bin/zelnor \
    usr/share/man/man1/zelnor.1.gz \
    "$libdir/wireshark/plugins/zelnor.lua" \
    $(for doc in $docs; do echo "usr/share/doc/zelnor-tools/$doc"; done)
  expect_contents zelnor-packettest \
    usr/bin/ZelnorPacketTest \
    usr/share/man/man1/ZelnorPacketTest.1.gz \
    $(for doc in $docs; do echo "usr/share/doc/zelnor-packettest/$doc"; done)

  # The dissector where this machine's Wireshark looks for global Lua plugins.
  if command -v tshark >/dev/null; then
    local lua_plugins; lua_plugins=$(tshark -G folders 2>/dev/null | awk -F'\t' '/^Global Lua Plugins:/ { print $2 }')
    [ "$lua_plugins" = "/$libdir/wireshark/plugins" ] ||
      fail "the dissector is not where Wireshark looks for global Lua plugins ($lua_plugins)"
  fi

  for package in $packages; do
    expect_field $package Version "$version"
    expect_field $package Architecture "$arch"
    expect_field $package Source zelnor
  done
  # What dpkg-shlibdeps found the programs to need, and the packages of
  # this build that each needs at its own version.
  expect_depends_on zelnor-server libc6 libstdc++6 libsystemd0 libpcap0.8 libavahi-client3 \
    "systemd | systemd-standalone-sysusers | systemd-sysusers"
  # Announced on the network where Avahi runs, and running on without it.
  expect_field zelnor-server Recommends avahi-daemon
  expect_no_depends_on zelnor-server libkavzelnor1
  expect_depends_on zelnor-server-window "zelnor-server (= $version)" libqt6widgets6
  expect_depends_on libkavzelnor1 libc6 libstdc++6
  expect_depends_on libkavzelnor-dev "libkavzelnor1 (= $version)"
  expect_depends_on zelnor-tools "libkavzelnor1 (= $version)" libpcap0.8
  expect_depends_on zelnor-packettest "libkavzelnor1 (= $version)" libqt6widgets6
  # A headless machine installs the server and the command line without a
  # window toolkit: no Qt among their dependencies, nor their libraries'.
  for package in zelnor-server libkavzelnor1 zelnor-tools; do
    expect_no_depends_on $package libqt
    expect_no_depends_on $package libx11
    expect_no_depends_on $package libgl
  done
  # Scripts only where something is to be done: the server's user and
  # service, the library's ldconfig run.
  expect_control_files zelnor-server "conffiles postinst postrm prerm"
  expect_control_files libkavzelnor1 "postinst postrm shlibs triggers"
  expect_control_files libkavzelnor-dev ""
  expect_control_files zelnor-server-window ""
  expect_control_files zelnor-tools ""
  expect_control_files zelnor-packettest ""
  local shlibs; shlibs=$(dpkg-deb --ctrl-tarfile "$(deb_of libkavzelnor1)" | tar -xO ./shlibs)
  local expected; expected=$(printf '%s\n%s' "libKavZelnor 1 libkavzelnor1 (>= $version)" \
    "libKavZelnorExt 1 libkavzelnor1 (>= $version)")
  [ "$shlibs" = "$expected" ] || fail "shlibs: $shlibs"
  local conffiles; conffiles=$(dpkg-deb --ctrl-tarfile "$(deb_of zelnor-server)" | tar -xO ./conffiles)
  [ "$conffiles" = /etc/default/zelnor-server ] || fail "conffiles: $conffiles"
  # A release changes the version and the changelog together.
  local logged; logged=$(dpkg-parsechangelog -l "$source/packaging/changelog" -S Version)
  [ "$logged" = "$version" ] || fail "the changelog's latest version is $logged, the project's $version"
}

unpack() {
  rm -rf "$root"
  mkdir -p "$root"
  for package in $packages; do
    dpkg-deb -x "$(deb_of $package)" "$root"
  done
}

step_install() {
  [ "${ZELNOR_NETNS:-}" = 1 ] || skip "no network namespace can be made here for the server's fixed ports"
  unpack
  local server=$root/usr/bin/ZelnorServer
  [ "$("$server" --version)" = "ZelnorServer $version" ] || fail "the installed server's version"
  [ "$("$root/usr/bin/ZelnorServerWindow" --version)" = "ZelnorServerWindow $version" ] ||
    fail "the installed window program's version"

  # The development package alone tells the compiler where the header and
  # the library are; the run finds the library in the root.
  export PKG_CONFIG_PATH=$root/$libdir/pkgconfig PKG_CONFIG_LIBDIR=$root/$libdir/pkgconfig
  local flags; flags=$(pkg-config --cflags --libs kavzelnor)
  [[ $flags == *"-I$root/"* && $flags == *"-L$root/"* ]] || fail "pkg-config gives $flags"
  # shellcheck disable=SC2086
  "$cc" -std=c99 -Wall -Wextra -Werror -pedantic "$source/tests/packaging/probe.c" $flags -o "$work/probe" ||
    fail "the probe does not build against the installed development package"

  "$server" --headless --listen 127.0.0.1 2> "$work/server.log" &
  local pid=$!
  trap 'kill $pid 2>/dev/null || true' EXIT
  for _ in $(seq 300); do
    grep -q "listening on 127.0.0.1" "$work/server.log" && break
    sleep 0.1
  done
  grep -q "listening on 127.0.0.1" "$work/server.log" || { cat "$work/server.log"; fail "the installed server does not listen"; }
  LD_LIBRARY_PATH=$root/$libdir "$work/probe" || fail "the probe built against the installed packages"
  kill -TERM $pid
  wait $pid || fail "the installed server ended with status $?"
  trap - EXIT
  grep -q "ZelnorServer: stopped" "$work/server.log" || fail "the installed server did not stop in order"
}

step_unit() {
  command -v systemd-analyze > /dev/null || skip "systemd-analyze is not installed"
  unpack
  # The units the service names (targets) come from this system; the
  # manual page is in the root, where man does not look.
  local units=$root/usr/lib/systemd/system
  cp -a -n /lib/systemd/system/. "$units/"
  local verify=(systemd-analyze verify --man=no --root="$root")
  "${verify[@]}" "$units/multi-user.target" > "$work/verify.log" 2>&1 ||
    skip "systemd-analyze verify cannot run here: $(cat "$work/verify.log")"
  "${verify[@]}" "$units/zelnor-server.service" > "$work/verify.log" 2>&1 || true
  [ ! -s "$work/verify.log" ] || { cat "$work/verify.log"; fail "systemd-analyze verify"; }
  # The sandboxing stays: systemd's own rating, 0 (none exposed) to 100;
  # what is left open is the network, the USB devices, netlink for their
  # hot-plugging and the address allow list that is the administrator's.
  systemd-analyze security --offline=yes --root="$root" --threshold=13 zelnor-server.service > "$work/security.log" ||
    { cat "$work/security.log"; fail "the service is more exposed than it was"; }

  # The service runs in its own folder, so that a relative recording is read
  # from the folder systemd makes for it.
  local service=$units/zelnor-server.service
  local state; state=$(sed -n 's/^StateDirectory=//p' "$service")
  local cwd; cwd=$(sed -n 's/^WorkingDirectory=//p' "$service")
  [ "$state" = zelnor-server ] && [ "$cwd" = "%S/$state" ] ||
    fail "the service runs in '$cwd', its state folder is '$state'"

  command -v systemd-sysusers > /dev/null || skip "systemd-sysusers is not installed"
  mkdir -p "$root/etc"
  systemd-sysusers --root="$root" > "$work/sysusers.log" 2>&1 || { cat "$work/sysusers.log"; fail "systemd-sysusers"; }
  local user; user=$(grep '^zelnor:' "$root/etc/passwd") || fail "no user zelnor in the root"
  local uid; uid=$(cut -d: -f3 <<< "$user")
  [ "$uid" -lt 1000 ] || fail "zelnor is no system user: $user"
  [ "$(cut -d: -f7 <<< "$user")" = /usr/sbin/nologin ] || fail "zelnor can log in: $user"
  grep -q '^zelnor:' "$root/etc/group" || fail "no group zelnor in the root"
}

# The server's postinst where systemd does not run (a chroot, a container):
# it makes the user, enables the service or keeps it disabled, starts
# nothing, and says so in one line. The commands it calls are stood in for
# by ones that log their arguments.
step_scripts() {
  if [ -d /run/systemd/system ] && [ "${ZELNOR_SYSTEMD_HIDDEN:-}" != 1 ]; then
    # This host runs systemd: hide it in a mount namespace of our own.
    unshare -m true 2>/dev/null || skip "systemd runs here and cannot be hidden from the postinst"
    ZELNOR_SYSTEMD_HIDDEN=1 exec unshare -m sh -c 'mount -t tmpfs none /run/systemd || exit 77; exec "$0" "$@"' \
      bash "$0" "$step" "$build" "$source" "$work" "$version" "$cc"
  fi
  [ ! -d /run/systemd/system ] || skip "systemd runs here and cannot be hidden from the postinst"
  local scripts=$work/scripts stubs=$work/scripts/bin
  rm -rf "$scripts"
  mkdir -p "$stubs"
  dpkg-deb --ctrl-tarfile "$(deb_of zelnor-server)" | tar -xO ./postinst > "$scripts/postinst"
  for command in systemd-sysusers deb-systemd-helper deb-systemd-invoke systemctl; do
    cat > "$stubs/$command" <<STUB
#!/bin/sh
echo "$command \$*" >> "$scripts/calls"
[ "\$*" != "--quiet was-enabled zelnor-server.service" ] || exit \$STUB_WAS_ENABLED
STUB
    chmod +x "$stubs/$command"
  done

  # Each case: was-enabled's answer, the postinst's arguments, the state told
  # and the call that enables or keeps the state.
  local cases=(
    "0|configure|enabled, and starts when the system boots with systemd|deb-systemd-helper enable zelnor-server.service"
    "1|configure 0.9.0|disabled|deb-systemd-helper update-state zelnor-server.service"
  )
  local entry enabled arguments state call
  for entry in "${cases[@]}"; do
    IFS='|' read -r enabled arguments state call <<< "$entry"
    rm -f "$scripts/calls"
    local said
    # shellcheck disable=SC2086
    said=$(STUB_WAS_ENABLED=$enabled PATH="$stubs:$PATH" sh -e "$scripts/postinst" $arguments 2>&1) ||
      fail "postinst $arguments: $said"
    [ "$said" = "zelnor-server: systemd is not running here, so the service was not started; it is $state" ] ||
      fail "postinst $arguments says: $said"
    grep -qx "systemd-sysusers zelnor-server.conf" "$scripts/calls" || fail "postinst $arguments makes no user"
    grep -qx "$call" "$scripts/calls" || fail "postinst $arguments does not call $call"
    ! grep -e '^deb-systemd-invoke' -e '^systemctl' "$scripts/calls" || fail "postinst $arguments starts something"
  done
}

step_lintian() {
  command -v lintian > /dev/null || skip "lintian is not installed"
  # Info hints are shown too; errors and warnings fail, but for those the
  # deployment page explains (lintian).
  lintian --info --display-level '>=info' --tag-display-limit 0 --fail-on error,warning \
    --suppress-tags-from-file "$source/packaging/lintian-accepted" "$debs"/*.deb ||
    fail "lintian reports errors or warnings"
}

"step_$step"
