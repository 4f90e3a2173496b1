#!/bin/sh
# What WebKitWebDriver starts in place of the app: the app itself, with the
# driver's arguments, and then a line with how it ended written to
# $QUEDRA_APP_STATUS ("exit N" or "signal N"), so that a test can fail when
# the app crashed after its checks had passed. The app is a child, not
# exec'd, so that its end can be seen; it keeps its own name
# (quedra-desktop) for the tests that look it up.
"$QUEDRA_APP_BIN" "$@"
code=$?
if [ "$code" -gt 128 ]; then
  echo "signal $((code - 128))" > "$QUEDRA_APP_STATUS"
else
  echo "exit $code" > "$QUEDRA_APP_STATUS"
fi
exit "$code"
