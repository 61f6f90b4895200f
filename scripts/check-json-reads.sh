#!/usr/bin/env bash
# Fails when code reads JSON text with nlohmann directly instead of through the reader of
# outside JSON (base/json_parse.hpp), which refuses nesting deeper than 127 levels and anything
# after the value. Usage: check-json-reads.sh [source root] (default: this repository).
# Only the reader itself and the tests (which parse their own expected texts) may call the
# library's parser.
set -euo pipefail
root="$(cd "${1:-$(dirname "$0")/..}" && pwd)"

# Paths (relative to the root) where a direct parse is allowed.
allowed='^(base/json_parse\.cpp|tests/.*)$'

# A parse through a JSON type (json, Json, ordered_json, OrderedJson, basic_json<...>), the
# binary readers, the reader's machinery, the "..."_json literal, and a stream read into a value
# (a statement of the form `in >> value;`).
patterns=(
  '(^|[^A-Za-z0-9_])(json|Json|ordered_json|OrderedJson|basic_json(<[^>]*>)?)::(parse|sax_parse)[[:space:]]*\('
  '(^|[^A-Za-z0-9_])(from_cbor|from_msgpack|from_bson|from_ubjson|from_bjdata)[[:space:]]*\('
  '(^|[^A-Za-z0-9_])(sax_parse|json_sax_dom_parser|json_sax_dom_callback_parser|detail::parser)([^A-Za-z0-9_]|$)'
  '"_json([^A-Za-z0-9_]|$)'
  '^[[:space:]]*[A-Za-z_][A-Za-z0-9_:.()"]*[[:space:]]*>>[[:space:]]*[A-Za-z_][A-Za-z0-9_]*[[:space:]]*;'
)
expr="$(IFS='|'; echo "${patterns[*]}")"

found=0
while IFS= read -r -d '' file; do
  rel="${file#"$root"/}"
  [[ "$rel" =~ $allowed ]] && continue
  if hits="$(grep -nE "$expr" "$file")"; then
    while IFS= read -r hit; do
      echo "$rel:$hit"
    done <<<"$hits"
    found=1
  fi
done < <(find "$root" -mindepth 1 \( -name '.git' -o -name 'build*' -o -name 'node_modules' \) -prune -o \
  -type f \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' -o -name '*.ipp' \) \
  -print0 | sort -z)

if ((found)); then
  echo "JSON text is read with nlohmann directly above; use json_io::parse_json or" \
    "json_io::parse_ordered_json (base/json_parse.hpp)." >&2
  exit 1
fi
echo "every JSON read goes through base/json_parse.hpp"
