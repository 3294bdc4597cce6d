// Loading plug-ins: the entry point, the resolver and its log, hidden entries, the host version,
// loader errors, one plug-in instance per host, the real plug-in, and the vuskhost frame.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "refhost.h"
#include "vuskhost_run.h"

namespace vusk::refhost {
namespace {

bool Asked(const Host& host, const std::string& name) {
  const std::vector<std::string>& asked = host.AskedEntries();
  return std::find(asked.begin(), asked.end(), name) != asked.end();
}

TEST(HostLoader, FixturePluginRegistersThroughTheResolver) {
  Host host;
  Result r = host.Load(VUSK_FIXTURE_PLUGIN);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_TRUE(host.Loaded());
  EXPECT_EQ(host.AnnouncedPluginVersion(), 9);
  EXPECT_EQ(host.AskedEntries(),
            (std::vector<std::string>{"RegisterPluginVersion", "VUSKGetQXVersion", "PluginRegisterClass"}));
  Held f = host.New("Fixture");
  ASSERT_FALSE(f.IsNil());
  Result loads = host.Call(f, "Loads() as Integer");
  ASSERT_TRUE(loads.ok()) << loads.message;
  EXPECT_EQ(loads.value.value().integer, 1);
  f.Reset();
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

// The version the host reports decides what the fixture registers; a hidden entry reads as missing.
TEST(HostLoader, VersionAndHiddenEntries) {
  struct Case {
    double version;
    const char* hidden;
    bool registered;
    bool announced;
  };
  const Case kCases[] = {
      {3.4, nullptr, false, true},
      {3.5, nullptr, true, true},
      {5.85, nullptr, true, true},
      {kDefaultHostVersion, "PluginRegisterClass", false, true},
      {kDefaultHostVersion, "VUSKGetQXVersion", false, true},
      {kDefaultHostVersion, "RegisterPluginVersion", true, false},
  };
  for (const Case& c : kCases) {
    Host host;
    host.SetVersion(c.version);
    if (c.hidden) host.HideEntry(c.hidden);
    ASSERT_TRUE(host.Load(VUSK_FIXTURE_PLUGIN).ok());
    EXPECT_EQ(host.FindClass("Fixture").has_value(), c.registered) << c.version << " " << (c.hidden ? c.hidden : "");
    EXPECT_EQ(host.AnnouncedPluginVersion().has_value(), c.announced);
    if (c.hidden) {
      EXPECT_TRUE(Asked(host, c.hidden));  // asked, and answered with null
    }
  }
}

// Two hosts alive at once each get their own instance of the plug-in and its static state.
TEST(HostLoader, EachHostGetsItsOwnPluginInstance) {
  Host first;
  Host second;
  ASSERT_TRUE(first.Load(VUSK_FIXTURE_PLUGIN).ok());
  ASSERT_TRUE(second.Load(VUSK_FIXTURE_PLUGIN).ok());
  for (Host* host : {&first, &second}) {
    Held f = host->New("Fixture");
    Result loads = host->Call(f, "Loads() as Integer");
    ASSERT_TRUE(loads.ok()) << loads.message;
    EXPECT_EQ(loads.value.value().integer, 1);
  }
  EXPECT_NE(first.Symbol("VUSKPluginMain"), second.Symbol("VUSKPluginMain"));
}

// The second instance is loaded from a copy of the file in $TMPDIR, which is gone as soon as it is
// mapped: nothing is left behind, even by a process that ends abruptly.
TEST(HostLoader, PrivateCopyLivesInTmpdirAndIsRemoved) {
  vusk::testing::TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const char* old = std::getenv("TMPDIR");
  const std::string saved = old ? old : "";
  setenv("TMPDIR", folder.path().c_str(), 1);
  auto mappedFromFolder = [&] {
    const std::string maps = vusk::testing::ReadFile("/proc/self/maps");
    return maps.find(folder.path().string() + "/vuskregex-") != std::string::npos;
  };
  {
    Host first;
    Host second;
    ASSERT_TRUE(first.Load(VUSK_FIXTURE_PLUGIN).ok());
    ASSERT_TRUE(second.Load(VUSK_FIXTURE_PLUGIN).ok());
    EXPECT_TRUE(mappedFromFolder());
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  }
  EXPECT_FALSE(mappedFromFolder());
  EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

// The allocation hook fails on the n-th call from the moment it is armed, and 0 restores it.
TEST(HostLoader, AllocationHookFailsOnTheNthCall) {
  Host host;
  EXPECT_FALSE(host.FailAllocationAt(1));  // nothing loaded, no hook
  ASSERT_TRUE(host.Load(VUSK_FIXTURE_PLUGIN).ok());
  Held f = host.New("Fixture");
  auto allocate = [&] { return host.Call(f, "Allocate() as Boolean").value.value().boolean; };
  ASSERT_TRUE(host.FailAllocationAt(2));
  const bool kExpected[] = {true, false, true};
  for (bool expected : kExpected) EXPECT_EQ(allocate(), expected);
  EXPECT_EQ(host.AllocationCalls(), 3);
  ASSERT_TRUE(host.FailAllocationAt(1));  // re-armed: counting starts again
  EXPECT_FALSE(allocate());
  ASSERT_TRUE(host.FailAllocationAt(0));
  EXPECT_TRUE(allocate());
  EXPECT_EQ(host.AllocationCalls(), 1);  // the restored hook is not counted
}

TEST(HostLoader, LoadErrorsNameTheFile) {
  struct Case {
    std::string path;
    Status status;
  };
  // A file that is missing, one that is no shared library, and a library without the entry point.
  const Case kCases[] = {
      {"/nonexistent/libvuskregex.so", Status::LoadFailed},
      {std::string(VUSK_SOURCE_DIR) + "/README.md", Status::LoadFailed},
      {VUSK_NO_ENTRY_PLUGIN, Status::NoEntryPoint},
  };
  for (const Case& c : kCases) {
    Host host;
    Result r = host.Load(c.path);
    EXPECT_EQ(r.status, c.status) << c.path << ": " << r.message;
    EXPECT_NE(r.message.find(c.path), std::string::npos) << r.message;
    EXPECT_FALSE(host.Loaded());
  }
  Host host;
  ASSERT_TRUE(host.Load(VUSK_FIXTURE_PLUGIN).ok());
  EXPECT_EQ(host.Load(VUSK_FIXTURE_PLUGIN).status, Status::LoadFailed);  // one plug-in per host
}

TEST(HostResolver, KnowsTheEntriesThePlugInUses) {
  // Typed from the host interface's list of services, not taken from the host's own table.
  const char* const kEntries[] = {
      "RegisterPluginVersion", "PluginRegisterClass", "VUSKGetQXVersion", "PluginNewInstance",
      "VUSKUnlockObject", "VUSKLockObject", "RuntimeRaiseException", "VUSKBuildString",
      "VUSKLockString", "VUSKUnlockString", "StringGetCString", "VUSKGetStringEncoding",
      "VUSKSetStringEncoding", "VUSKConvertString",
  };
  Host host;
  for (const char* name : kEntries) EXPECT_NE(host.Resolve(name), nullptr) << name;
  EXPECT_EQ(host.Resolve("VUSKNoSuchService"), nullptr);
  EXPECT_EQ(host.Resolve("vuskbuildstring"), nullptr);  // names are matched with their case
  host.HideEntry("VUSKBuildString");
  EXPECT_EQ(host.Resolve("VUSKBuildString"), nullptr);
  host.UnhideEntry("VUSKBuildString");
  EXPECT_NE(host.Resolve("VUSKBuildString"), nullptr);
  EXPECT_EQ(host.AskedEntries().size(), std::size(kEntries) + 4);
}

// The real plug-in registers its five classes with the documented superclasses and table sizes.
TEST(HostLoader, BuiltPlugInRegistersItsFiveClasses) {
  struct Case {
    const char* name;
    const char* superclass;
    size_t properties;
    size_t methods;
  };
  const Case kCases[] = {
      {"RegEx", "", 4, 6},
      {"RegExOptions", "", 9, 0},
      {"RegExMatch", "", 1, 4},
      {"RegExException", "RuntimeException", 0, 0},
      {"RegExSearchPatternException", "RegExException", 0, 0},
  };
  Host host;
  Result r = host.Load(VUSK_PLUGIN_PATH);
  ASSERT_TRUE(r.ok()) << r.message;
  EXPECT_EQ(host.AnnouncedPluginVersion(), 9);
  EXPECT_EQ(host.Classes().size(), 3 + std::size(kCases));  // the host's three, then the plug-in's
  for (const Case& c : kCases) {
    std::optional<ClassView> v = host.FindClass(c.name);
    ASSERT_TRUE(v) << c.name;
    EXPECT_FALSE(v->hostClass);
    EXPECT_EQ(v->superclass, c.superclass) << c.name;
    EXPECT_EQ(v->properties.size(), c.properties) << c.name;
    EXPECT_EQ(v->methods.size(), c.methods) << c.name;
  }
  EXPECT_TRUE(host.Check().Clean()) << host.Check().Describe();
}

// The host version decides whether the plug-in registers and in which form its method tables arrive.
TEST(HostLoader, BuiltPlugInOnOlderHosts) {
  struct Case {
    double version;
    bool registered;
    bool oldTables;
  };
  const Case kCases[] = {{3.4, false, false}, {3.5, true, true}, {5.85, true, true}, {5.9, true, false}};
  for (const Case& c : kCases) {
    Host host;
    host.SetVersion(c.version);
    ASSERT_TRUE(host.Load(VUSK_PLUGIN_PATH).ok());
    std::optional<ClassView> regex = host.FindClass("RegEx");
    ASSERT_EQ(regex.has_value(), c.registered) << c.version;
    if (!regex) continue;
    EXPECT_EQ(regex->oldMethodTable, c.oldTables) << c.version;
    ASSERT_EQ(regex->methods.size(), 6u);
    EXPECT_EQ(regex->methods[0].declaration, "Search(TargetString as String) as RegExMatch") << c.version;
    EXPECT_EQ(regex->methods[5].declaration, "Replace() as String") << c.version;
  }
}

// ---- The vuskhost frame -------------------------------------------------------------------------

struct HostRun {
  int status;
  std::string out;
};

HostRun RunHost(const std::string& args) {
  std::string command = std::string(VUSK_HOST_PATH) + " " + args + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  HostRun run{-1, {}};
  if (!pipe) return run;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) run.out.append(buffer, n);
  int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

TEST(VuskHostFrame, StatusAndMessages) {
  struct Case {
    std::string args;
    int status;
    const char* expected;  // text the output must contain
  };
  const std::string fixture = std::string("--plugin ") + VUSK_FIXTURE_PLUGIN;
  const Case kCases[] = {
      {"--help", 0, "classes"},
      {"--version", 0, "vuskhost "},
      {"", 2, "vuskhost: no command given"},
      {"frobnicate", 2, "vuskhost: unknown command 'frobnicate'"},
      {"--frobnicate", 2, "vuskhost: unknown option '--frobnicate'"},
      {"--plugin", 2, "needs a value"},
      {"--host-version x classes", 2, "invalid host version"},
      {"--plugin /nonexistent.so classes", 2, "vuskhost: cannot load the plug-in /nonexistent.so"},
      {std::string("--plugin ") + VUSK_NO_ENTRY_PLUGIN + " classes", 2, "has no entry point VUSKPluginMain"},
      {fixture + " classes", 0, "method Loads() as Integer"},
      {"classes " + fixture, 0, "class Fixture (data 0 bytes"},
      {fixture + " classes --all", 0, "class OutOfBoundsException inherits RuntimeException"},
      {fixture + " --host-version 3.4 classes", 1, "no classes registered"},
      {fixture + " classes --bogus", 2, "classes: unknown option '--bogus'"},
      {"classes --help", 0, "usage: vuskhost classes"},
  };
  for (const Case& c : kCases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, c.status) << c.args << "\n" << run.out;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args << "\n" << run.out;
  }
}

// An error is one line.
TEST(VuskHostFrame, ErrorsAreOneLine) {
  HostRun run = RunHost("--plugin /nonexistent.so classes");
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
}

}  // namespace
}  // namespace vusk::refhost
