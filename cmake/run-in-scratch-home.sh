#!/usr/bin/env bash
# Runs one test program with a scratch HOME of its own: a fresh folder with a short path under
# /tmp, whatever the checkout's path, so that socket names (at most 107 bytes) and the paths the
# system libraries build below HOME stay short. The folder is removed when the test ends.
#
#   run-in-scratch-home.sh PROGRAM [ARGUMENT...]
set -u

home=$(mktemp -d /tmp/hxt-XXXXXXXX) || exit 1
trap 'rm -rf -- "$home"' EXIT
# An interrupted run still removes the folder.
trap 'exit 130' INT
trap 'exit 143' TERM

HOME=$home "$@"
