#!/usr/bin/env bash
# Windows, 32-bit: see windows.sh.
exec bash "$(dirname "$0")/windows.sh" x86
