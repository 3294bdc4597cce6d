// The built plug-in, loaded the way a host loads it: the entry point, the string record's exported
// readers, and the exact list of names the library exports.
#include <cxxabi.h>
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recording_resolver.h"
#include "vre.h"

namespace {

void* Plugin() {
  static void* handle = dlopen(VUSK_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  return handle;
}

template <class T>
T Symbol(const char* name) {
  void* handle = Plugin();
  return handle ? reinterpret_cast<T>(dlsym(handle, name)) : nullptr;
}

// A host for the entry point: it records the announcement and nothing else (no version, so the
// plug-in registers nothing and asks for the version again at every load).
std::vector<int32_t> gAnnounced;
void Announce(int32_t version) { gAnnounced.push_back(version); }

struct EntryPointCase {
  bool hostHasAnnouncement;
  std::vector<int32_t> announced;
};
const EntryPointCase kEntryPointCases[] = {{true, {9}}, {false, {}}};

using BuiltPluginTest = HostInterfaceTest;

TEST_F(BuiltPluginTest, EntryPointStoresTheResolverAnnouncesNineAndRegisters) {
  ASSERT_NE(Plugin(), nullptr) << dlerror();
  auto pluginMain = Symbol<void (*)(VUSKResolver)>("VUSKPluginMain");
  auto pluginResolver = Symbol<VUSKResolver*>("gResolver");
  ASSERT_NE(pluginMain, nullptr);
  ASSERT_NE(pluginResolver, nullptr);
  for (const EntryPointCase& c : kEntryPointCases) {
    SCOPED_TRACE(c.hostHasAnnouncement ? "with RegisterPluginVersion" : "without it");
    resolver.entries.clear();
    resolver.asked.clear();
    gAnnounced.clear();
    if (c.hostHasAnnouncement) resolver.Answer("RegisterPluginVersion", &Announce);
    for (int load = 1; load <= 2; ++load) {
      pluginMain(&RecordingResolver::Resolve);
      EXPECT_EQ(*pluginResolver, &RecordingResolver::Resolve);
      // The announcement comes first, is never cached, and registration follows it.
      ASSERT_GE(resolver.asked.size(), 2u * load);
      EXPECT_EQ(resolver.TimesAsked("RegisterPluginVersion"), load);
      EXPECT_EQ(resolver.TimesAsked("VUSKGetQXVersion"), load);
    }
    EXPECT_EQ(resolver.asked.front(), "RegisterPluginVersion");
    EXPECT_EQ(resolver.asked[1], "VUSKGetQXVersion");
    std::vector<int32_t> expected;
    for (int load = 0; load < 2; ++load)
      expected.insert(expected.end(), c.announced.begin(), c.announced.end());
    EXPECT_EQ(gAnnounced, expected);
  }
  *pluginResolver = nullptr;
}

// The string record's readers, called as another plug-in's compiled code calls them: the record's
// address (possibly nil) is their one argument.
TEST_F(BuiltPluginTest, StringReadersAcceptANilRecord) {
  ASSERT_NE(Plugin(), nullptr) << dlerror();
  auto length = Symbol<uint32_t (*)(VUSKstringStruct*)>("_ZN16VUSKstringStruct6LengthEv");
  auto cstring = Symbol<const char* (*)(VUSKstringStruct*)>("_ZN16VUSKstringStruct7CStringEv");
  auto pstring =
      Symbol<const unsigned char* (*)(VUSKstringStruct*)>("_ZN16VUSKstringStruct7PStringEv");
  ASSERT_TRUE(length && cstring && pstring);

  EXPECT_EQ(length(nullptr), 0u);
  ASSERT_NE(cstring(nullptr), nullptr);
  EXPECT_EQ(cstring(nullptr)[0], '\0');
  ASSERT_NE(pstring(nullptr), nullptr);
  EXPECT_EQ(pstring(nullptr)[0], 0);

  unsigned char buffer[] = {3, 'a', 'b', 'c', 0};
  VUSKstringStruct s{};
  s.buffer = buffer;
  s.length = 3;
  EXPECT_EQ(length(&s), 3u);
  EXPECT_STREQ(cstring(&s), "abc");
  EXPECT_EQ(pstring(&s), buffer);

  VUSKstringStruct noBuffer{};  // a record without text reads as empty too
  EXPECT_STREQ(cstring(&noBuffer), "");
  EXPECT_EQ(pstring(&noBuffer)[0], 0);
}

// ---- The export list ----------------------------------------------------------------------------

// The names exported with plain C names.
const char* const kPlainExports[] = {
    "VUSKPluginMain", "PluginEntry", "gResolver", "HCallResolver", "VUSKGetClassData",
    "RegExClass", "RegExOptionsClass", "RegExMatchClass", "RegExExceptionClass",
    "RegExSearchPatternExceptionClass", "kEncodingUnknown", "kEncodingASCII", "kEncodingMacRoman",
    "kEncodingUTF8", "gLineEndType", "gPlatformEndChar", "GetLineEndChar", "vre_compile",
    "vre_study", "vre_exec", "vre_version", "vre_info", "vre_fullinfo", "vre_copy_substring",
    "vre_get_substring", "vre_get_substring_list", "vre_free_substring",
    "vre_free_substring_list", "vre_malloc", "vre_free", "vre_expand", "vre_replace",
};

// Besides the catalogue's resolving wrappers, the C++ functions that need no host call.
const char* const kRecordFunctions[] = {
    "SetClassConsoleSafe", "VUSKGetControlData", "VUSKstringToOSType",
    "VUSKstringStruct::Length", "VUSKstringStruct::CString", "VUSKstringStruct::PString",
};

// Symbols every shared library carries.
const char* const kLinkerSymbols[] = {"_init", "_fini", "_edata", "_end", "__bss_start"};

std::vector<std::string> DefinedDynamicSymbols(const char* library = VUSK_PLUGIN_PATH) {
  std::vector<std::string> names;
  const std::string command = std::string("nm -D --defined-only '") + library + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return names;
  char line[4096];
  while (fgets(line, sizeof line, pipe)) {
    char address[64], type[8], name[4000];
    if (sscanf(line, "%63s %7s %3999s", address, type, name) == 3) names.emplace_back(name);
  }
  pclose(pipe);
  return names;
}

// The function's name without its parameter list, or empty if `symbol` is not a C++ name.
std::string DemangledBaseName(const std::string& symbol) {
  int status = 0;
  char* text = abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return "";
  std::string name(text);
  free(text);
  return name.substr(0, name.find('('));
}

TEST(ExportListTest, ThePluginExportsExactlyTheDocumentedNames) {
  const std::vector<std::string> symbols = DefinedDynamicSymbols();
  ASSERT_FALSE(symbols.empty()) << "cannot read the dynamic symbols of " << VUSK_PLUGIN_PATH;

  std::multiset<std::string> expectedCpp(std::begin(kRecordFunctions), std::end(kRecordFunctions));
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) expectedCpp.insert(#name);
#include "service_catalogue.def"
#undef VUSK_SERVICE
  const std::set<std::string> expectedPlain(std::begin(kPlainExports), std::end(kPlainExports));
  const std::set<std::string> linker(std::begin(kLinkerSymbols), std::end(kLinkerSymbols));

  std::set<std::string> plain;
  std::multiset<std::string> cpp;
  for (const std::string& symbol : symbols) {
    if (linker.count(symbol)) continue;
    if (symbol.rfind("__odr_asan", 0) == 0) continue;  // AddressSanitizer's marks of exported data
    const std::string base = symbol.rfind("_Z", 0) == 0 ? DemangledBaseName(symbol) : "";
    if (!base.empty())
      cpp.insert(base);
    else
      plain.insert(symbol);
  }
  EXPECT_EQ(plain, expectedPlain);
  EXPECT_EQ(cpp, expectedCpp);
  EXPECT_EQ(cpp.size(), 169u);
}

// The engine library exports the engine's C interface and nothing else: no C++ name, no host name.
TEST(ExportListTest, TheEngineLibraryExportsOnlyTheEngine) {
  const std::vector<std::string> symbols = DefinedDynamicSymbols(VUSK_VRE_LIBRARY_PATH);
  ASSERT_FALSE(symbols.empty()) << "cannot read the dynamic symbols of " << VUSK_VRE_LIBRARY_PATH;
  std::set<std::string> expected;
  for (const char* name : kPlainExports)
    if (strncmp(name, "vre_", 4) == 0) expected.insert(name);
  expected.insert({"gLineEndType", "gPlatformEndChar", "GetLineEndChar"});
  const std::set<std::string> linker(std::begin(kLinkerSymbols), std::end(kLinkerSymbols));
  std::set<std::string> exported;
  for (const std::string& symbol : symbols)
    if (!linker.count(symbol) && symbol.rfind("__odr_asan", 0) != 0) exported.insert(symbol);
  EXPECT_EQ(exported, expected);
}

// The engine library runs on its own, and its version is the one its header declares.
TEST(ExportListTest, TheEngineLibraryReportsTheHeaderVersion) {
  void* library = dlopen(VUSK_VRE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  auto version = reinterpret_cast<const char* (*)()>(dlsym(library, "vre_version"));
  ASSERT_NE(version, nullptr);
  const std::string expected =
      std::to_string(VRE_VERSION_MAJOR) + "." + std::to_string(VRE_VERSION_MINOR) + " ";
  EXPECT_EQ(std::string(version()).rfind(expected, 0), 0u) << version();
  dlclose(library);
}

}  // namespace
