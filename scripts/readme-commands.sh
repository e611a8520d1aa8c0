#!/usr/bin/env bash
# Writes the README's table of confconv commands from the commands' own help
# texts (confconv help --markdown), between its two marker lines. Run after a
# command or its usage changes; a test fails while the README is out of step.
set -euo pipefail
cd "$(dirname "$0")/.."

confconv=${1:-build/bin/confconv}
table=$("$confconv" help --markdown)
python3 - "$table" <<'PY'
import sys
begin = "<!-- confconv commands:"
end = "<!-- end of confconv commands -->"
text = open("README.md").read()
a = text.index(begin)
a = text.index("\n", a) + 1
b = text.index(end)
open("README.md", "w").write(text[:a] + sys.argv[1] + "\n" + text[b:])
PY
