#!/usr/bin/env python3
"""Starts the built program offscreen in a home of its own, waits until its
window is up, ends it from outside, and checks that its log says why it
ended: a SIGTERM or SIGHUP is a quit that ends the event loop with code 0;
a SIGSEGV leaves a note naming the signal before the process dies of it;
standard error's reader going away before the quit changes none of that.

Usage: check_exit_log.py PROGRAM SCRATCH
"""
import os
import shutil
import signal
import subprocess
import sys
import time

program, scratch = sys.argv[1], sys.argv[2]


def run(ending, expected_lines, expect_code, close_stderr=False):
    home = os.path.join(scratch, ending.name)
    shutil.rmtree(home, ignore_errors=True)
    os.makedirs(home)
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
               XDG_DATA_HOME=os.path.join(home, "data"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    env.pop("TIRLOW_LOG_DEBUG", None)
    # Under a sanitizer its own handler would stand before ours and end the
    # process with its report instead of the signal.
    for sanitizer in ("ASAN_OPTIONS", "TSAN_OPTIONS"):
        env[sanitizer] = ":".join(filter(None, [os.environ.get(sanitizer), "handle_segv=0"]))
    log = os.path.join(home, "data", "Tirlow", "tirlow.log")
    process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    # Up once the app model has logged its start.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline and process.poll() is None:
        if os.path.exists(log) and "[com.tirlow.tirlow:" in open(log, errors="replace").read():
            break
        time.sleep(0.1)
    time.sleep(0.5)
    if process.poll() is not None:
        sys.exit(f"{ending.name}: the program ended before it was ended: {process.communicate()[1]}")
    if close_stderr:
        # Its reader goes away: the log lines that follow must not end it.
        process.stderr.close()
        process.stderr = None
    process.send_signal(ending)
    try:
        _, err = process.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        sys.exit(f"{ending.name}: the program did not end")
    if process.returncode != expect_code:
        sys.exit(f"{ending.name}: exit code {process.returncode}, expected {expect_code}:\n{err}")
    text = open(log, errors="replace").read() if os.path.exists(log) else ""
    for line in expected_lines:
        # With its reader gone, standard error holds nothing to read.
        if not close_stderr and line not in err:
            sys.exit(f"{ending.name}: standard error lacks {line!r}:\n{err}")
        if line not in text:
            sys.exit(f"{ending.name}: the log file lacks {line!r}:\n{text}")
    shutil.rmtree(home, ignore_errors=True)


for ending in (signal.SIGTERM, signal.SIGHUP):
    run(ending, [f"Quit asked for by the signal {ending.name}", "Quitting now",
                 "The event loop ended with code 0"], 0)
run(signal.SIGTERM, ["Quit asked for by the signal SIGTERM", "The event loop ended with code 0",
                     "A pipe lost its reader (SIGPIPE)"], 0, close_stderr=True)
run(signal.SIGSEGV, ["The process ends by the signal SIGSEGV"], -signal.SIGSEGV)
