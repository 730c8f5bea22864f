# Sourced by the kit's tests that check a host's output and dc-sim's log:
# one PASS or FAIL line a check, and $status for the script's exit.
status=0

# expect WHAT PATTERN TEXT: PASS WHAT if a line of TEXT matches PATTERN.
expect() {
  if grep -qE "$2" <<<"$3"; then echo "PASS $1"; else echo "FAIL $1 (no line matching: $2)"; status=1; fi
}

# expect_dc_received SIZE LOG: dc-sim's LOG shows a signed upload of SIZE
# bytes in 3 records, received whole.
expect_dc_received() {
  expect "dc-sim verified the signature" "header: .* rs=3 sz=$1 signature OK" "$2"
  expect "dc-sim received the whole file" "file: $1 bytes" "$2"
}
