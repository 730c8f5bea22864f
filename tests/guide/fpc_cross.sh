#!/usr/bin/env bash
# A Free Pascal cross compiler for i386-win32 and the few RTL units a
# console program needs, built from Debian's fpc-source-3.2.2 with Debian's
# own fpc (which has no Windows target). Once per build tree: a finished
# OUT_DIR is left as it is.
#   fpc_cross.sh OUT_DIR
# Gives OUT_DIR/ppcross386 and OUT_DIR/rtl/ (system, sysinitpas, objpas,
# fpintres). About 10 s.
set -euo pipefail
out=$(mkdir -p "${1:?OUT_DIR}" && cd "$1" && pwd)
[ -f "$out/done" ] && { echo "fpc-cross: $out is built"; exit 0; }
src=/usr/share/fpcsrc/3.2.2
version=$(fpc -iV 2>/dev/null) || { echo "fpc-cross: fpc is not installed (fp-compiler)" >&2; exit 1; }
[ "$version" = 3.2.2 ] || { echo "fpc-cross: fpc $version, the sources are 3.2.2" >&2; exit 1; }
[ -f "$src/compiler/pp.pas" ] || { echo "fpc-cross: no $src (fpc-source-3.2.2)" >&2; exit 1; }
msg=$(ls /usr/lib/*/fpc/3.2.2/msg/errore.msg 2>/dev/null | head -n 1)
[ -n "$msg" ] || { echo "fpc-cross: no errore.msg of fpc 3.2.2 (fp-compiler)" >&2; exit 1; }
rm -rf "$out"/{util,inc,units,rtl}; mkdir -p "$out"/{util,inc,units,rtl}
log=$out/build.log; : >"$log"
run() { "$@" >>"$log" 2>&1 || { tail -n 30 "$log"; echo "fpc-cross: failed: $*" >&2; exit 1; }; }

# The compiler's message tables are generated, not shipped in the sources.
run fpc -FE"$out/util" -FU"$out/util" "$src/compiler/utils/msg2inc.pp"
run "$out/util/msg2inc" "$msg" "$out/inc/msg" msg
c=$src/compiler
run fpc -di386 -Sg -O2 -Fi"$out/inc" -Fi"$c" -Fi"$c/i386" -Fi"$c/x86" -Fu"$c" -Fu"$c/i386" \
  -Fu"$c/x86" -Fu"$c/systems" -FU"$out/units" -FE"$out" -o"$out/ppcross386" "$c/pp.pas"

r=$src/rtl
rtl=(-Twin32 -Pi386 -O2 -Sg -FU"$out/rtl" -Fu"$out/rtl" -Fi"$r/inc" -Fi"$r/i386" -Fi"$r/win"
     -Fi"$r/win32" -Fi"$r/objpas" -Fi"$r/x86" -Fu"$r/inc" -Fu"$r/win")
run "$out/ppcross386" "${rtl[@]}" -Us "$r/win32/system.pp"
for unit in "$r/win32/sysinitpas.pp" "$r/objpas/objpas.pp" "$r/inc/fpintres.pp"; do
  run "$out/ppcross386" "${rtl[@]}" "$unit"
done
touch "$out/done"
echo "fpc-cross: built $out/ppcross386 and its win32 RTL units"
