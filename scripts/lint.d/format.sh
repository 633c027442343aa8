#!/usr/bin/env bash
# Placeholder for the clang-format check of the sources.
exit 0
