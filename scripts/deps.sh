#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian 12). Sourced by the other scripts.
# Usage: vusk_need PACKAGE...   installs the packages that are not installed yet.
vusk_need() {
  local missing=()
  for p in "$@"; do
    dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}" >&2
  $sudo apt-get update -qq >/dev/null && \
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}
# The packages of the ordinary build: compiler, CMake, GoogleTest, Google Benchmark, libffi.
vusk_need_base() {
  vusk_need g++ cmake make libgtest-dev libgmock-dev libbenchmark-dev libffi-dev pkg-config
}
