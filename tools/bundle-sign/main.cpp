// quelt-bundle-sign: keys and signed web bundles for tests and releases.
//
//   quelt-bundle-sign keygen <key-file>        new key pair; writes the secret key (Base64) to the
//                                              file (mode 0600) and prints the public key (Base64)
//   quelt-bundle-sign pubkey <key-file>        prints the public key of a secret key file
//   quelt-bundle-sign sign <key-file> <file>   writes <file>.sig, the signature file of <file>
//   quelt-bundle-sign make <key-file> <build-folder> <out-folder> <build-number> <version>
//                     [--entry index.html] [--min-shell 1] [--channel stable] [--archive name.zip]
//                                              packs the folder and writes archive, manifest and
//                                              signature
#include <sodium.h>
#include <sys/stat.h>

#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "tools/bundle-sign/bundle_writer.hpp"
#include "web_bundle/manifest.hpp"

namespace {

using quelt::tools::SecretKey;

// Returns 2, which sets wrong usage apart from the exit code 1 of a failed operation.
int usage() {
  std::cerr
      << "usage: quelt-bundle-sign keygen <key-file> | pubkey <key-file> | sign <key-file> <file> "
         "|\n"
         "       make <key-file> <build-folder> <out-folder> <build-number> <version> [--entry E]\n"
         "            [--min-shell N] [--channel C] [--archive PATH]\n";
  return 2;
}

// A file that cannot be opened reads as an empty string, the same as an empty file; load_key turns
// that away by its length check.
std::string read_all(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool load_key(const std::string &path, SecretKey &key) {
  std::string text = read_all(path);
  // keygen ends the key file with a newline, which has to go before the Base64 is decoded.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  auto bytes = quelt::base64_decode(text);
  // The decoded size must be exactly 64 bytes, because the copy below fills a fixed array without
  // a bound of its own. On failure `key` is left untouched.
  if (!bytes || bytes->size() != key.size()) {
    std::cerr << "quelt-bundle-sign: " << path << " is not a secret key file\n";
    return false;
  }
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return true;
}

std::string public_of(const SecretKey &key) {
  std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
  // libsodium's 64-byte secret key carries the public key in its second half, so it can be read
  // out without the seed being expanded again.
  crypto_sign_ed25519_sk_to_pk(pk, key.data());
  return quelt::base64_encode(quelt::ByteView(pk, sizeof pk));
}

// Accepts only a text that is a decimal number from end to end: "42" passes, while "", "-1", "42x"
// and a value above 64 bits fail. For "42x" `out` already holds 42 when false is returned, so
// callers must not use it then.
bool parse_u64(const std::string &text, std::uint64_t &out) {
  auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

int main(int argc, char **argv) {
  // A negative result is the only failure; a repeated call returns 1, so write_signed_bundle can
  // initialise again.
  if (sodium_init() < 0) return 1;
  // The program name is dropped, so args[0] is the command and the sizes tested below count the
  // command itself.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string &cmd = args[0];
  if (cmd == "keygen" && args.size() == 2) {
    std::uint8_t pk[crypto_sign_PUBLICKEYBYTES];
    SecretKey sk;
    crypto_sign_keypair(pk, sk.data());
    ::umask(077);
    // The umask must be set before this line creates the file: the default 0666 without the bits
    // of 077 gives 0600.
    std::ofstream out(args[1], std::ios::trunc);
    out << quelt::base64_encode(sk) << "\n";
    // The comma operator prints the message first and then makes 1 the returned value.
    if (!out) return std::cerr << "quelt-bundle-sign: cannot write " << args[1] << "\n", 1;
    std::cout << quelt::base64_encode(quelt::ByteView(pk, sizeof pk)) << "\n";
    return 0;
  }
  if (cmd == "pubkey" && args.size() == 2) {
    SecretKey sk;
    if (!load_key(args[1], sk)) return 1;
    std::cout << public_of(sk) << "\n";
    return 0;
  }
  if (cmd == "sign" && args.size() == 3) {
    SecretKey sk;
    if (!load_key(args[1], sk)) return 1;
    std::ofstream out(args[2] + ".sig", std::ios::binary | std::ios::trunc);
    // `make` signs its manifest through the same function, so both commands produce the same
    // signature format.
    out << quelt::tools::signature_file_text(read_all(args[2]), sk);
    return out ? 0 : 1;
  }
  // Six words are fixed, the command included; whatever follows is read as options.
  if (cmd == "make" && args.size() >= 6) {
    SecretKey sk;
    if (!load_key(args[1], sk)) return 1;
    quelt::tools::BundleSpec spec;
    spec.source = args[2];
    spec.out = args[3];
    if (!parse_u64(args[4], spec.build_number)) return usage();
    spec.version = args[5];
    // Options come in name and value pairs. With nine words the loop reaches i = 8, finds no value
    // at index 9 and shows the usage. A repeated option overrides the earlier one.
    for (std::size_t i = 6; i < args.size(); i += 2) {
      if (i + 1 >= args.size()) return usage();
      const std::string &opt = args[i], &val = args[i + 1];
      if (opt == "--entry")
        spec.entry = val;
      else if (opt == "--channel")
        spec.channel = val;
      else if (opt == "--archive")
        spec.archive_path = val;
      else if (opt == "--min-shell") {
        if (!parse_u64(val, spec.min_shell_version)) return usage();
      } else
        return usage();
    }
    // Errors from here on concern the packing and not the command line, so they exit with 1.
    if (auto s = quelt::tools::write_signed_bundle(spec, sk); !s) {
      std::cerr << "quelt-bundle-sign: " << s.error() << "\n";
      return 1;
    }
    return 0;
  }
  // Reached by an unknown command and by a known one with the wrong number of words.
  return usage();
}
