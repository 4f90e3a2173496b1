#!/bin/bash
# What WebKitWebDriver starts in place of the app: the app itself, with the
# driver's arguments, and then a line with how it ended written to
# $QUEDRA_APP_STATUS ("exit N" or "signal N"), so that a test can fail when
# the app crashed after its checks had passed. The app is a child, not
# exec'd, so that its end can be seen; it keeps its own name
# (quedra-desktop) for the tests that look it up.
#
# WebKit's network and web processes outlive the app by a second or two
# (more on a busy machine), and the network process writes the page's local
# storage into the app's data folder then. So the app runs in a process group
# of its own, which they share, and its end is written once the whole group
# is gone: a test that removes its home after `stop()` does not race them.
set -m  # job control: the background app leads a process group of its own
"$QUEDRA_APP_BIN" "$@" &
app=$!
wait "$app" 2>/dev/null  # (not bash's own line about a job's end)
code=$?
if [ "$code" -gt 128 ]; then
  ended="signal $((code - 128))"
else
  ended="exit $code"
fi
# Bounded: 10 s, times the suite's slowdown (a whole number); helpers still
# there then are ended and reported, which fails the test.
slowdown=${QUEDRA_SLOWDOWN:-1}
case $slowdown in
  '' | *[!0-9]*) slowdown=1 ;;
esac
tries=$((200 * slowdown))
# An ended helper may wait a while for init to reap it: the group is gone
# when none of it runs any more.
while pgrep -g "$app" -r D,R,S,T,t >/dev/null; do
  tries=$((tries - 1))
  if [ "$tries" -le 0 ]; then
    kill -KILL -- "-$app" 2>/dev/null
    ended="$ended, its WebKit processes still running"
    break
  fi
  sleep 0.05
done
echo "$ended" > "$QUEDRA_APP_STATUS"
exit "$code"
