#!/usr/bin/env bash
# The set-up the README and docs/python.md give:
#   install_test.sh SOURCE
# scripts/install-deps --use names what building and using filterhost and the Python package
# take and none of the suites' tools, within the full set; the README's set-up installs that
# set for the demo and the full one for scripts/run-tests; and docs/python.md's venv, made as
# written with the caller's PATH, has what its `pip install --no-build-isolation` needs.
set -euo pipefail
source=$1
status=0
fail() { echo "install_test: $*" >&2; status=1; }

use=$(bash "$source/scripts/install-deps" --use --list)
all=$(bash "$source/scripts/install-deps" --list)
for package in $use; do
    grep -qx -- "$package" <<<"$all" || fail "--use installs $package, which the full set lacks"
done
# What only the suites need: cross compilers, Wine, qemu, the sanitizers' compiler, the memory
# checker and the test frameworks.
for pattern in '^clang' '^valgrind$' '^wine' 'mingw' '^qemu' 'aarch64' 'gtest|gmock|googletest' \
    'benchmark' 'pytest'; do
    extra=$(grep -E -- "$pattern" <<<"$use" | tr '\n' ' ' || true)
    [[ -z $extra ]] || fail "--use installs $extra, which only the test suites need"
done
for package in cmake g++ libpng-dev libjpeg62-turbo-dev pybind11-dev python3-numpy python3-venv \
    python3-wheel; do
    grep -qx -- "$package" <<<"$use" || fail "--use leaves out $package"
done

# The README's first block: the demo after --use, every suite after the full set.
setup=$(awk '/^```sh$/ {inside = 1; next} /^```$/ {if (inside) exit} inside' "$source/README.md")
grep -qE '^scripts/install-deps --use && cmake --workflow --preset demo( |$)' <<<"$setup" ||
    fail "the README's set-up does not run the demo after scripts/install-deps --use: $setup"
grep -qE '^scripts/install-deps && scripts/run-tests( |$)' <<<"$setup" ||
    fail "the README's set-up does not run scripts/run-tests after scripts/install-deps: $setup"

# docs/python.md's venv line, run as written in a home of its own.
venv_line=$(awk '/^```sh$/ {inside = 1; next} /^```$/ {inside = 0} inside && / -m venv /' \
    "$source/docs/python.md" | head -n 1)
if [[ -z $venv_line ]]; then
    fail "docs/python.md has no sh block that makes a venv"
else
    home=$(mktemp -d)
    trap 'rm -rf "$home"' EXIT
    if ! (cd "$home" && HOME=$home bash -c "$venv_line") >"$home/log" 2>&1; then
        fail "docs/python.md's \`$venv_line\` failed: $(cat "$home/log")"
    else
        python=$(ls "$home"/*/bin/python)
        for module in setuptools wheel numpy pybind11 PIL dask distributed; do
            "$python" -c "import $module" 2>/dev/null ||
                fail "the venv docs/python.md makes (\`$venv_line\`, $("$python" --version))" \
                    "cannot import $module, which building or running the package needs"
        done
    fi
fi
exit $status
