#!/usr/bin/env bash
# Windows, 64-bit: see windows.sh.
exec bash "$(dirname "$0")/windows.sh" x64
