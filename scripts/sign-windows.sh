#!/usr/bin/env bash
# Signs one Windows program in place (Authenticode, SHA-256) with osslsigncode: the
# certificate and key from the PKCS#12 file TAV_SIGN_PKCS12, its password read from the
# file TAV_SIGN_PASSWORD_FILE (never on a command line), and a timestamp from the server
# TAV_SIGN_TIMESTAMP when one is named. scripts/package-windows.sh runs it on the programs
# and makensis on the uninstaller and the installer.
# Usage: scripts/sign-windows.sh FILE
set -euo pipefail
FILE=$1
: "${TAV_SIGN_PKCS12:?the certificate (.p12) to sign with}"
: "${TAV_SIGN_PASSWORD_FILE:?the file that holds its password}"

args=(sign -pkcs12 "$TAV_SIGN_PKCS12" -readpass "$TAV_SIGN_PASSWORD_FILE" -h sha256
      -n "Program urządzenia TAV-100")
[ -z "${TAV_SIGN_TIMESTAMP:-}" ] || args+=(-t "$TAV_SIGN_TIMESTAMP")
rm -f "$FILE.signed"
if ! osslsigncode "${args[@]}" -in "$FILE" -out "$FILE.signed" >/dev/null; then
    rm -f "$FILE.signed"
    echo "sign-windows: $FILE could not be signed" >&2
    exit 1
fi
mv -f "$FILE.signed" "$FILE"
echo "Signed: $FILE"
