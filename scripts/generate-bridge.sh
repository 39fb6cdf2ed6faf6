#!/usr/bin/env bash
# Writes the page's bridge contract (ui/src/bridge/generated/contract.ts) from
# the core's declarations and type-checks the page against it. Run it after
# changing a command, an event or a vocabulary in the core; the
# bridge.contract test fails until it has run.
#
# Every step that fails stops the script with a non-zero exit and says which
# step it was: the build, the description (the committed contract is then
# left as it was) or the page's type check against the new contract.
set -euo pipefail
cd "$(dirname "$0")/.."
contract=ui/src/bridge/generated/contract.ts
log=$(mktemp)
fresh=$(mktemp)
trap 'rm -f "$log" "$fresh"' EXIT

fail() {
  echo "generate-bridge: $*" >&2
  exit 1
}

if ! scripts/build.sh >"$log" 2>&1; then
  if grep -q "error TS[0-9]" "$log"; then
    grep -E "error TS[0-9]+" "$log" | head -n 40 >&2
    fail "the build stopped at the page's type check (errors above), so the core could not be asked for the" \
      "contract. If the page already uses a command, event or type that $contract lacks, set that use aside," \
      "run this script, then bring it back; a name the core does not declare must be declared in the core first."
  fi
  tail -n 40 "$log" >&2
  fail "the build failed (last lines above); $contract was not regenerated."
fi

if ! build/halvern describe --typescript >"$fresh" 2>"$log"; then
  cat "$log" >&2
  fail "'build/halvern describe --typescript' failed (above); $contract was left as it was."
fi
if [ ! -s "$fresh" ]; then
  fail "'build/halvern describe --typescript' printed nothing; $contract was left as it was."
fi
cat "$fresh" >"$contract"
echo "$contract is up to date"

tsc=ui/node_modules/.bin/tsc
[ -x "$tsc" ] || fail "the page cannot be type-checked: $tsc is missing (run scripts/setup.sh)."
if ! (cd ui && node_modules/.bin/tsc --noEmit -p tsconfig.json) >"$log" 2>&1; then
  head -n 40 "$log" >&2
  fail "the page does not type-check against the new contract (errors above): it uses a command, event or" \
    "type the core no longer declares in that form."
fi
echo "the page type-checks against it"
