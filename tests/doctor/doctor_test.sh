#!/usr/bin/env bash
# cardreader-doctor.exe under Wine on a healthy install and on installs
# broken one way each, as a clinic's PC may be: Reader.dll missing, a
# Reader.dll without ordinal 18, a 64-bit SHA.dll, a Lumbra.dll without one
# name, a Lumbra.dll cut short, code page 1252, a port that another program
# holds, a signed Morbel.dll changed after signing, a certificate table with
# no PKCS#7 in it. Each broken install must give exactly one PROBLEM line,
# its own, and exit status 1; the healthy one (unsigned, as a developer's
# build is) none and 0, and so must an install whose DLLs are signed.
#   doctor_test.sh WORK_DIR
# Environment from ky_add_wine_test: WINEPREFIX, KY_WIN32_BIN, KY_NATIVE_BIN.
set -euo pipefail
: "${WINEPREFIX:?}" "${KY_WIN32_BIN:?}" "${KY_NATIVE_BIN:?}"
here=$(cd "$(dirname "$0")" && pwd)
work=$(mkdir -p "${1:?WORK_DIR}" && cd "$1" && pwd)
reader_com=6  # this test's own COM number in the shared prefix
held_com=7
unset DISPLAY
# shellcheck source=../../tools/harness.sh
. "$here/../../tools/harness.sh"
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
mkdir -p "$b/no18" "$b/noname" "$b/x64"
i686-w64-mingw32-gcc -shared -O2 "$b/reader.c" "$b/reader.def" -Wl,--kill-at -o "$b/no18/Reader.dll"
i686-w64-mingw32-gcc -shared -O2 "$b/lumbra.c" "$b/lumbra.def" -o "$b/noname/Lumbra.dll"
# A 64-bit DLL with the right name and export, which no 32-bit program can load.
clang --target=x86_64-pc-windows-msvc -O2 -c "$b/sha.c" -o "$b/sha.obj"
lld-link /nologo /dll /noentry /nodefaultlib /machine:x64 /export:SHA "$b/sha.obj" /out:"$b/x64/SHA.dll"

# --- the installs -----------------------------------------------------------
install() {  # name -> a host folder with the kit's DLLs, the stand-ins and the doctor
  local dir=$work/installs/$1
  mkdir -p "$dir"
  cp "$KY_WIN32_BIN"/{Tarvex,Morbel,Lumbra,Reader,SHA}.dll "$KY_WIN32_BIN/cardreader-doctor.exe" "$dir/"
  echo "$dir"
}
install healthy >/dev/null
rm "$(install reader-missing)/Reader.dll"
cp "$b/no18/Reader.dll" "$(install reader-without-18)/"
cp "$b/x64/SHA.dll" "$(install sha-64-bit)/"
cp "$b/noname/Lumbra.dll" "$(install lumbra-without-name)/"
# Cut short in its section table: the tables it points into are not there.
head -c 600 "$KY_WIN32_BIN/Lumbra.dll" >"$(install lumbra-cut-short)/Lumbra.dll"
install cp1252 >/dev/null
# Signed with a throw-away certificate made here, as the release signs them;
# then one byte of the signed Morbel.dll changed, in its DOS stub text, which
# the signature covers and nothing runs.
"$here/../kit/test_cert.sh" "$b/cert" >/dev/null
signed=$(install signed)
for dll in Tarvex.dll Morbel.dll; do
  rm "$signed/$dll"
  osslsigncode sign -h sha256 -pkcs12 "$b/cert/cert.pfx" -readpass "$b/cert/pass.txt" \
    -in "$KY_WIN32_BIN/$dll" -out "$signed/$dll" >/dev/null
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

doctor() {  # install locale args... -> $work/<install>.out, sets $rc
  local name=$1 locale=$2; shift 2
  rc=0
  (cd "$work/installs/$name" && LANG=$locale LC_ALL=$locale wine_run 120 "$work/$name.txt" cardreader-doctor.exe "$@") ||
    rc=$?
}
check_install() {  # install want_rc pattern (the one PROBLEM line, or "" for none)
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
doctor reader-without-18 $zh --ports $reader_com
check_install reader-without-18 1 "Reader.dll +.*Reader.dll does not export ordinal 18, which Tarvex.dll imports"
doctor sha-64-bit $zh --ports $reader_com
check_install sha-64-bit 1 "SHA.dll +.*SHA.dll is a 64-bit DLL"
doctor lumbra-without-name $zh --ports $reader_com
check_install lumbra-without-name 1 "Lumbra.dll +.*Lumbra.dll does not export kyVerifySAMDC, which Tarvex.dll imports"
doctor lumbra-cut-short $zh --ports $reader_com
check_install lumbra-cut-short 1 "Lumbra.dll +.*Lumbra.dll does not export kyConnectDC, kyDisconnectDC, kyVerifySAMDC, st1"
doctor cp1252 C.UTF-8 --ports $reader_com
check_install cp1252 1 "code page +the ANSI code page is 1252, not 950"

# Another program holds COM7. Wine opens a device in its wineserver and
# makes no sharing check on devices, so the holder is a Linux program that
# takes the pty with TIOCEXCL, which stops any further open (EBUSY) by a
# process without CAP_SYS_ADMIN. This case therefore has a prefix of its
# own, kept between runs, whose wineserver runs without that capability.
held_prefix=$work/held-prefix
(wine_prefix "$held_prefix" && wine_session setpriv --bounding-set=-sys_admin) || exit 1
start_sim held-sim silent --link "$held_prefix/dosdevices/com$held_com"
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
finish
