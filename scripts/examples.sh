#!/usr/bin/env bash
# Checks the installed package as a program that uses it finds it: installs a
# Release build (build/release unless another build folder is given) into a
# temporary prefix and moves that prefix elsewhere, then checks that
#  - the pkg-config files and the CMake package name the moved prefix and
#    nothing of the folder installed into;
#  - every installed header compiles alone against the installed tree, and
#    no installed header or library carries a test seam (qndb::testhooks);
#  - the package's CMake files name no folder of this machine;
#  - a program's own md5.h and connector.h are not shadowed by the package;
#  - the programs under examples/ build through find_package(qndb) with the
#    README's lines that build them, and the README's compile lines (its sh
#    blocks that build app.cpp or app.c) build them as written, the
#    temporary prefix standing for /opt/qndb (the C++ program then including
#    every installed header);
#  - the code the README shows under "<!-- from examples/<file> -->" is taken
#    from that file, and the README shows every file of examples/;
#  - the programs start and, with no server at the address given, say so;
#    without arguments they print their usage line and exit with status 2.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/release}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
installed=$work/installed
prefix=$work/prefix
fail() {
  echo "examples: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$installed" >/dev/null
mv "$installed" "$prefix"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig

# The moved prefix: pkg-config's folders lie in it, and no file of the
# package names the folder installed into.
! grep -rlF "$installed" "$prefix" || fail "the package names the folder it was installed into"
for v in libdir includedir; do
  d=$(pkg-config --variable=$v qndb)
  [ "$(realpath -m "$d")" = "$(realpath -m "$prefix")/${d##*/}" ] || fail "pkg-config's $v is $d, not in $prefix"
done

# Test seams.
seams=$(nm -DC --defined-only "$prefix"/lib/*.so | grep testhooks || true)
[ -z "$seams" ] || fail "the installed libraries export test seams:"$'\n'"$seams"
! grep -rl testhooks "$prefix/include" || fail "installed headers name test seams"

# Paths of this machine in the CMake package (a quoted or listed absolute path).
! grep -nE '(["; ])/[a-zA-Z]' "$prefix"/lib/cmake/qndb/*.cmake || fail "the CMake package names absolute paths"

# Each header alone, C++ (and rdbC.h as C too), against the installed tree only.
read -r -a cflags <<<"$(pkg-config --cflags qndb)"
compile_alone() {
  printf '#include "%s"\n' "$2" | "$1" -fsyntax-only "${cflags[@]}" -x "$3" - || fail "$2 does not compile alone ($3)"
}
pids=()
for h in "$prefix"/include/qndb/*.h; do
  compile_alone g++ "${h##*/}" c++ &
  pids+=($!)
done
compile_alone gcc rdbC.h c &
pids+=($!)
for p in "${pids[@]}"; do
  wait "$p"
done

# A program's own headers named like the libraries' private ones.
mkdir -p "$work/shadow/util"
echo 'inline const char* my_md5_hex() { return "mine"; }' >"$work/shadow/util/md5.h"
echo 'inline int my_connector() { return 7; }' >"$work/shadow/util/connector.h"
printf '#include "rdb.h"\n#include "rdbC.h"\n#include "md5.h"\n#include "connector.h"\nint main() { return my_md5_hex()[0] + my_connector(); }\n' \
  >"$work/shadow/app.cpp"
g++ -std=c++17 -fsyntax-only "$work/shadow/app.cpp" "${cflags[@]}" -I"$work/shadow/util" ||
  fail "the package shadows a program's md5.h or connector.h"

# The README's code shown from examples/.
python3 - <<'EOF' || fail "README.md and examples/ differ"
import os, re, sys
readme = open("README.md").read().splitlines()
cited, bad = set(), []
i = 0
while i < len(readme):
    m = re.fullmatch(r"<!-- from (examples/\S+) -->", readme[i].strip())
    i += 1
    if not m:
        continue
    path = m.group(1)
    cited.add(path)
    while not readme[i].startswith("```"):
        i += 1
    i += 1
    src = [l.strip() for l in open(path).read().splitlines()]
    at = 0
    while not readme[i].startswith("```"):
        line = readme[i].strip()
        i += 1
        if line in ("", "...", "/* ... */", "// ..."):
            continue
        if line in src[at:]:
            at = src.index(line, at) + 1
        else:
            bad.append(f"{path}: README line not in the file (in this order): {line}")
for f in sorted(os.listdir("examples")):
    if "examples/" + f not in cited:
        bad.append(f"examples/{f} is not shown in README.md")
print("\n".join(bad), file=sys.stderr)
sys.exit(1 if bad else 0)
EOF

# Started with no server at the address (nothing listens on port 1): each
# program must start, find its libraries and say that no server answered.
run_offline() {
  local out status=0
  out=$("$1" 127.0.0.1 1 2>&1) || status=$?
  [ "$status" = 1 ] && grep -q "$2" <<<"$out" || fail "$1 (status $status): $out"
}
# Without arguments: the usage line on standard error and status 2.
run_bare() {
  local status=0
  "$1" >"$work/bare.out" 2>"$work/bare.err" || status=$?
  [ "$status" = 2 ] && [ ! -s "$work/bare.out" ] && grep -q "^usage: .* host" "$work/bare.err" ||
    fail "$1 without arguments (status $status): $(cat "$work/bare.out" "$work/bare.err")"
}
check_programs() {
  run_offline "$1/first_program" "no answer from 127.0.0.1:1"
  run_offline "$1/c_client" "not every step succeeded"
  run_bare "$1/first_program"
  run_bare "$1/c_client"
}

# Through find_package(qndb), with the README's lines that build examples/
# (build/examples standing for a folder of this run).
python3 - "$work/examples.sh" <<'EOF'
import re, sys
text = open("README.md").read()
blocks = [b for b in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M) if "cmake -S examples" in b]
if len(blocks) != 1:
    sys.exit("README.md shows %d blocks that build examples/, not one" % len(blocks))
open(sys.argv[1], "w").write(blocks[0])
EOF
sed -i -e "s#/opt/qndb#$prefix#g" -e "s#build/examples#$work/cmake#g" "$work/examples.sh"
bash -euo pipefail "$work/examples.sh" >/dev/null || fail "README lines failed:"$'\n'"$(cat "$work/examples.sh")"
check_programs "$work/cmake"

# The README's compile lines, as written.
python3 - "$work/readme" <<'EOF'
import os, re, sys
text = open("README.md").read()
n = 0
for block in re.findall(r"^```sh\n(.*?)^```", text, re.S | re.M):
    if re.search(r"\bapp\.c(pp)?\b", block):
        n += 1
        d = os.path.join(sys.argv[1], str(n))
        os.makedirs(d)
        open(os.path.join(d, "build.sh"), "w").write(block)
if n == 0:
    sys.exit("README.md shows no line that builds app.cpp or app.c")
EOF
for d in "$work"/readme/*; do
  sed -i "s#/opt/qndb#$prefix#g" "$d/build.sh"
  # The C++ program also includes every installed header: the lines must do
  # for any of them (Qt's need -fPIC, iqndb.h needs Ice's).
  for h in "$prefix"/include/qndb/*.h; do
    printf '#include "%s"\n' "${h##*/}"
  done >"$d/app.cpp"
  cat examples/first_program.cpp >>"$d/app.cpp"
  cp examples/c_client.c "$d/app.c"
  (cd "$d" && bash -euo pipefail build.sh) || fail "README line failed:"$'\n'"$(cat "$d/build.sh")"
  if grep -q 'app\.cpp' "$d/build.sh"; then
    run_offline "$d/app" "no answer from 127.0.0.1:1"
  else
    run_offline "$d/app" "not every step succeeded"
  fi
done
echo "examples: package, README lines and examples checked ($(ls "$work/readme" | wc -l) README lines)"
