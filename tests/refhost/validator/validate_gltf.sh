#!/usr/bin/env bash
# The glTF validator (validate_gltf.js, same arguments) for the tests. Without
# node or the validator it exits 77, which the tests report as a skip, unless
# KAVRI_REQUIRE_TEST_TOOLS is set (the test command sets it): then 1.
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v node >/dev/null || [ ! -f "$here/node_modules/gltf-validator/package.json" ]; then
  echo "the glTF validator is not installed (scripts/setup.sh installs it, or: npm ci --prefix $here)"
  [ -n "${KAVRI_REQUIRE_TEST_TOOLS:-}" ] && exit 1
  exit 77
fi
exec node "$here/validate_gltf.js" "$@"
