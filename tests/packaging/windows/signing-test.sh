#!/usr/bin/env bash
# The installer signed with a throwaway self-signed certificate made here:
# make-msi.sh, given ZELNOR_SIGN_CERT and ZELNOR_SIGN_KEY, signs the
# programs and DLLs it packs and the installer itself, CPack the zip's
# programs and DLLs, and osslsigncode verifies each against that
# certificate; the build's own installer, made without them, carries no
# signature. Nothing runs, so it runs on any host.
# Usage: signing-test.sh <build folder> <win32|win64> <version> <installer.msi>
set -euo pipefail
build=$1
width=$2
version=$3
unsigned_msi=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in openssl osslsigncode msiextract; do
  command -v $tool > /dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=Zelnor test signer" \
  -addext extendedKeyUsage=codeSigning -keyout "$work/key.pem" -out "$work/cert.pem" 2> "$work/openssl.log" ||
  { cat "$work/openssl.log"; fail "openssl could not make the certificate"; }
# A copy of the stage, which signing changes in place.
cp -a "$build/msi-stage" "$work/stage"
ZELNOR_SIGN_CERT=$work/cert.pem ZELNOR_SIGN_KEY=$work/key.pem \
  bash "$(dirname "$0")/../../../packaging/windows/make-msi.sh" "$width" "$version" "$work/stage" "$work/signed.msi"

# ZelnorServer.exe, ZelnorPacketTest.exe, KavUSB.dll, KavZelnor.dll,
# KavZelnorExt.dll and the .NET binding's Zelnor.dll.
programs_and_dlls=6
verify() { osslsigncode verify -CAfile "$work/cert.pem" -in "$1" > "$work/verify.log" 2>&1; }
verify "$work/signed.msi" || { cat "$work/verify.log"; fail "the installer's signature does not verify"; }
mkdir "$work/files"
(cd "$work/files" && msiextract "$work/signed.msi" > /dev/null)
signed=0
while IFS= read -r -d '' file; do
  verify "$file" || { cat "$work/verify.log"; fail "the packed $(basename "$file") is not signed"; }
  signed=$((signed + 1))
done < <(find "$work/files" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$signed" -eq $programs_and_dlls ] || fail "$signed programs and DLLs packed, not $programs_and_dlls"
# The zip's programs and DLLs, signed as CPack stages them.
(cd "$build" && ZELNOR_SIGN_CERT=$work/cert.pem ZELNOR_SIGN_KEY=$work/key.pem cpack -G ZIP -B "$work/zip") \
  > "$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack failed"; }
mkdir "$work/zip/unpacked"
(cd "$work/zip/unpacked" && cmake -E tar xf "$work/zip/Zelnor-$version-$width.zip")
zipped=0
while IFS= read -r -d '' file; do
  verify "$file" || { cat "$work/verify.log"; fail "the zip's $(basename "$file") is not signed"; }
  zipped=$((zipped + 1))
done < <(find "$work/zip/unpacked" \( -iname '*.exe' -o -iname '*.dll' \) -print0)
[ "$zipped" -eq $programs_and_dlls ] || fail "$zipped programs and DLLs in the zip, not $programs_and_dlls"
! verify "$unsigned_msi" || fail "the installer built without a certificate is signed"
echo "signing-test.sh: $(basename "$unsigned_msi") unsigned; signed with a throwaway certificate: the installer," \
  "the $signed programs and DLLs it packs and the zip's $zipped verify"
