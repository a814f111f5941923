#!/usr/bin/env bash
# Builds the C host example against an installed release, as a host developer
# would, and runs it under Wine with the installed module registered.
#
#   installed_package_test.sh [--cmake FILE] --build DIR --example DIR --generator NAME
#       --toolchain FILE --bindir bin/x86|bin/x64
#       --other-toolchain FILE --other-bindir bin/x64|bin/x86
#       -- DRIVER COMMAND...
#
# 1. cmake --install DIR into a temporary prefix (this build's architecture only);
# 2. the example (its own project, find_package(Tarvelin)) is configured with
#    --toolchain and CMAKE_PREFIX_PATH=<prefix>; the package must name
#    <prefix>/<bindir>/tarvelin.ax as the module; the example is built;
# 3. the same example configured with --other-toolchain must be refused, the
#    package naming the missing <prefix>/<other-bindir>/tarvelin.ax;
# 4. DRIVER COMMAND (the Wine tests' driver with its options, --register) runs
#    with the module the package named and the example's c_host.exe
#    appended; its exit code is the test's.
set -u

cmake=cmake build= example= generator= toolchain= bindir= other_toolchain= other_bindir=
while [ $# -gt 0 ]; do
    case "$1" in
    --cmake) cmake=$2; shift 2 ;;
    --build) build=$2; shift 2 ;;
    --example) example=$2; shift 2 ;;
    --generator) generator=$2; shift 2 ;;
    --toolchain) toolchain=$2; shift 2 ;;
    --bindir) bindir=$2; shift 2 ;;
    --other-toolchain) other_toolchain=$2; shift 2 ;;
    --other-bindir) other_bindir=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "installed_package_test.sh: unknown argument $1" >&2; exit 2 ;;
    esac
done
if [ -z "$build" ] || [ -z "$example" ] || [ -z "$generator" ] || [ -z "$toolchain" ] || [ -z "$bindir" ] ||
    [ -z "$other_toolchain" ] || [ -z "$other_bindir" ] || [ $# -eq 0 ]; then
    echo "usage: installed_package_test.sh [--cmake FILE] --build DIR --example DIR --generator NAME --toolchain FILE" \
        "--bindir DIR --other-toolchain FILE --other-bindir DIR -- DRIVER COMMAND..." >&2
    exit 2
fi

work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

# step NAME LOG COMMAND...: runs COMMAND with its output in LOG; prints LOG when it fails.
step() {
    local name=$1 log=$2
    shift 2
    if ! "$@" >"$log" 2>&1; then
        echo "FAIL: $name"
        cat "$log"
        exit 1
    fi
    echo "ok: $name"
}

# configure DIR TOOLCHAIN: the example as a project of its own against the prefix only.
configure() {
    "$cmake" -S "$example" -B "$1" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$2" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
}

step "install $build into $prefix" "$work/install.log" "$cmake" --install "$build" --prefix "$prefix"
find "$prefix" -type f | sed "s|^$prefix/|     |" | sort

step "configure the example against the prefix" "$work/configure.log" configure "$work/c_host" "$toolchain"
expected=$prefix/$bindir/tarvelin.ax
module=$(sed -n 's/^-- Tarvelin module for this architecture: //p' "$work/configure.log")
if [ "$module" != "$expected" ]; then
    echo "FAIL: the package names the module '$module', expected '$expected'"
    cat "$work/configure.log"
    exit 1
fi
echo "ok: the package names $module"
step "build the example" "$work/build.log" "$cmake" --build "$work/c_host"

# The prefix holds no module of the other architecture: its consumer is refused, with the path.
missing=$prefix/$other_bindir/tarvelin.ax
if configure "$work/other" "$other_toolchain" >"$work/other.log" 2>&1; then
    echo "FAIL: a consumer of the other architecture was configured against a prefix without $missing"
    cat "$work/other.log"
    exit 1
fi
# CMake wraps long messages: compare with the line breaks removed.
if ! tr -d '\n' <"$work/other.log" | tr -s ' ' | grep -qF "$missing does not exist"; then
    echo "FAIL: the other architecture's consumer failed without naming $missing:"
    cat "$work/other.log"
    exit 1
fi
echo "ok: the other architecture's consumer is refused: $missing does not exist"

"$@" "$module" "$work/c_host/c_host.exe"
