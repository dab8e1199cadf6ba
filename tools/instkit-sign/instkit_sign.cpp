// instkit-sign: makes the key pair of signed update scripts, signs every step of an update
// script and checks the signatures as the library does. The private key stays with the
// installer author: only the public key goes to the library (INSTKIT_SCRIPT_PUBLIC_KEY).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "rtl/textfile.h"
#include "schema_upgrade/step_signature.h"
#include "tools/instkit-sign/step_signer.h"

namespace {

const char* kUsage =
    "usage: instkit-sign keygen PRIVATE.pem PUBLIC.pem\n"
    "       instkit-sign sign --key PRIVATE.pem update.xml\n"
    "       instkit-sign verify [--key PUBLIC.pem] update.xml\n"
    "keygen makes a new ECDSA P-256 key pair (it never replaces a file; the private key is\n"
    "readable by its owner alone). sign signs every step of the update script and writes\n"
    "it back in layout 2.0. verify prints one line per step, its version and OK or why it\n"
    "is refused, and exits 1 when any is; without --key it uses the library's setting\n"
    "($INSTKIT_SCRIPT_PUBLIC_KEY, else the key built in).\n";

struct TUsageError {
  std::string Message;
};

std::string Utf8(StringView s) { return StringToUtf8(s); }

// A new file with these bytes; an existing one is never replaced.
void WriteNewFile(const std::string& path, const std::string& bytes, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) throw Exception(Utf8ToString("cannot create " + path + ": " + std::strerror(errno)));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      close(fd);
      unlink(path.c_str());
      throw Exception(Utf8ToString("cannot write " + path + ": " + std::strerror(error)));
    }
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0 || close(fd) != 0) {
    const int error = errno;
    unlink(path.c_str());
    throw Exception(Utf8ToString("cannot write " + path + ": " + std::strerror(error)));
  }
}

int Keygen(const std::string& privatePath, const std::string& publicPath) {
  if (privatePath == publicPath) throw TUsageError{"the two key files must differ"};
  const TStepKeyPair pair = GenerateStepKeyPair();
  WriteNewFile(privatePath, pair.PrivatePem, 0600);
  try {
    WriteNewFile(publicPath, pair.PublicPem, 0644);
  } catch (...) {
    unlink(privatePath.c_str());  // a private key without its public half is of no use
    throw;
  }
  std::cerr << "wrote the private key to " << privatePath << " and the public key to " << publicPath << '\n';
  return 0;
}

int Sign(const std::string& keyPath, const String& script) {
  const TStepSigner signer(ReadFileBytes(Utf8ToString(keyPath), 64 * 1024));
  const int count = SignUpdateScriptFile(signer, script);
  std::cerr << "signed " << count << " step(s) of " << Utf8(script) << '\n';
  return 0;
}

const char* StateText(TStepSignatureState state) {
  switch (state) {
    case ssValid: return "OK";
    case ssMissing: return "no signature";
    case ssMalformed: return "malformed signature";
    case ssMismatch: return "signature does not match";
  }
  return "?";
}

int Verify(const std::string& keyPath, const String& fileName) {
  std::shared_ptr<const TP256PublicKey> key;
  if (keyPath.empty()) {
    key = ConfiguredStepPublicKey();
    if (!key) throw TUsageError{"no public key: give --key or set INSTKIT_SCRIPT_PUBLIC_KEY"};
  } else {
    key = ParseStepPublicKey(ReadFileBytes(Utf8ToString(keyPath), 64 * 1024));
    if (!key) throw Exception(Utf8ToString(keyPath + " does not hold an ECDSA P-256 public key in PEM"));
  }
  // Every step is read and judged; the load itself refuses none.
  TXMLDBScript script(u"XMLDBScript1");
  std::map<int64_t, TStepSignatureState> states;
  script.OnCheckSignature = [&](TXMLDBVersion& step, const String& signature, bool& isOK) {
    states[step.Version().Value()] = CheckStepSignature(*key, step, signature);
    isOK = true;
  };
  script.LoadFromFile(fileName);
  if (script.ScriptVersion() < TFBDBVersion(2, 0, 0, 0)) {
    std::cout << Utf8(fileName) << ": layout " << Utf8(script.ScriptVersionStr())
              << " carries no signatures; sign it to write it in layout 2.0\n";
    return 1;
  }
  bool allValid = true;
  for (int i = 0; i < script.Versions().Count(); ++i) {
    const TXMLDBVersion& step = script.Versions()[i];
    const TStepSignatureState state = states.at(step.Version().Value());
    allValid = allValid && state == ssValid;
    std::cout << Utf8(step.VersionString()) << ' ' << StateText(state) << '\n';
  }
  return allValid ? 0 : 1;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) throw TUsageError{""};
  const std::string& command = args[0];
  if (command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  if (command == "keygen") {
    if (args.size() != 3) throw TUsageError{""};
    return Keygen(args[1], args[2]);
  }
  std::string key;
  std::vector<std::string> rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--key") {
      if (++i == args.size()) throw TUsageError{"--key needs a file"};
      key = args[i];
    } else if (args[i].rfind("--", 0) == 0) {
      throw TUsageError{"unknown option " + args[i]};
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.size() != 1) throw TUsageError{""};
  if (command == "sign") {
    if (key.empty()) throw TUsageError{"sign needs --key PRIVATE.pem"};
    return Sign(key, Utf8ToString(rest[0]));
  }
  if (command == "verify") return Verify(key, Utf8ToString(rest[0]));
  throw TUsageError{"unknown command " + command};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    return Run(args);
  } catch (const TUsageError& e) {
    if (!e.Message.empty()) std::cerr << "instkit-sign: " << e.Message << '\n';
    std::cerr << kUsage;
    return 2;
  } catch (const Exception& e) {
    std::cerr << "instkit-sign: " << Utf8(e.Message()) << '\n';
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "instkit-sign: " << e.what() << '\n';
    return 1;
  }
}
