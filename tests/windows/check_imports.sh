#!/usr/bin/env bash
# The Windows programs stay single files: every DLL they import is one that Windows itself
# has, and the port list's descriptions come from SetupAPI. Usage: check_imports.sh OBJDUMP
# PROGRAM...
set -euo pipefail
OBJDUMP=$1
shift
# The system's own DLLs that the programs may import (compared without case).
SYSTEM="advapi32 cfgmgr32 comctl32 gdi32 kernel32 msvcrt ole32 oleaut32 setupapi shell32
        user32 windowscodecs"
status=0
for program in "$@"; do
    imports=$("$OBJDUMP" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
    for dll in $imports; do
        grep -qw -- "${dll%.dll}" <<<"$SYSTEM" ||
            { echo "$program imports $dll, which Windows does not have" >&2; status=1; }
    done
    grep -qx 'setupapi.dll' <<<"$imports" ||
        { echo "$program does not import setupapi.dll" >&2; status=1; }
    echo "$(basename "$program"): $(echo $imports)"
done
exit $status
