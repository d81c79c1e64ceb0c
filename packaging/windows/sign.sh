#!/usr/bin/env bash
# Signs Windows programs, DLLs and installers in place with Authenticode
# (osslsigncode), when a certificate is given in the environment; without
# one it leaves them as they are, so that unsigned builds stay possible.
#   ZELNOR_SIGN_CERT           the certificate (PEM or DER), with its chain
#   ZELNOR_SIGN_KEY            its private key (PEM or DER)
#   ZELNOR_SIGN_PASSWORD_FILE  a file holding the key's password, if it has one
#   ZELNOR_SIGN_TIMESTAMP_URL  an RFC 3161 time-stamping service, so that the
#                              signatures outlive the certificate (optional)
# Usage: sign.sh FILE...
set -euo pipefail

cert=${ZELNOR_SIGN_CERT:-}
[ -n "$cert" ] || exit 0
key=${ZELNOR_SIGN_KEY:?ZELNOR_SIGN_KEY must name the private key of ZELNOR_SIGN_CERT}
command -v osslsigncode > /dev/null || { echo "sign.sh: osslsigncode is not installed" >&2; exit 1; }

options=(-certs "$cert" -key "$key" -h sha256 -n Zelnor)
[ -z "${ZELNOR_SIGN_PASSWORD_FILE:-}" ] || options+=(-readpass "$ZELNOR_SIGN_PASSWORD_FILE")
[ -z "${ZELNOR_SIGN_TIMESTAMP_URL:-}" ] || options+=(-ts "$ZELNOR_SIGN_TIMESTAMP_URL")

for file in "$@"; do
  # osslsigncode writes a new file, never over one; the signed one then takes
  # the place of the original.
  signed=$(mktemp -u "$file.XXXXXX")
  osslsigncode sign "${options[@]}" -in "$file" -out "$signed" > /dev/null ||
    { rm -f "$signed"; echo "sign.sh: signing $file failed" >&2; exit 1; }
  chmod --reference="$file" "$signed"
  mv -f "$signed" "$file"
done
