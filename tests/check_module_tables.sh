#!/usr/bin/env bash
# Usage: check_module_tables.sh OBJDUMP MODULE
#
# Reads the import and export tables of a PE module with `OBJDUMP -p` and fails
# when the module imports a function that reads the environment, or when its
# exports are not exactly the five entry points of an in-process COM server.
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 OBJDUMP MODULE" >&2
  exit 2
fi
objdump=$1
module=$2

# Imported names that read the process environment, as whole names.
forbidden='^(_?w?getenv(_s)?|_w?dupenv_s|GetEnvironment(Variable|Strings).*)$'

expected_exports='DllCanUnloadNow
DllGetClassObject
DllMain
DllRegisterServer
DllUnregisterServer'

dump=$("$objdump" -p "$module")

# "DLL!name" for every import by name. Under each "DLL Name:" line objdump
# prints a header, then one "<vma> <hint> <name>" line per import, up to a
# blank line; imports by ordinal carry no name and are left out.
imports=$(awk '
  /^[ \t]*DLL Name:/ { dll = $3; listing = 0; next }
  dll != "" && /^[ \t]*vma:/ { listing = 1; next }
  listing && NF == 0 { listing = 0; dll = ""; next }
  listing && NF >= 3 && $1 ~ /^[0-9a-fA-F]+$/ && $2 ~ /^[0-9]+$/ { print dll "!" $3 }
' <<<"$dump")

# Export names, from the "[Ordinal/Name Pointer] Table" up to a blank line.
exports=$(awk '
  /^\[Ordinal\/Name Pointer\] Table/ { listing = 1; next }
  listing && NF == 0 { exit }
  listing && /^[ \t]*\[ *[0-9]+\]/ { print $NF }
' <<<"$dump" | LC_ALL=C sort)

status=0

# An empty import list means the dump was not read, not that the module is clean.
if [[ -z $imports ]]; then
  echo "FAIL: no imports found in the output of $objdump -p $module" >&2
  exit 1
fi

bad=$(awk -F'!' -v re="$forbidden" '$2 ~ re' <<<"$imports")
if [[ -n $bad ]]; then
  echo "FAIL: $module imports functions that read the environment:" >&2
  sed 's/^/  /' <<<"$bad" >&2
  status=1
fi

if [[ $exports != "$expected_exports" ]]; then
  echo "FAIL: the exports of $module are not exactly the expected five" >&2
  diff <(echo "$expected_exports") <(echo "$exports") | sed 's/^/  /' >&2 || true
  status=1
fi

if [[ $status -eq 0 ]]; then
  echo "$module: $(wc -l <<<"$imports") imports, none reading the environment; exports:" $exports
fi
exit $status
