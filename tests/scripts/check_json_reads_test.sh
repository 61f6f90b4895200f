#!/usr/bin/env bash
# The check for direct JSON parses, against a small tree: every form of a direct read is named
# with its file and line, the reader itself and the tests may parse, and look-alikes (another
# type's parse, a shift, a template's closing brackets) pass. Then the repository itself passes.
set -euo pipefail
check="$1"
repo="$2"
tree="$(mktemp -d)"
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/agent" "$tree/base" "$tree/tests/agent" "$tree/build/gen"
cat >"$tree/agent/reads.cpp" <<'CPP'
auto a = nlohmann::json::parse(text);
auto b = OrderedJson::parse(text, nullptr, false);
auto c = Json::parse(text.begin(), text.end());
auto d = nlohmann::ordered_json::parse(text);
auto e = json::from_cbor(bytes);
auto f = "{\"a\":1}"_json;
  file >> value;
bool g = nlohmann::json::sax_parse(text, &sax);
auto h = nlohmann::basic_json<>::parse(text);
CPP
cat >"$tree/agent/fine.cpp" <<'CPP'
auto a = RequestJsonDoc::parse(text);
auto b = url::parse(text);
auto c = json_io::parse_json(text);
std::vector<std::pair<char, char>> ranges;
int d = bits >> shift;
auto e = ptr->_json_pointer;
CPP
echo 'auto a = Json::sax_parse(text.begin(), text.end(), &builder);' >"$tree/base/json_parse.cpp"
echo 'auto a = json::parse(expected);' >"$tree/tests/agent/a_test.cpp"
echo 'auto a = json::parse(generated);' >"$tree/build/gen/x.cpp"

set +e
out="$(bash "$check" "$tree" 2>&1)"
rc=$?
set -e
expected="agent/reads.cpp:1:
agent/reads.cpp:2:
agent/reads.cpp:3:
agent/reads.cpp:4:
agent/reads.cpp:5:
agent/reads.cpp:6:
agent/reads.cpp:7:
agent/reads.cpp:8:
agent/reads.cpp:9:"
named="$(grep -oE '^[a-z/_.]+\.cpp:[0-9]+:' <<<"$out" || true)"
if [[ $rc -eq 0 || "$named" != "$expected" ]]; then
  echo "the check on the small tree (exit $rc) said:"
  echo "$out"
  echo "expected a failure naming exactly:"
  echo "$expected"
  exit 1
fi
bash "$check" "$repo"
