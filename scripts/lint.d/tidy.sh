#!/usr/bin/env bash
# Placeholder for clang-tidy over src/ in the configured build folder "$1".
exit 0
