#!/usr/bin/env bash
# cardreader-doctor.exe under Wine on a healthy install and on installs
# broken one way each, as a clinic's PC may be, or made hostile: each must
# give exactly its own PROBLEM lines, an exit status of their number, and
# the summary as its last line; the healthy one (unsigned, as a developer's
# build is) none and 0, and so must an install whose DLLs are signed.
#   - the card DLLs wrong: missing, another version (an ordinal, a name), a
#     64-bit copy, cut short, a DLL of theirs missing or broken three levels
#     down, a folder in the way, a forwarder that loops or leads nowhere, an
#     export table out of order, an API set no Windows knows, a junk copy of
#     msvcrt.dll (one line for all that import it; with the KnownDLLs of
#     Windows, never read);
#   - start-ups that end the run they are in: a DllMain that exits with 0 or
#     3, crashes (a fault, a stack overflow, a fast fail), raises, fails,
#     or never returns; each is loaded in a child of the doctor's, so the
#     doctor names it and goes on;
#   - hostile files: import tables that loop, names running into a 16 MB
#     tail (the work budget), 65,535 sections, a million imports sharing one
#     table, sections over each other, a version resource outside the image;
#   - the host: 64-bit on 32-bit Windows, beside the 32-bit kit only or
#     beside nothing, the kit's own 64-bit set, no program at all, and .NET
#     hosts built by mcs for any CPU, "Prefer 32-bit", x86 and x64;
#   - a file another program holds open, a folder too long for Windows and
#     one whose DLLs' paths would be, folder names a host's ANSI calls
#     cannot reach, a PATH of 67 folders, code page 1252, a port that
#     another program holds, signatures intact and changed, the stand-ins
#     where a host runs for real;
#   - then the command lines it must refuse with status 255.
#   doctor_test.sh WORK_DIR
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_WIN64_BIN,
# KY_NATIVE_BIN.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_WIN64_BIN:?}" "${KY_NATIVE_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mkdir -p "${1:?WORK_DIR}" && cd "$1" && pwd)
held_com=7  # in a prefix of this test's own
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"
reader_com=$(com_port)  # this test's own COM number in its prefix
rm -rf "$work/build" "$work/installs" "$work/hold.fifo"; mkdir -p "$work/build" "$work/installs"
mkfifo "$work/hold.fifo"

# --- the broken libraries, built here --------------------------------------
b=$work/build
cat >"$b/reader.c" <<'C'
int __stdcall ReadHp(int a, int b, int c, int d, int e, int *f, int g, unsigned char *h)
{ (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g; (void)h; return 0; }
int __stdcall ReadSd(int a, int b, int c, int d, int e, int *f, int g, unsigned char *h)
{ (void)a; (void)b; (void)c; (void)d; (void)e; (void)f; (void)g; (void)h; return 0; }
int __stdcall ReadClock(int a, unsigned char *b) { (void)a; (void)b; return 0; }
C
printf 'LIBRARY Reader.dll\nEXPORTS\n  ReadHp@32 @1 NONAME\n  ReadSd@32 @2 NONAME\n  ReadClock@8 @12 NONAME\n' >"$b/reader.def"
cat >"$b/lumbra.c" <<'C'
int kyConnectDC(const char *a, const char *p) { (void)a; (void)p; return 1; }
unsigned char st1(int n, const void *b, char *r, int *o) { (void)n; (void)b; (void)r; (void)o; return 1; }
void kyDisconnectDC(void) {}
C
printf 'LIBRARY Lumbra.dll\nEXPORTS\n  kyConnectDC\n  st1\n  kyDisconnectDC\n' >"$b/lumbra.def"
printf 'int SHA(int n, const unsigned char *p, unsigned char *d) { (void)n; (void)p; (void)d; return 0; }\n' >"$b/sha.c"
mkdir -p "$b/no18" "$b/noname" "$b/x64" "$b/needs-key" "$b/hangs" "$b/bare"
i686-w64-mingw32-gcc -shared -O2 "$b/reader.c" "$b/reader.def" -Wl,--kill-at -o "$b/no18/Reader.dll"
i686-w64-mingw32-gcc -shared -O2 "$b/lumbra.c" "$b/lumbra.def" -o "$b/noname/Lumbra.dll"
# A 64-bit DLL with the right name and export, which no 32-bit program can load.
clang --target=x86_64-pc-windows-msvc -O2 -c "$b/sha.c" -o "$b/sha.obj"
lld-link /nologo /dll /noentry /nodefaultlib /machine:x64 /export:SHA "$b/sha.obj" /out:"$b/x64/SHA.dll"
# And a 64-bit program, as a host built for x64 is.
printf 'int mainCRTStartup(void) { return 0; }\n' >"$b/host64.c"
clang --target=x86_64-pc-windows-msvc -O2 -c "$b/host64.c" -o "$b/host64.obj"
lld-link /nologo /subsystem:console /entry:mainCRTStartup /nodefaultlib /machine:x64 "$b/host64.obj" /out:"$b/x64/host64.exe"
# A Reader.dll with every ordinal Tarvex.dll imports, which needs a DLL of
# its own (ReaderKey.dll) that the install lacks.
printf '__declspec(dllexport) int __stdcall KeyOf(int n) { return n; }\n' >"$b/key.c"
i686-w64-mingw32-gcc -shared -O2 "$b/key.c" -Wl,--out-implib,"$b/needs-key/libReaderKey.a" -o "$b/needs-key/ReaderKey.dll"
printf '__declspec(dllimport) int __stdcall KeyOf(int n);\nint __stdcall ReadSign(int a) { return KeyOf(a); }\n' >"$b/reader-key.c"
printf 'LIBRARY Reader.dll\nEXPORTS\n  ReadHp@32 @1 NONAME\n  ReadSd@32 @2 NONAME\n  ReadClock@8 @12 NONAME\n  ReadSign@4 @18 NONAME\n' >"$b/reader-key.def"
i686-w64-mingw32-gcc -shared -O2 "$b/reader.c" "$b/reader-key.c" "$b/reader-key.def" -Wl,--kill-at "$b/needs-key/libReaderKey.a" -o "$b/needs-key/Reader.dll"
# A SHA.dll whose DllMain never returns, and a Morbel.dll without a version
# resource.
cat >"$b/hangs.c" <<'C'
#include <windows.h>
int SHA(int n, const unsigned char *p, unsigned char *d) { (void)n; (void)p; (void)d; return 0; }
BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID r) { (void)h; (void)r; if (reason == DLL_PROCESS_ATTACH) Sleep(INFINITE); return TRUE; }
C
i686-w64-mingw32-gcc -shared -O2 "$b/hangs.c" -o "$b/hangs/SHA.dll"
printf '__declspec(dllexport) unsigned char __stdcall fnMorbel(const unsigned char *p) { (void)p; return 0; }\n' >"$b/morbel.c"
i686-w64-mingw32-gcc -shared -O2 "$b/morbel.c" -Wl,--kill-at -o "$b/bare/Morbel.dll"
# SHA.dlls whose start-up ends the process it is loaded in, each its own
# way; the doctor loads each in a child of its own and names what happened.
startup() {  # name body -> $b/<name>/SHA.dll
  mkdir -p "$b/$1"
  cat >"$b/$1/sha.c" <<C
#include <windows.h>
int SHA(int n, const unsigned char *p, unsigned char *d) { (void)n; (void)p; (void)d; return 0; }
BOOL WINAPI DllMain(HINSTANCE h, DWORD reason, LPVOID r) {
  (void)h; (void)r;
  if (reason == DLL_PROCESS_ATTACH) { $2 }
  return TRUE;
}
C
  i686-w64-mingw32-gcc -shared -O2 "$b/$1/sha.c" -o "$b/$1/SHA.dll"
}
startup exit0 'ExitProcess(0);'
startup exit3 'ExitProcess(3);'
startup crash '*(volatile int *)0 = 1;'
startup false 'return FALSE;'
startup raise 'RaiseException(0xE0001234, 0, 0, NULL);'
startup overflow 'volatile char deep[65536]; deep[0] = 1; if (DllMain(h, reason, (LPVOID)deep)) deep[1] = 2;'
# A fast fail (what a failed security check of a C runtime does): the
# process ends at once with its code, and no handler of the loader sees it.
startup fastfail '__asm__ volatile("int $0x29" :: "c"(7));'
# Lumbra.dlls whose kyConnectDC is forwarded: to itself (a loop), to a DLL
# that is not there, to one without it, and to one with it.
mkdir -p "$b/forward"
for target in Lumbra LumbraCore; do
  printf 'LIBRARY Lumbra.dll\nEXPORTS\n  kyConnectDC = %s.kyConnectDC\n  st1\n  kyDisconnectDC\n  kyVerifySAMDC = st1\n' "$target" >"$b/forward/$target.def"
  i686-w64-mingw32-gcc -shared -O2 "$b/lumbra.c" "$b/forward/$target.def" -o "$b/forward/to-$target.dll"
done
printf 'int kyConnectDC(const char *a, const char *p) { (void)a; (void)p; return 1; }\n' >"$b/forward/core.c"
printf 'LIBRARY LumbraCore.dll\nEXPORTS\n  kyConnectDC\n' >"$b/forward/core.def"
i686-w64-mingw32-gcc -shared -O2 "$b/forward/core.c" "$b/forward/core.def" -o "$b/forward/LumbraCore.dll"
printf 'int kyOther(void) { return 1; }\n' >"$b/forward/other.c"
i686-w64-mingw32-gcc -shared -O2 "$b/forward/other.c" -Wl,--export-all-symbols -o "$b/forward/LumbraCore-without.dll"
# A ReaderKey.dll that needs KeyCore.dll in turn: the culprit three levels
# below Tarvex.dll, missing or cut short.
mkdir -p "$b/deep"
printf '__declspec(dllexport) int __stdcall CoreOf(int n) { return n; }\n' >"$b/deep/core.c"
i686-w64-mingw32-gcc -shared -O2 "$b/deep/core.c" -Wl,--out-implib,"$b/deep/libKeyCore.a" -o "$b/deep/KeyCore.dll"
printf '__declspec(dllimport) int __stdcall CoreOf(int n);\n__declspec(dllexport) int __stdcall KeyOf(int n) { return CoreOf(n); }\n' >"$b/deep/key.c"
i686-w64-mingw32-gcc -shared -O2 "$b/deep/key.c" "$b/deep/libKeyCore.a" -o "$b/deep/ReaderKey.dll"
# A SHA.dll that imports from an API set no Windows has.
mkdir -p "$b/apiset"
printf 'LIBRARY api-ms-win-core-nonsense-l1-1-0.dll\nEXPORTS\n  Nonsense\n' >"$b/apiset/set.def"
i686-w64-mingw32-dlltool -d "$b/apiset/set.def" -l "$b/apiset/libset.a"
printf 'int Nonsense(void);\nint SHA(int n, const unsigned char *p, unsigned char *d) { (void)p; (void)d; return n ? Nonsense() : 0; }\n' >"$b/apiset/sha.c"
i686-w64-mingw32-gcc -shared -O2 "$b/apiset/sha.c" "$b/apiset/libset.a" -o "$b/apiset/SHA.dll"
# A program that holds a file open, sharing it with nobody, until its
# standard input ends.
cat >"$b/hold.c" <<'C'
#include <windows.h>
#include <stdio.h>
int main(int argc, char **argv) {
  HANDLE h = CreateFileA(argv[1], GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
  char c;
  if (argc != 2 || h == INVALID_HANDLE_VALUE) return 1;
  printf("holding\n");
  fflush(stdout);
  while (fread(&c, 1, 1, stdin) == 1) {}
  return 0;
}
C
i686-w64-mingw32-gcc -O2 "$b/hold.c" -o "$b/hold.exe"
# .NET hosts as mcs builds them for each platform.
printf 'class Host { static void Main() {} }\n' >"$b/host.cs"
for platform in anycpu anycpu32bitpreferred x86 x64; do
  mcs -nologo -platform:$platform -out:"$b/dotnet-$platform.exe" "$b/host.cs"
done

# --- the installs -----------------------------------------------------------
# The kit's files stripped, as the kit ships them: a copy in each install.
kit=$b/kit
mkdir -p "$kit"
for pe in Tarvex.dll Morbel.dll Lumbra.dll Reader.dll SHA.dll kybridge32.exe cardreader-doctor.exe; do
  i686-w64-mingw32-objcopy --strip-all "$KY_WIN32_BIN/$pe" "$kit/$pe"
done
for pe in Tarvex64.dll Morbel64.dll; do
  x86_64-w64-mingw32-objcopy --strip-all "$KY_WIN64_BIN/$pe" "$kit/$pe"
done
doctor_exe=$kit/cardreader-doctor.exe
install() {  # name -> a host folder with the kit's DLLs, the stand-ins and the doctor
  local dir=$work/installs/$1
  mkdir -p "$dir"
  cp "$kit"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$doctor_exe" "$dir/"
  echo "$dir"
}
install healthy >/dev/null
rm "$(install reader-missing)/Reader.dll"
cp "$b/no18/Reader.dll" "$(install reader-without-18)/"
cp "$b/x64/SHA.dll" "$(install sha-64-bit)/"
cp "$b/noname/Lumbra.dll" "$(install lumbra-without-name)/"
# Cut short in its section table: the tables it points into are not there.
head -c 600 "$kit/Lumbra.dll" >"$(install lumbra-cut-short)/Lumbra.dll"
install cp1252 >/dev/null
# Damaged and hostile files, the big ones written here.
hostile=$here/hostile_pe.py
/usr/bin/python3 "$hostile" loop-4096 "$(install tarvex-imports-loop)/Tarvex.dll"
/usr/bin/python3 "$hostile" tail-16mb "$(install tarvex-16mb-tail)/Tarvex.dll"
/usr/bin/python3 "$hostile" sections-65535 "$(install lumbra-65535-sections)/Lumbra.dll"
for cut in 600 20000; do
  head -c $cut "$kit/Tarvex.dll" >"$(install tarvex-cut-$cut)/Tarvex.dll"
done
# A Lumbra.dll whose sections all moved away from the tables its headers name.
moved=$(install lumbra-sections-moved)/Lumbra.dll
/usr/bin/python3 -c '
import pefile, sys
pe = pefile.PE(sys.argv[1])
for section in pe.sections:
    section.VirtualAddress += 0x10000000
pe.write(sys.argv[1])
' "$moved"
cp "$b/needs-key/Reader.dll" "$(install reader-needs-key)/"
cp "$b/hangs/SHA.dll" "$(install sha-hangs)/"
cp "$b/bare/Morbel.dll" "$(install morbel-without-version)/"
install standins-for-real >/dev/null
# Folder names: one no ANSI code page but a Chinese one holds, one that 950
# reaches only by best fit (é as e), which names a different folder.
mkdir -p "$work/installs/names"
cp -r "$(install healthy-copy)" "$work/installs/names/診所 主機"
cp -r "$work/installs/healthy-copy" "$work/installs/names/café"
mkdir -p "$work/installs/names/cafe"
# A PATH of 67 folders with the kit in the last; the host's folder has none
# of the DLLs.
path_host=$work/installs/path-host
mkdir -p "$path_host"
cp "$doctor_exe" "$path_host/"
install path-kit >/dev/null
winepath=
for n in $(seq 66); do mkdir -p "$work/installs/path-empty/$n"; winepath+="Z:$work/installs/path-empty/$n;"; done
winepath+="Z:$work/installs/path-kit"
cp "$b/x64/host64.exe" "$(install host-64-bit)/"
set64=$(install host-64-bit-set)
# The kit's own 64-bit set, as the 64-bit tree builds it.
cp "$b/x64/host64.exe" "$kit"/{Tarvex64,Morbel64}.dll "$kit/kybridge32.exe" "$set64/"
cp -r "$set64" "$work/installs/host-64-bit-half"
rm "$work/installs/host-64-bit-half/Morbel64.dll"
# Signed with a throw-away certificate made here, as the release signs them;
# then one byte of the signed Morbel.dll changed, in its DOS stub text, which
# the signature covers and nothing runs.
"$here/../kit/test_cert.sh" "$b/cert" >/dev/null
signed=$(install signed)
for dll in Tarvex.dll Morbel.dll; do
  rm "$signed/$dll"
  osslsigncode sign -h sha256 -pkcs12 "$b/cert/cert.pfx" -readpass "$b/cert/pass.txt" \
    -in "$kit/$dll" -out "$signed/$dll" >/dev/null
done
changed=$(install signed-changed)
cp "$signed"/{Tarvex,Morbel}.dll "$changed/"
printf 'X' | dd of="$changed/Morbel.dll" bs=1 seek=$((0x50)) conv=notrunc status=none
cmp -s "$signed/Morbel.dll" "$changed/Morbel.dll" && { fail "the changed Morbel.dll did not change"; exit 1; }
# A certificate table that holds no PKCS#7 data: its WIN_CERTIFICATE's type
# made 1 (X.509).
other=$(install signature-not-pkcs7)
cp "$signed/Tarvex.dll" "$other/"
/usr/bin/python3 -c '
import pefile, sys
table = pefile.PE(sys.argv[1], fast_load=True).OPTIONAL_HEADER.DATA_DIRECTORY[4].VirtualAddress
data = bytearray(open(sys.argv[1], "rb").read())
assert table and data[table + 6] == 2
data[table + 6] = 1
open(sys.argv[1], "wb").write(data)
' "$other/Tarvex.dll"
install port-held >/dev/null

for kind in exit0 exit3 crash false raise overflow fastfail; do
  cp "$b/$kind/SHA.dll" "$(install sha-$kind)/"
done
cp "$b/forward/to-Lumbra.dll" "$(install lumbra-forward-loop)/Lumbra.dll"
cp "$b/forward/to-LumbraCore.dll" "$(install lumbra-forward-nowhere)/Lumbra.dll"
dir=$(install lumbra-forward-without)
cp "$b/forward/to-LumbraCore.dll" "$dir/Lumbra.dll"
cp "$b/forward/LumbraCore-without.dll" "$dir/LumbraCore.dll"
dir=$(install lumbra-forward-right)
cp "$b/forward/to-LumbraCore.dll" "$dir/Lumbra.dll"
cp "$b/forward/LumbraCore.dll" "$dir/LumbraCore.dll"
/usr/bin/python3 "$hostile" patch unsorted-names "$kit/Lumbra.dll" "$(install lumbra-unsorted)/Lumbra.dll"
dir=$(install keycore-missing)
cp "$b/needs-key/Reader.dll" "$b/deep/ReaderKey.dll" "$dir/"
dir=$(install keycore-cut-short)
cp "$b/needs-key/Reader.dll" "$b/deep/ReaderKey.dll" "$dir/"
head -c 700 "$b/deep/KeyCore.dll" >"$dir/KeyCore.dll"
cp "$b/apiset/SHA.dll" "$(install sha-api-set)/"
# A folder named Reader.dll in the host's folder, a good Reader.dll on the PATH.
dir=$(install reader-folder)
rm "$dir/Reader.dll"
mkdir "$dir/Reader.dll"
mkdir -p "$work/installs/reader-folder-path"
cp "$kit/Reader.dll" "$work/installs/reader-folder-path/"
# A junk msvcrt.dll in the host's folder; the doctor runs from elsewhere
# (under Wine a junk copy beside a program would stop that program).
dir=$(install msvcrt-junk)
rm "$dir/cardreader-doctor.exe"
head -c 3000 /dev/urandom >"$dir/msvcrt.dll"
/usr/bin/python3 "$hostile" patch version-outside "$kit/Morbel.dll" "$(install morbel-version-outside)/Morbel.dll"
/usr/bin/python3 "$hostile" patch version-huge "$kit/Morbel.dll" "$(install morbel-version-huge)/Morbel.dll"
/usr/bin/python3 "$hostile" patch sections-overlap "$kit/Lumbra.dll" "$(install lumbra-overlap)/Lumbra.dll"
/usr/bin/python3 "$hostile" shared-1m "$(install tarvex-shared-1m)/Tarvex.dll"
install lumbra-locked >/dev/null
# A folder whose path is too long for Windows to start a program in, and
# one of 252 characters (Z: and the Unix path) where a program starts but
# the path of its Tarvex.dll would pass 259.
long=$work/installs/long
while [ ${#long} -lt 300 ]; do long+=/folder-of-a-long-name; done
near=$work/installs/near
while [ $((${#near} + 2)) -lt 229 ]; do near+=/folder-of-a-long-name; done
near+=/n
while [ $((${#near} + 2)) -lt 252 ]; do near+=n; done
mkdir -p "$long" "$near"
cp "$kit"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$long/"
cp "$kit"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$near/"
cp "$b"/dotnet-*.exe "$(install host-dotnet)/"
cp "$b"/dotnet-*.exe "$set64/"
mkdir -p "$work/installs/host-alone"
cp "$b/x64/host64.exe" "$work/installs/host-alone/"
printf 'notes for the clinic\n' >"$work/installs/healthy/notes.txt"

wine_session
zh_tw_locale
start_sim reader-sim kind1 --link "$WINEPREFIX/dosdevices/com$reader_com"
holder=
release_port() {
  if [ -n "$holder" ]; then exec 3>&-; wait "$holder" 2>/dev/null || true; fi
  holder=
}
at_exit release_port
at_exit 'WINEPREFIX=$work/held-prefix wineserver -k 2>/dev/null'

# The stand-ins are the kit's, as --test-kit says; the time limit ends a
# run that hangs well before the test's own.
doctor() {  # install locale args... -> $work/<install>.txt, sets $rc
  doctor_in "$work/installs/$1" "$1" "$2" --test-kit --time-limit 60 "${@:3}"
}
doctor_in() {  # dir name locale args...
  local dir=$1 name=$2 locale=$3; shift 3
  rc=0
  # Standard error apart: the usage goes there.
  (cd "$dir" && LANG=$locale LC_ALL=$locale timeout 120 wine cardreader-doctor.exe "$@" \
     </dev/null >"$work/$name.out" 2>"$work/$name.err") || rc=$?
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
  [ "$rc" -ne 124 ] || fail "$name: cardreader-doctor.exe $* did not end within 120 s"
}
check_install() {  # install want_rc pattern (one of the PROBLEM lines, or "" for none)
  local name=$1 want=$2 pattern=$3 problems
  problems=$(grep -c '^  PROBLEM' "$work/$name.txt" || true)
  if [ "$rc" -eq "$want" ] && [ "$problems" -eq "$want" ] &&
     { [ -z "$pattern" ] || grep -qE "^  PROBLEM +$pattern" "$work/$name.txt"; }; then
    pass "$name: exit status $rc${pattern:+, PROBLEM $pattern}"
  else
    fail "$name: exit status $rc (want $want), $problems PROBLEM lines${pattern:+, want one matching: $pattern}"
    sed 's/^/    /' "$work/$name.txt"
  fi
}

zh=zh_TW.UTF-8
doctor healthy $zh --probe --ports $reader_com
check_install healthy 0 ""
grep -qE "^  ok +COM$reader_com +present and free; fnMorbel: 0x01, a kind 1 reader" "$work/healthy.txt" &&
  pass "healthy: --probe finds the kind 1 reader on COM$reader_com" ||
  fail "healthy: --probe did not report the kind 1 reader on COM$reader_com"
for dll in Tarvex.dll Morbel.dll; do
  grep -qE "^  note +$dll +not signed" "$work/healthy.txt" &&
    pass "healthy: $dll is reported not signed" || fail "healthy: no 'not signed' line for $dll"
done
grep -qE "^  ok +Tarvex.dll +loads, and so do Lumbra.dll, Reader.dll and SHA.dll, each in a process of its own" "$work/healthy.txt" &&
  pass "healthy: Tarvex.dll and the card DLLs load, each in a child" || fail "healthy: no loads line for Tarvex.dll"
cat "$work/healthy.txt"

# Wine accepts the throw-away self-signed certificate as trusted (see
# docs/INTEGRATION.md); Windows would answer CERT_E_UNTRUSTEDROOT, a note.
signer='signed by "Tarvex and Morbel throw-away test signer"'
doctor signed $zh --ports $reader_com
check_install signed 0 ""
for dll in Tarvex.dll Morbel.dll; do
  grep -qE "^  ok +$dll +$signer; WinVerifyTrust accepts it" "$work/signed.txt" &&
    pass "signed: $dll is reported $signer" || { fail "signed: $dll not reported $signer"; cat "$work/signed.txt"; }
done
doctor signed-changed $zh --ports $reader_com
check_install signed-changed 1 "Morbel.dll +signed, but the file does not match its signature \(WinVerifyTrust 0x80096010\)"
grep -qE "^  ok +Tarvex.dll +$signer" "$work/signed-changed.txt" &&
  pass "signed-changed: Tarvex.dll beside it is still reported signed" ||
  fail "signed-changed: Tarvex.dll not reported signed"
doctor signature-not-pkcs7 $zh --ports $reader_com
check_install signature-not-pkcs7 1 "Tarvex.dll +its signature block is damaged or is not an Authenticode signature"

doctor reader-missing $zh --ports $reader_com
check_install reader-missing 1 "Reader.dll +not found where Windows looks for it"
# Run in the folder with no FOLDER named, the fix sends the reader to the
# host's folder, not to wherever the doctor was started; named, to it.
expect "reader-missing: the fix without FOLDER names the host's folder" \
  "^ +Reader.dll +fix: copy the card system's Reader.dll into the host application's folder \(this run checked the current folder" \
  "$(cat "$work/reader-missing.txt")"
doctor_in "$work/installs/healthy" reader-missing-named $zh --test-kit --ports $reader_com "$work/installs/reader-missing"
expect "reader-missing: the fix with FOLDER names it" \
  "^ +Reader.dll +fix: copy the card system's Reader.dll into .*reader-missing, beside Tarvex.dll$" \
  "$(cat "$work/reader-missing-named.txt")"
doctor reader-without-18 $zh --ports $reader_com
check_install reader-without-18 1 "Reader.dll +.*Reader.dll does not export ordinal 18, which Tarvex.dll imports"
doctor sha-64-bit $zh --ports $reader_com
check_install sha-64-bit 1 "SHA.dll +.*SHA.dll is a 64-bit DLL"
doctor lumbra-without-name $zh --ports $reader_com
check_install lumbra-without-name 1 "Lumbra.dll +.*Lumbra.dll does not export kyVerifySAMDC, which Tarvex.dll imports"
doctor lumbra-cut-short $zh --ports $reader_com
check_install lumbra-cut-short 1 "Lumbra.dll +.*Lumbra.dll is cut short"
doctor cp1252 C.UTF-8 --ports $reader_com
check_install cp1252 1 "code page +the ANSI code page is 1252, not 950"

# Damaged and hostile files: each one PROBLEM line, naming the file, and
# nothing of it loaded (a load would say "loads", or fault).
damaged() {  # install file words
  doctor "$1" $zh --ports $reader_com
  check_install "$1" 1 "$2 +.*$2 is $3"
  if grep -qE "^  ok +Tarvex.dll +loads" "$work/$1.txt"; then
    fail "$1: Tarvex.dll was loaded all the same"
  fi
}
damaged tarvex-imports-loop Tarvex.dll "damaged: its import tables loop"
damaged tarvex-16mb-tail Tarvex.dll "damaged"
damaged lumbra-65535-sections Lumbra.dll "damaged"
damaged tarvex-cut-600 Tarvex.dll "cut short"
damaged tarvex-cut-20000 Tarvex.dll "cut short"
damaged lumbra-sections-moved Lumbra.dll "damaged"

# The culprit one level down: the DLL that Reader.dll itself needs.
doctor reader-needs-key $zh --ports $reader_com
check_install reader-needs-key 1 "ReaderKey.dll +not found where Windows looks for it .*Reader.dll needs it"
grep -qE "^  ok +Reader.dll +.*exports ordinals 1, 2, 12, 18" "$work/reader-needs-key.txt" &&
  pass "reader-needs-key: Reader.dll itself is right" || fail "reader-needs-key: Reader.dll not reported right"

# A start-up that never returns: its child's time limit ends it, and the
# run goes on. With a time limit shorter than the child's, the run's own
# ends the run with the rest listed as not done, and the summary; the
# child ends with the doctor (its job).
doctor sha-hangs $zh --ports $reader_com
check_install sha-hangs 1 "SHA.dll +does not load: it did not finish starting within 10 s"
grep -qE "^  note +Tarvex.dll +not loaded: the problem above" "$work/sha-hangs.txt" &&
  pass "sha-hangs: Tarvex.dll is not loaded" || fail "sha-hangs: Tarvex.dll not named as not loaded"
doctor_in "$work/installs/sha-hangs" sha-hangs-limit $zh --test-kit --ports $reader_com --time-limit 3
check_install sha-hangs-limit 1 "doctor +the checks did not end within the time limit \(3 s\), in \"Libraries\""
grep -qE "^  note +Libraries +not finished" "$work/sha-hangs-limit.txt" || fail "sha-hangs-limit: Libraries not listed as not finished"
for section in Windows Text "Serial ports"; do
  grep -qE "^  note +$section +not done" "$work/sha-hangs-limit.txt" || fail "sha-hangs-limit: $section not listed as not done"
done
tail -1 "$work/sha-hangs-limit.txt" | grep -qx "1 problem found." &&
  pass "sha-hangs-limit: the summary line ends the output" || fail "sha-hangs-limit: no summary line at the end"

# Start-ups that end the process they run in: each named, with what
# happened, codes in hex with their names; the run goes on to its summary.
while IFS='|' read -r kind line; do
  doctor "sha-$kind" $zh --ports $reader_com
  check_install "sha-$kind" 1 "SHA.dll +$line"
  tail -1 "$work/sha-$kind.txt" | grep -qx "1 problem found." ||
    fail "sha-$kind: the summary is not the last line"
  row
done <<'STARTUPS'
exit0|does not load: its start-up ended the process with code 0
exit3|does not load: its start-up ended the process with code 3
crash|does not load: its start-up crashed with 0xC0000005 \(access violation\)
overflow|does not load: its start-up crashed with 0xC00000FD \(stack overflow\)
raise|does not load: its start-up crashed with 0xE0001234 \(an exception the program raised itself\)
fastfail|does not load: its start-up crashed with 0xC0000409 \(stack buffer overrun, or a fast fail\)
false|does not load \(error 1114: its start-up routine \(DllMain\) reported a failure\)
STARTUPS
rows_ran "start-ups that end their process" 7

# Honest words: no version is a problem, and a probe that cannot run is said.
doctor morbel-without-version $zh --probe --ports $reader_com
check_install morbel-without-version 1 "Morbel.dll +has no version resource"
grep -qE "^  note +probe +not done: Morbel.dll did not load" "$work/morbel-without-version.txt" &&
  pass "morbel-without-version: the skipped probe is named" || fail "morbel-without-version: the skipped probe is not named"

# The stand-ins where a host runs for real: each one named.
doctor_in "$work/installs/standins-for-real" standins-for-real $zh --ports $reader_com
check_install standins-for-real 3 'Lumbra.dll +.*is the kit.s stand-in \("Lumbra stand-in, for tests only"\)'
for dll in Reader SHA; do
  grep -qE "^  PROBLEM +$dll.dll +.*is the kit.s stand-in" "$work/standins-for-real.txt" ||
    fail "standins-for-real: $dll.dll not named a stand-in"
done

# Folder names, read through the wide-character calls: the DLLs are found
# and load, and the name that ANSI calls cannot reach is its own problem.
doctor_in "$work/installs/names/診所 主機" names-cjk C.UTF-8 --test-kit --ports $reader_com
check_install names-cjk 2 "folder +.*診所 主機 cannot be reached by a host's ANSI calls under code page 1252"
doctor_in "$work/installs/names/café" names-best-fit $zh --test-kit --ports $reader_com
check_install names-best-fit 1 "folder +.*café cannot be reached by a host's ANSI calls under code page 950: they would read it as .*cafe$"
for name in names-cjk names-best-fit; do
  grep -qE "^  ok +Tarvex.dll +loads" "$work/$name.txt" &&
    pass "$name: Tarvex.dll found and loaded" || fail "$name: Tarvex.dll not found or not loaded"
done

# A PATH of 67 folders, the kit in the last.
WINEPATH=$winepath doctor_in "$path_host" path-67 $zh --test-kit --ports $reader_com
check_install path-67 0 ""
grep -qE "^  ok +Tarvex.dll +loads" "$work/path-67.txt" &&
  pass "path-67: Tarvex.dll found on the PATH and loaded" || fail "path-67: Tarvex.dll not loaded"

# A 64-bit host: on 32-bit Windows it cannot run; on 64-bit Windows it
# needs the 64-bit set, whole. The kit's own 32-bit host is fine on both.
if [ "${WINEARCH:-win32}" = win64 ]; then
  doctor host-64-bit $zh --ports $reader_com --host host64.exe
  check_install host-64-bit 1 "host +.*host64.exe is a 64-bit program, so it cannot load Tarvex.dll or Morbel.dll; this folder has only the 32-bit kit"
  grep -qE "^  ok +Windows +64-bit Windows" "$work/host-64-bit.txt" &&
    pass "host-64-bit: Windows is named 64-bit" || fail "host-64-bit: Windows not named 64-bit"
  doctor host-64-bit-set $zh --ports $reader_com --host host64.exe
  check_install host-64-bit-set 0 ""
  grep -qE "^  ok +Tarvex64.dll +.*64-bit" "$work/host-64-bit-set.txt" &&
    pass "host-64-bit-set: Tarvex64.dll found" || fail "host-64-bit-set: Tarvex64.dll not reported"
  doctor host-64-bit-half $zh --ports $reader_com --host host64.exe
  check_install host-64-bit-half 1 "64-bit set +Morbel64.dll is missing"
  doctor_in "$work/installs/healthy" host-alone $zh --test-kit --ports $reader_com --host "$work/installs/host-alone/host64.exe"
  check_install host-alone 3 "host +.*host64.exe is a 64-bit program, so it cannot load Tarvex.dll or Morbel.dll; this folder has neither the 64-bit set nor the 32-bit kit"
  # .NET hosts as 64-bit Windows runs them: for any CPU as 64-bit, unless
  # "Prefer 32-bit"; x86 as 32-bit; x64 as 64-bit.
  while IFS='|' read -r platform want line; do
    doctor host-dotnet $zh --ports $reader_com --host "dotnet-$platform.exe"
    cp "$work/host-dotnet.txt" "$work/host-dotnet-$platform.txt"
    check_install host-dotnet "$want" "$line"
    [ "$want" -ne 0 ] || grep -qE "^  ok +host +.*dotnet-$platform.exe is a .NET program" "$work/host-dotnet.txt" ||
      fail "host-dotnet: dotnet-$platform.exe not named a .NET program"
    row
  done <<'DOTNET'
anycpu|1|host +.*dotnet-anycpu.exe is a .NET program for any CPU, which this 64-bit Windows runs as a 64-bit program, so it cannot load Tarvex.dll or Morbel.dll; this folder has only the 32-bit kit
anycpu32bitpreferred|0|
x86|0|
x64|1|host +.*dotnet-x64.exe is a .NET program for x64, a 64-bit program, so it cannot load
DOTNET
  rows_ran ".NET hosts on 64-bit Windows" 4
  doctor host-64-bit-set $zh --ports $reader_com --host dotnet-anycpu.exe
  check_install host-64-bit-set 0 ""
else
  doctor host-64-bit $zh --ports $reader_com --host host64.exe
  check_install host-64-bit 1 "host +.*host64.exe is a 64-bit program, and this Windows is 32-bit"
  # On 32-bit Windows a .NET program for any CPU runs as 32-bit.
  doctor host-dotnet $zh --ports $reader_com --host dotnet-anycpu.exe
  check_install host-dotnet 0 ""
  grep -qE "^  ok +host +.*dotnet-anycpu.exe is a .NET program for any CPU, which this 32-bit Windows runs as a 32-bit program" "$work/host-dotnet.txt" &&
    pass "host-dotnet: AnyCPU read as 32-bit on 32-bit Windows" || fail "host-dotnet: AnyCPU not read as 32-bit"
  doctor host-dotnet $zh --ports $reader_com --host dotnet-x64.exe
  check_install host-dotnet 1 "host +.*dotnet-x64.exe is a .NET program for x64, a 64-bit program, and this Windows is 32-bit"
fi
doctor healthy $zh --ports $reader_com --host cardreader-doctor.exe
check_install healthy 0 ""
grep -qE "^  ok +host +.*is a 32-bit program" "$work/healthy.txt" &&
  pass "healthy: --host names a 32-bit host" || fail "healthy: --host did not name a 32-bit host"

# The loader's view: the file that really fails, at any depth, one line
# naming what needs it; forwarded exports followed; names the loader's
# search misses; a folder in the way.
while IFS='|' read -r install want line; do
  doctor "$install" $zh --ports $reader_com
  check_install "$install" "$want" "$line"
  row
done <<'LOADER'
lumbra-forward-loop|1|Lumbra.dll +.*Lumbra.dll does not export kyConnectDC \(its forward loops: Lumbra.kyConnectDC -> Lumbra.kyConnectDC\), which Tarvex.dll imports
lumbra-forward-nowhere|1|LumbraCore.dll not found where Windows looks for it .*; Lumbra.dll needs it
lumbra-forward-without|1|Lumbra.dll +.*Lumbra.dll does not export kyConnectDC \(forwarded to LumbraCore.kyConnectDC, which LumbraCore.dll does not export\), which Tarvex.dll imports
lumbra-forward-right|0|
lumbra-unsorted|1|Lumbra.dll +.*Lumbra.dll is damaged: its export names are out of order: Windows' search by name misses [0-9]+ of its [0-9]+ names
keycore-missing|1|KeyCore.dll +not found where Windows looks for it .*; ReaderKey.dll needs it \(Windows would refuse to load ReaderKey.dll: error 126\)
keycore-cut-short|1|KeyCore.dll +.*KeyCore.dll is cut short: .*; ReaderKey.dll needs it
sha-api-set|1|api-ms-win-core-nonsense-l1-1-0.dll an API set this Windows does not know; SHA.dll needs it
morbel-version-outside|1|Morbel.dll +.*Morbel.dll is damaged: its version resource lies outside its sections
morbel-version-huge|1|Morbel.dll +.*Morbel.dll is damaged: its version resource lies outside its sections
lumbra-overlap|1|Lumbra.dll +.*Lumbra.dll is damaged: its sections overlap
LOADER
rows_ran "the loader's view" 11
grep -qE "^  ok +Tarvex.dll +loads, and so do LumbraCore.dll, Lumbra.dll, Reader.dll and SHA.dll, each in a process of its own" "$work/lumbra-forward-right.txt" &&
  pass "lumbra-forward-right: the DLL the forward leads to loads first" ||
  { fail "lumbra-forward-right: no loads line naming LumbraCore.dll first"; cat "$work/lumbra-forward-right.txt"; }
WINEPATH="Z:$work/installs/reader-folder-path" doctor reader-folder $zh --ports $reader_com
check_install reader-folder 1 'Reader.dll +.*reader-folder\\Reader.dll is a folder, not a file: Windows finds it first when it looks for Reader.dll, which Tarvex.dll needs, and stops there'
# Wine has no KnownDLLs: the junk msvcrt.dll in the folder is what its
# loader takes, one line for all that need it.
doctor_in "$work/installs/healthy" msvcrt-junk $zh --test-kit --ports $reader_com "$work/installs/msvcrt-junk"
check_install msvcrt-junk 1 'msvcrt.dll +.*msvcrt-junk\\msvcrt.dll is not a Windows program or DLL; Tarvex.dll, .* need it'

# A million imports sharing one lookup table: read once, within the run's
# time limit (its work is counted natively: ImportGraph.SharedLookupTables*).
doctor tarvex-shared-1m $zh --ports $reader_com
check_install tarvex-shared-1m 2 "KERNEL32.dll .*, a DLL of this Windows, does not export ordinal 2000, ordinal 2001, .*which Tarvex.dll imports"

# A file another program holds open, sharing it with nobody.
(cd "$work/installs/lumbra-locked" && exec wine "$b/hold.exe" Lumbra.dll) <"$work/hold.fifo" >"$work/lock.log" 2>&1 &
locker=$!
exec 4>"$work/hold.fifo"
wait_for '^holding' "$work/lock.log"
doctor lumbra-locked $zh --ports $reader_com
exec 4>&-
wait "$locker" 2>/dev/null || true
check_install lumbra-locked 1 'Lumbra.dll +.*Lumbra.dll cannot be read: another program holds it open \(error 32\); Tarvex.dll needs it'
expect "lumbra-locked: the fix says to close the program that holds it" \
  "^ +Lumbra.dll +fix: close the program that holds it" "$(cat "$work/lumbra-locked.txt")"

# A folder too long for Windows: no host starts there, and the loader
# opens nothing in it. That is its one line; the DLLs it holds are not
# looked for, since each would be "not found" with a fix that cannot help.
doctor_in "$work/installs/healthy" long-folder $zh --test-kit --ports $reader_com "$long"
check_install long-folder 1 "folder +.*folder-of-a-long-name has [0-9]+ characters: Windows starts no program in a folder of 259 or more"
doctor_in "$work/installs/healthy" near-folder $zh --test-kit --ports $reader_com "$near"
check_install near-folder 1 "folder +.*n.Tarvex.dll would have 263 characters, more than the 259 Windows allows the path of a DLL"
for name in long-folder near-folder; do
  grep -qE "^  note +libraries +not looked for: the kit cannot work from a folder whose path is too long" "$work/$name.txt" &&
    pass "$name: the libraries are not looked for" || fail "$name: no note that the libraries are not looked for"
done

# --host with what is no host.
doctor healthy $zh --ports $reader_com --host notes.txt
check_install healthy 1 'host +.*notes.txt is not a Windows program'
expect "--host notes.txt: the fix names the host's own .exe" \
  "^ +host +fix: name the host application's own .exe with --host" "$(cat "$work/healthy.txt")"
doctor healthy $zh --ports $reader_com --host Tarvex.dll
check_install healthy 1 'host +.*Tarvex.dll is a DLL, not a program'

# Command lines it must refuse: the usage and status 255, no check run.
while IFS='|' read -r label args; do
  read -ra argv <<<"$args"
  doctor_in "$work/installs/healthy" usage "$zh" "${argv[@]}"
  if [ "$rc" -eq 255 ] && grep -q '^usage:' "$work/usage.err" && ! grep -q PROBLEM "$work/usage.txt"; then
    pass "refused: $label"
  else
    fail "not refused with status 255 and the usage: $label (status $rc)"; cat "$work/usage.txt" "$work/usage.err"
  fi
  row
done <<'ARGS'
--ports 17,0,abc|--ports 17,0,abc
--ports 17|--ports 17
--ports 0|--ports 0
--ports abc|--ports abc
--ports ,3|--ports ,3
--ports 3,,4|--ports 3,,4
--ports with no value|--ports
an unknown option|--pobe
--time-limit 0|--time-limit 0
--host with no file|--host nothing.exe
a FOLDER that does not exist|no-such-folder
a FOLDER that is a file|cardreader-doctor.exe
two FOLDERs|. .
ARGS
rows_ran "the command lines it must refuse" 13
for help in '/?' --help; do
  doctor_in "$work/installs/healthy" help $zh "$help"
  [ "$rc" -eq 0 ] && grep -q '^usage:' "$work/help.txt" &&
    pass "$help: the usage, status 0" || fail "$help: status $rc, usage: $(head -1 "$work/help.txt")"
done
doctor healthy $zh --ports $reader_com,$reader_com
[ "$(grep -cE "^  [a-zA-Z]+ +COM$reader_com " "$work/healthy.txt")" -eq 1 ] &&
  pass "--ports $reader_com,$reader_com: COM$reader_com checked once" ||
  fail "--ports $reader_com,$reader_com: COM$reader_com not checked exactly once"

# Another program holds COM7. Wine opens a device in its wineserver and
# makes no sharing check on devices, so the holder is a Linux program that
# takes the pty with TIOCEXCL, which stops any further open (EBUSY) by a
# process without CAP_SYS_ADMIN. This case therefore has a prefix of its
# own, whose wineserver runs without that capability.
held_prefix=$work/held-prefix
(wine_prefix "$held_prefix" && wine_session setpriv --bounding-set=-sys_admin) || exit 1
start_sim held-sim silent --link "$held_prefix/dosdevices/com$held_com"
# With a list of KnownDLLs, as Windows has, the junk msvcrt.dll in the
# folder is never read: the loader takes the system's.
WINEPREFIX=$held_prefix wine reg add 'HKLM\System\CurrentControlSet\Control\Session Manager\KnownDLLs' \
  /v msvcrt /t REG_SZ /d msvcrt.dll /f </dev/null >"$work/reg.log" 2>&1 || fail "reg add KnownDLLs: $(cat "$work/reg.log")"
WINEPREFIX=$held_prefix doctor_in "$work/installs/healthy" msvcrt-known $zh --test-kit --ports $held_com "$work/installs/msvcrt-junk"
check_install msvcrt-known 0 ""
grep -qE '^  note +msvcrt.dll +.*msvcrt-junk\\msvcrt.dll is never loaded: msvcrt.dll is one of the KnownDLLs' "$work/msvcrt-known.txt" &&
  pass "msvcrt-known: the junk copy is named as never loaded" || fail "msvcrt-known: no note for the junk msvcrt.dll"
/usr/bin/python3 -c '
import fcntl, os, sys, termios
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
fcntl.ioctl(fd, termios.TIOCEXCL)
print("holding", flush=True)
sys.stdin.read()
' "$pty" <"$work/hold.fifo" >"$work/hold.log" 2>&1 &
holder=$!
exec 3>"$work/hold.fifo"
wait_for '^holding' "$work/hold.log"
WINEPREFIX=$held_prefix doctor port-held $zh --ports $held_com
check_install port-held 1 "COM$held_com +is in use by another program"
release_port

# A passing run leaves only the doctor's outputs: its own prefix (over a
# gigabyte in the 64-bit one), the installs and the libraries built here
# are made again by the next run. A failing run keeps them all to look at.
if [ "$status" -eq 0 ]; then
  WINEPREFIX=$held_prefix wineserver -k 2>/dev/null || true
  WINEPREFIX=$held_prefix wineserver -w 2>/dev/null || true
  rm -rf "$held_prefix" "$work/installs" "$work/build"
fi
finish
