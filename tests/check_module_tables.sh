#!/usr/bin/env bash
# Usage: check_module_tables.sh [--format FORMAT] [--stripped] OBJDUMP MODULE
#
# Reads the headers, import and export tables of a PE module with `OBJDUMP -f`
# and `OBJDUMP -p` and fails when the module imports a function that reads the
# environment, imports a DLL of the compiler's run time, or when its exports are
# not exactly the five entry points of an in-process COM server, named plainly.
# --format names the file format the module must have (pei-i386, pei-x86-64);
# --stripped requires that the module carries no symbol table.
set -euo pipefail

format=
stripped=0
while [[ $# -gt 0 ]]; do
  case $1 in
  --format) format=$2; shift 2 ;;
  --stripped) stripped=1; shift ;;
  *) break ;;
  esac
done
if [[ $# -ne 2 ]]; then
  echo "usage: $0 [--format FORMAT] [--stripped] OBJDUMP MODULE" >&2
  exit 2
fi
objdump=$1
module=$2

# Imported names that read the process environment, as whole names.
forbidden='^(_?w?getenv(_s)?|_w?dupenv_s|GetEnvironment(Variable|Strings).*)$'
# DLLs of the compiler's run time, which a host's machine need not have.
runtime_dlls='^(libgcc_s_.*|libstdc\+\+-.*|libwinpthread-.*)\.dll$'

expected_exports='DllCanUnloadNow
DllGetClassObject
DllMain
DllRegisterServer
DllUnregisterServer'

header=$("$objdump" -f "$module")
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

# objdump -f: "MODULE:     file format pei-i386".
actual_format=$(awk '/file format/ { print $NF; exit }' <<<"$header")
if [[ -n $format && $actual_format != "$format" ]]; then
  echo "FAIL: $module is $actual_format, expected $format" >&2
  status=1
fi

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

dlls=$(cut -d'!' -f1 <<<"$imports" | sort -u)
bad=$(grep -iE "$runtime_dlls" <<<"$dlls" || true)
if [[ -n $bad ]]; then
  echo "FAIL: $module imports the compiler's run time:" $bad >&2
  status=1
fi

if [[ $exports != "$expected_exports" ]]; then
  echo "FAIL: the exports of $module are not exactly the expected five" >&2
  diff <(echo "$expected_exports") <(echo "$exports") | sed 's/^/  /' >&2 || true
  status=1
fi

# objdump -t prints one line per symbol after "SYMBOL TABLE:", or "no symbols".
if [[ $stripped -eq 1 ]]; then
  symbols=$("$objdump" -t "$module" | awk '
    seen && NF > 0 && $0 != "no symbols" { n++ }
    /^SYMBOL TABLE:/ { seen = 1 }
    END { print seen ? n + 0 : "unknown" }')
  if [[ $symbols == unknown ]]; then
    echo "FAIL: no symbol table listing in the output of $objdump -t $module" >&2
    status=1
  elif [[ $symbols -ne 0 ]]; then
    echo "FAIL: $module is not stripped: $symbols symbols" >&2
    status=1
  fi
fi

if [[ $status -eq 0 ]]; then
  echo "$module ($actual_format): $(wc -l <<<"$imports") imports from" $dlls "- none reading the environment; exports:" $exports
fi
exit $status
