# Sourced by the tests that run ZelnorServer.exe as a Windows service: a
# Wine prefix of their own in $work (a copy of $WINEPREFIX, the build's),
# wine() writing Wine's messages to $work/wine.log, and a persistent
# wineserver, ended when the test exits.
rm -rf "$work"
mkdir -p "$work"
cp -a "$WINEPREFIX" "$work/prefix"
export WINEPREFIX=$work/prefix
# The service's events reach Wine's eventlog debug channel, on the standard
# error of the prefix's first program, which the services' process inherits.
export WINEDEBUG=-all,+eventlog
trap 'wineserver -k 2>/dev/null || true; wineserver -w 2>/dev/null || true' EXIT
wine() { "$ZELNOR_WINE_LOADER" "$@" 2>> "$work/wine.log"; }
# Wine ends its services once no program of the prefix runs; on Windows they
# run on their own. A persistent wineserver keeps them, as there.
wineserver -p
