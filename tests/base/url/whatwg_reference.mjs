// Reference side of the URL differential test: parses each input with Node's URL and prints one
// JSON array of {ok, href, host, origin} in input order. An input is a string (parsed without a
// base) or a pair [input, base].
import { readFileSync } from 'node:fs';

const inputs = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const results = inputs.map((input) => {
  try {
    const u = Array.isArray(input) ? new URL(input[0], input[1]) : new URL(input);
    return { ok: true, href: u.href, host: u.host, origin: u.origin };
  } catch {
    return { ok: false };
  }
});
process.stdout.write(JSON.stringify(results));
