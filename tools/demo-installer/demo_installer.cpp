// A demo installer: loads libinstkit.so with dlopen and drives it through the setup_*
// exports and the host interface, printing the status label, the progress bar and, at
// the end, the log box, as an installer's window would show them.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "instkit.h"

namespace {

// Decodes one code point per pass: the lead byte gives the length and the top bits, and each
// continuation byte adds six more. The bytes C4 8D give cp = 4, then (4 << 6) | 0x0D = 0x10D, one
// UTF-16 unit.
std::u16string FromUtf8(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    char32_t cp;
    int n;
    if (c < 0x80) { cp = c; n = 1; }
    else if ((c >> 5) == 6) { cp = c & 0x1F; n = 2; }
    else if ((c >> 4) == 14) { cp = c & 0x0F; n = 3; }
    else { cp = c & 0x07; n = 4; }
    // The bound on i + k keeps a sequence cut off by the end of the string from reading past it; i
    // += n then moves beyond the end and the loop stops.
    for (int k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      // Code points above the 16-bit range become a surrogate pair. For U+1F600 the remainder is
      // 0xF600, whose upper ten bits 0x3D give D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

// The reverse of FromUtf8. The length is passed in, so no terminator is needed and a zero
// character inside the text is carried over like any other.
std::string ToUtf8(const char16_t* s, size_t len) {
  std::string out;
  for (size_t i = 0; i < len; ++i) {
    char32_t cp = s[i];
    // The length test keeps a high surrogate in the last position from reading beyond the text.
    // Otherwise ++i consumes the second half, so the loop does not encode it again: D83D DE00
    // gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < len) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (cp < 0x80) out += static_cast<char>(cp);
    else if (cp < 0x800) { out += static_cast<char>(0xC0 | (cp >> 6)); out += static_cast<char>(0x80 | (cp & 0x3F)); }
    else if (cp < 0x10000) {
      // Three bytes carry 4 + 6 + 6 bits: 0x20AC becomes E2 82 AC.
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      // Four bytes carry 3 + 6 + 6 + 6 bits: 0x1F600 becomes F0 9F 98 80.
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// Text of a string variant (the length stands 4 bytes before the first character).
std::string VariantText(const InstkitVariant& v) {
  // Must come before the length is read, since a zero pointer has nothing in front of it. Only the
  // null type prints as "(null)"; other non-string types and a string without a buffer give empty
  // text, so callers can print the result without testing it.
  if (v.vt != INSTKIT_VT_USTRING || v.value == 0) return v.vt == INSTKIT_VT_NULL ? "(null)" : "";
  const char16_t* p = reinterpret_cast<const char16_t*>(v.value);
  uint32_t len;
  // The length is used as a count of char16_t units, not of bytes. memcpy reads it without
  // treating character memory as a uint32_t object.
  std::memcpy(&len, reinterpret_cast<const char*>(p) - 4, 4);
  return ToUtf8(p, len);
}

// Holds the dlopen handle and looks up exports in it; lib has to be set before the first Get.
struct Api {
  void* lib = nullptr;
  // F cannot be deduced from the name, so callers give it as decltype of the declaration in
  // instkit.h. The pointer type then follows the header, and because decltype does not evaluate
  // its operand, the program needs no link to the library.
  template <typename F>
  F Get(const char* name) {
    void* sym = dlsym(lib, name);
    // A missing export ends the program here, so callers use the returned pointer without a null
    // test.
    if (!sym) {
      std::fprintf(stderr, "demo-installer: %s is missing from the library\n", name);
      std::exit(1);
    }
    return reinterpret_cast<F>(sym);
  }
};

// An empty string means that the option was not given; main tests for that to find missing options
// and to choose the optional steps.
struct Options {
  std::string Library;
  std::string Root;
  bool Service = false;
  bool Guardian = true;
  bool Autostart = false;
  std::string Alias = "DEMO";
  std::string Database;
  std::string Script;
  std::string User = "SYSDBA";
  std::string Backup;  // restored into the database before it is upgraded
  std::string AppUser = "INSTKIT_DEMO";
  bool Stop = true;
  std::string CopyFrom;  // an older installation's database
  std::string CopyInto;  // the new release's database its data moves into
  std::string CopyIntoBackup;  // the new release's backup, restored into CopyInto first
};

// Does not return, which the checks in main rely on. Exit code 2 marks wrong usage, while 1 marks
// a step or a load that failed.
void Usage() {
  std::fprintf(stderr,
               "usage: demo-installer --root DIR --database PATH --script FILE\n"
               "                      [--lib PATH] [--alias NAME] [--user NAME] [--service]\n"
               "                      [--no-guardian] [--autostart] [--keep-running]\n"
               "                      [--backup FILE [--app-user NAME]]\n"
               "                      [--copy-from OLD_PATH --copy-into NEW_PATH [--copy-into-backup FILE]]\n"
               "The password comes from $INSTKIT_DEMO_PASSWORD, never from the command line.\n");
  std::exit(2);
}

// Global because OnChanged compares against them. They are filled in main before the first setup
// call.
uint32_t gStatus = 0, gProgress = 0, gLog = 0;
std::string gLastStatus;
// Starts at -1 so that a first position of 0 counts as a change and is printed.
int gLastProgress = -1;
// OnChanged calls through these pointers, so they must be resolved before a listener is
// registered.
void (*gGetText)(uint32_t, InstkitVariant*) = nullptr;
intptr_t (*gSend)(uint32_t, uint32_t, uintptr_t, intptr_t) = nullptr;
void (*gClear)(InstkitVariant*) = nullptr;

// The notification only says which window changed; the current text or position is fetched from
// the host here. Repeats of the last value are dropped, so a label set twice to the same text
// prints one line.
void OnChanged(void*, uint32_t hwnd, uint32_t) {
  if (hwnd == gStatus) {
    InstkitVariant v{};
    gGetText(hwnd, &v);
    std::string text = VariantText(v);
    // The text is already copied into a std::string, so the variant can be released; clearing it
    // before VariantText would leave that function reading freed memory.
    gClear(&v);
    if (text != gLastStatus) {
      gLastStatus = text;
      std::printf("  [status]   %s\n", text.c_str());
    }
  } else if (hwnd == gProgress) {
    // The position is printed as a percentage without scaling.
    int pos = static_cast<int>(gSend(hwnd, 0x0408 /* PBM_GETPOS */, 0, 0));
    if (pos != gLastProgress) {
      gLastProgress = pos;
      std::printf("  [progress] %d %%\n", pos);
    }
  }
  // Output to a pipe or file is block buffered, so without the flush the progress would appear
  // late and in lumps.
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the option's value and advances the loop's own index, so the value is not parsed as an
    // option. With --root at i = 1 it returns argv[2] and the loop goes on at 3.
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Usage();
      return argv[++i];
    };
    if (a == "--lib") o.Library = next();
    else if (a == "--root") o.Root = next();
    else if (a == "--database") o.Database = next();
    else if (a == "--script") o.Script = next();
    else if (a == "--alias") o.Alias = next();
    else if (a == "--user") o.User = next();
    else if (a == "--service") o.Service = true;
    else if (a == "--no-guardian") o.Guardian = false;
    else if (a == "--autostart") o.Autostart = true;
    else if (a == "--keep-running") o.Stop = false;
    else if (a == "--backup") o.Backup = next();
    else if (a == "--app-user") o.AppUser = next();
    else if (a == "--copy-from") o.CopyFrom = next();
    else if (a == "--copy-into") o.CopyInto = next();
    else if (a == "--copy-into-backup") o.CopyIntoBackup = next();
    else Usage();
  }
  if (o.Root.empty() || o.Database.empty() || o.Script.empty()) Usage();
  // True when exactly one of the two is given: a copy needs both its source and its target.
  if (o.CopyFrom.empty() != o.CopyInto.empty()) Usage();
  if (o.Library.empty()) {
    // The default library is found relative to the program: out/bin/demo-installer looks for
    // out/bin/../lib/libinstkit.so. A name without a slash starts from the current directory.
    std::string self = argv[0];
    auto slash = self.rfind('/');
    o.Library = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/../lib/libinstkit.so";
  }
  const char* pw = std::getenv("INSTKIT_DEMO_PASSWORD");
  // getenv gives null for an unset variable, and a std::string must not be built from null, hence
  // the empty string.
  std::u16string password = FromUtf8(pw ? pw : "");

  Api api;
  // RTLD_NOW makes an unresolved function fail here instead of at its first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookup for libraries loaded later.
  api.lib = dlopen(o.Library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!api.lib) {
    std::fprintf(stderr, "demo-installer: cannot load %s: %s\n", o.Library.c_str(), dlerror());
    return 1;
  }
  // All exports are looked up before any of them is called, so a library that lacks one ends the
  // run before the server is touched.
  auto init = api.Get<decltype(&setup_init)>("setup_init");
  auto lastErr = api.Get<decltype(&setup_get_last_err_string)>("setup_get_last_err_string");
  auto info = api.Get<decltype(&setup_fbserver_info)>("setup_fbserver_info");
  auto start = api.Get<decltype(&setup_fbserver_start)>("setup_fbserver_start");
  auto stop = api.Get<decltype(&setup_fbserver_stop)>("setup_fbserver_stop");
  auto registerAlias = api.Get<decltype(&setup_fbserver_register_alias)>("setup_fbserver_register_alias");
  auto aliasInfo = api.Get<decltype(&setup_fbserver_alias_info)>("setup_fbserver_alias_info");
  auto connect = api.Get<decltype(&setup_db_connect)>("setup_db_connect");
  auto disconnect = api.Get<decltype(&setup_db_disconnect)>("setup_db_disconnect");
  auto xmlScript = api.Get<decltype(&setup_db_xml_script)>("setup_db_xml_script");
  auto addUser = api.Get<decltype(&setup_fbserver_adduser)>("setup_fbserver_adduser");
  auto restore = api.Get<decltype(&setup_fbserver_restore_database)>("setup_fbserver_restore_database");
  auto copyData = api.Get<decltype(&setup_db_copy_data)>("setup_db_copy_data");
  auto createWindow = api.Get<decltype(&instkit_host_create_window)>("instkit_host_create_window");
  auto setListener = api.Get<decltype(&instkit_host_set_window_listener)>("instkit_host_set_window_listener");
  gGetText = api.Get<decltype(&instkit_host_get_window_text)>("instkit_host_get_window_text");
  gSend = api.Get<decltype(&instkit_host_send_message)>("instkit_host_send_message");
  gClear = api.Get<decltype(&instkit_variant_clear)>("instkit_variant_clear");

  gStatus = createWindow(u"STATIC");
  gProgress = createWindow(u"msctls_progress32");
  gLog = createWindow(u"EDIT");
  // The log box gets no listener; its text is read once, at the end.
  setListener(gStatus, OnChanged, nullptr);
  setListener(gProgress, OnChanged, nullptr);

  int failures = 0;
  // Receives the result of a call that has already run, prints it and counts a failure. The error
  // text is fetched at once, before another setup call is made. The returned bool lets callers
  // print output values only after success.
  auto check = [&](const char* what, uint32_t ok) {
    if (ok) {
      std::printf("%s: OK\n", what);
    } else {
      InstkitVariant e{};
      lastErr(&e);
      std::printf("%s: FAILED\n  %s\n", what, VariantText(e).c_str());
      gClear(&e);
      ++failures;
    }
    std::fflush(stdout);
    return ok != 0;
  };

  // Named variables keep the converted strings alive for the calls that take their c_str()
  // pointers.
  std::u16string root = FromUtf8(o.Root), alias = FromUtf8(o.Alias), database = FromUtf8(o.Database);
  std::u16string script = FromUtf8(o.Script), user = FromUtf8(o.User);

  if (!check("setup_init", init(0))) return 1;

  {
    InstkitVariant rootOut{};
    // The service and guardian flags go in holding the requested options; the query after the
    // start begins with zeros.
    uint8_t running = 0, asService = o.Service, guardian = o.Guardian;
    int32_t major = 0, minor = 0;
    if (check("setup_fbserver_info (before)", info(&rootOut, &running, &asService, &guardian, &major, &minor)))
      std::printf("  root %s, running %d, service %d, guardian %d, version %d.%d\n", VariantText(rootOut).c_str(),
                  running, asService, guardian, major, minor);
    // Outside the condition, so the variant is cleared after a failed call too.
    gClear(&rootOut);
  }

  std::printf("setup_fbserver_start %s (%s, %s guardian)\n", o.Root.c_str(), o.Service ? "service" : "application",
              o.Guardian ? "with" : "without");
  // Gates the database steps only; the stop at the end does not depend on it.
  bool started = check("setup_fbserver_start", start(root.c_str(), o.Autostart, o.Service, o.Guardian, gStatus, gProgress));

  if (started) {
    InstkitVariant rootOut{};
    uint8_t running = 0, asService = 0, guardian = 0;
    int32_t major = 0, minor = 0;
    if (check("setup_fbserver_info (after)", info(&rootOut, &running, &asService, &guardian, &major, &minor)))
      std::printf("  root %s, running %d, service %d, guardian %d, version %d.%d\n", VariantText(rootOut).c_str(),
                  running, asService, guardian, major, minor);
    gClear(&rootOut);

    uint8_t exists = 0;
    // The path from the command line stays in use when the alias cannot be registered or looked
    // up, or when the lookup gives no string.
    std::u16string dbPath = database;
    if (check("setup_fbserver_register_alias", registerAlias(alias.c_str(), database.c_str(), &exists))) {
      InstkitVariant path{};
      if (check("setup_fbserver_alias_info", aliasInfo(alias.c_str(), &path, &exists)) && path.vt == INSTKIT_VT_USTRING)
        dbPath = FromUtf8(VariantText(path));
      std::printf("  alias %s = %s, file exists %d\n", o.Alias.c_str(), VariantText(path).c_str(), exists);
      gClear(&path);
    }

    // The real Firebird 3 server reads its own databases.conf, not the installation's
    // aliases.conf, so the demo connects with the path the alias names.
    std::u16string clientLib = root + u"/bin/fbclient.dll";
    // Firebird's host:path form, which connects over the network to the server:
    // localhost:/data/demo.fdb.
    std::u16string dbText = u"localhost:" + dbPath;

    if (!o.Backup.empty()) {
      // The application's user; the library remembers SYSDBA's password from here on, so
      // the restore needs no login dialog.
      std::u16string appUser = FromUtf8(o.AppUser), backup = FromUtf8(o.Backup);
      InstkitVariant e{};
      // Called outside check because one kind of failure is tolerated: when the message says this
      // build lacks the function, it is printed but not counted.
      if (!addUser(password.c_str(), appUser.c_str(), u"Demo", u"", u"Instkit", password.c_str())) {
        lastErr(&e);
        // Copied before the variant is cleared, since the search and the print below still need
        // the text.
        const std::string why = VariantText(e);
        gClear(&e);
        // A library built without server-user administration still takes SYSDBA's password.
        if (why.find("není v této verzi knihovny instkit k dispozici") != std::string::npos)
          std::printf("setup_fbserver_adduser: not in this build of the library\n  %s\n", why.c_str());
        else
          check("setup_fbserver_adduser", 0);
      } else {
        check("setup_fbserver_adduser", 1);
      }
      std::printf("setup_fbserver_restore_database %s -> %s\n", o.Backup.c_str(), ToUtf8(dbText.data(), dbText.size()).c_str());
      // Runs whether or not the user was added, and its own failure does not stop the later steps;
      // each step is counted by itself.
      check("setup_fbserver_restore_database", restore(backup.c_str(), dbText.c_str(), user.c_str(), 1, gLog, 0));
    }
    int32_t srvMajor = 0, srvMinor = 0, odsMajor = 0, odsMinor = 0, v[4] = {0, 0, 0, 0};
    if (check("setup_db_connect", connect(clientLib.c_str(), dbText.c_str(), user.c_str(), password.c_str(), &srvMajor,
                                          &srvMinor, &odsMajor, &odsMinor, &v[0], &v[1], &v[2], &v[3], 1)))
      std::printf("  server %d.%d, on-disk structure %d.%d, schema version %d.%d.%d.%d\n", srvMajor, srvMinor,
                  odsMajor, odsMinor, v[0], v[1], v[2], v[3]);
    // Closed before the script runs, which is given the database and login itself. The argument is
    // 0 here because another connect follows.
    check("setup_db_disconnect", disconnect(0));

    check("setup_db_xml_script", xmlScript(dbText.c_str(), user.c_str(), password.c_str(), script.c_str(), gLog, 0, 0));

    // Connects again so that the schema version printed here can be compared with the one before
    // the script.
    if (check("setup_db_connect (after the upgrade)",
              connect(clientLib.c_str(), dbText.c_str(), user.c_str(), password.c_str(), &srvMajor, &srvMinor,
                      &odsMajor, &odsMinor, &v[0], &v[1], &v[2], &v[3], 1)))
      std::printf("  schema version %d.%d.%d.%d\n", v[0], v[1], v[2], v[3]);
    check("setup_db_disconnect (unload the client library)", disconnect(1));

    if (!o.CopyFrom.empty()) {
      // An installer restores the new release's database first and moves the older
      // installation's data into it, as the connected user.
      const std::u16string oldText = u"localhost:" + FromUtf8(o.CopyFrom);
      const std::u16string newText = u"localhost:" + FromUtf8(o.CopyInto);
      if (!o.CopyIntoBackup.empty()) {
        const std::u16string backup = FromUtf8(o.CopyIntoBackup);
        std::printf("setup_fbserver_restore_database %s -> %s\n", o.CopyIntoBackup.c_str(), o.CopyInto.c_str());
        check("setup_fbserver_restore_database (new release)",
              restore(backup.c_str(), newText.c_str(), user.c_str(), 1, gLog, 0));
      }
      std::printf("setup_db_copy_data %s -> %s\n", o.CopyFrom.c_str(), o.CopyInto.c_str());
      check("setup_db_copy_data", copyData(oldText.c_str(), newText.c_str(), gLog, 0));
    }
  }

  // Also runs after a failed start, and a failed stop counts towards the exit code.
  if (o.Stop) check("setup_fbserver_stop", stop());

  // The restores, the script and the copy were all given this one log window, so a single read
  // after the last step covers them.
  InstkitVariant log{};
  gGetText(gLog, &log);
  std::printf("\n----- log box -----\n%s\n-------------------\n", VariantText(log).c_str());
  gClear(&log);
  // One failed check is enough for exit code 1, even when later steps succeeded.
  return failures == 0 ? 0 : 1;
}
