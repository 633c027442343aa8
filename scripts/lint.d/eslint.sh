#!/usr/bin/env bash
# Placeholder for the front end's ESLint check.
exit 0
