# Sourced by the tests that start the receiver's window, whose USB phone
# list runs the Android debug bridge tool, which starts the tool's server
# and leaves it running. Here that server is the test's own — on a free
# port of its own (ANDROID_ADB_SERVER_PORT, which the tool and the window
# it runs inherit) — and stop_own_adb_server ends it, so a test leaves no
# server behind and never touches a server the user runs.
ANDROID_ADB_SERVER_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export ANDROID_ADB_SERVER_PORT
stop_own_adb_server() {
  if command -v adb >/dev/null 2>&1; then timeout 10 adb kill-server >/dev/null 2>&1 || true; fi
}
