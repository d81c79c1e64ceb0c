# Sourced by the window tests: fail, and driver, which runs ui-driver.exe
# ($driver_exe) under Wine with its arguments and prints what it read with
# Unix line ends, keeping its exit status.
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

driver() {
  "$ZELNOR_WINE_LOADER" "$driver_exe" "$@" | tr -d '\r'
  return "${PIPESTATUS[0]}"
}
