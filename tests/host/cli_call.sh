#!/usr/bin/env bash
# The command line as an operator meets it: `halvern call` boots the core as
# the window does, so every command sees the session of the last launch, and
# a machine without a keyring still signs in, for that launch only.
set -euo pipefail
bin=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
demo='{"email":"jane.citizen@example.org","password":"demo","demoOnly":true}'

fail() { echo "FAIL: $*" >&2; exit 1; }

# No Secret Service at all: signed in, told why the session is not kept.
answer=$(DBUS_SESSION_BUS_ADDRESS=disabled: "$bin" --data-dir "$scratch/no-keyring" call identity.login "$demo")
grep -q '"status": "signed_in"' <<<"$answer" || fail "no sign-in without a keyring: $answer"
grep -q 'signed in for this session only' <<<"$answer" || fail "the session-only notice is missing: $answer"

# With the keyring of the test session: the next launch restores the session
# before any command runs, not only before the identity commands.
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no D-Bus session: run through scripts/test.sh"
data="$scratch/keyring"
"$bin" --data-dir "$data" call identity.login "$demo" >/dev/null
sqlite3 "$data/halvern.db" "INSERT INTO module_entities (id, entity_type, entity_id, organization_id, name, data,
  created_at, updated_at) VALUES ('po-cli-1', 'PURCHASE_ORDER', 'PO-CLI-1', 'org-example', 'Framing timber',
  '{\"status\":\"draft\"}', '2026-01-05T00:00:00.000Z', '2026-01-05T00:00:00.000Z')"
answer=$("$bin" --data-dir "$data" call actionQueue.waitingOnMe)
"$bin" --data-dir "$data" call identity.logout >/dev/null
grep -q '"total": 1' <<<"$answer" || fail "the restored session did not reach actionQueue.waitingOnMe: $answer"
answer=$("$bin" --data-dir "$data" call actionQueue.waitingOnMe)
grep -q '"total": 0' <<<"$answer" || fail "signed out, yet items wait on somebody: $answer"
echo "1 passed, 0 failed"
