#!/usr/bin/env bash
# Installs what is needed, builds the release configuration and starts Quillmar.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target quillmar_app
exec build/release/src/quillmar_app
