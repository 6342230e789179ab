#!/bin/sh
# Checks the built DLL file as a player on a clean Windows meets it: a PE32 i686 image
# with exactly one export, winampVisGetHeader at ordinal 1, under the library name
# vis_hwb3.dll, importing nothing but Windows system libraries.
set -u
dll=$1
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
status=0
fail() { echo "FAIL: $*"; status=1; }

headers=$($objdump -p "$dll") || { echo "FAIL: cannot read $dll"; exit 1; }

echo "$headers" | grep -q '^Magic[[:space:]]*010b[[:space:]]*(PE32)' || fail "not a PE32 image"
$objdump -f "$dll" | grep -q 'architecture: i386' || fail "not an i386 image"

name=$(echo "$headers" | sed -n 's/^Name[[:space:]]*[0-9a-fA-F]* \(.*\)$/\1/p')
[ "$name" = "vis_hwb3.dll" ] || fail "export directory names the library '$name'"
base=$(echo "$headers" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)$/\1/p')
[ "$base" = "1" ] || fail "ordinal base is '$base'"

# One entry in the address table, at ordinal 1, and one name; the Windows test program
# checks that the name and ordinal 1 lead to the same function.
addresses=$(echo "$headers" | sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' | grep '\[')
[ "$(echo "$addresses" | wc -l)" = 1 ] || fail "export address table: $addresses"
echo "$addresses" | grep -q '\[   0\] +base\[   1\]' || fail "the export is not at ordinal 1"
names=$(echo "$headers" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' | tail -n +2 | sed -n 's/^[[:space:]]*\[.*\] \([^ ]*\)$/\1/p')
[ "$names" = "winampVisGetHeader" ] || fail "exported names: $(echo $names)"

allowed='^(kernel32|user32|gdi32|opengl32|glu32|msvcrt)\.dll$'
imports=$(echo "$headers" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p')
[ -n "$imports" ] || fail "no imports found"
for import in $imports; do
    echo "$import" | tr 'A-Z' 'a-z' | grep -Eq "$allowed" || fail "imports $import"
done

[ $status -eq 0 ] && echo "ok: $dll exports winampVisGetHeader @1 only; imports $(echo $imports)"
exit $status
