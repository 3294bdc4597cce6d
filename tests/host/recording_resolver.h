// A resolver for the host-interface tests: it logs every entry name it is asked for, answers only
// the entries a test gave it (every other entry is missing), and can report a host version.
#ifndef VUSK_TESTS_HOST_RECORDING_RESOLVER_H
#define VUSK_TESTS_HOST_RECORDING_RESOLVER_H

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service_slots.h"
#include "vusk.h"

struct RecordingResolver {
  std::vector<std::string> asked;
  std::map<std::string, void*> entries;
  double version = 0.0;

  static RecordingResolver*& Current() {
    static RecordingResolver* current = nullptr;
    return current;
  }

  static void* Resolve(const char* name) {
    RecordingResolver* self = Current();
    self->asked.emplace_back(name);
    auto it = self->entries.find(name);
    return it == self->entries.end() ? nullptr : it->second;
  }

  template <class Fn>
  void Answer(const std::string& name, Fn* fn) {
    entries[name] = reinterpret_cast<void*>(fn);
  }

  static double ReportVersion() { return Current()->version; }
  // Makes the host report `v` through "VUSKGetQXVersion".
  void SetVersion(double v) {
    version = v;
    Answer("VUSKGetQXVersion", &ReportVersion);
  }

  int TimesAsked(const std::string& name) const {
    return static_cast<int>(std::count(asked.begin(), asked.end(), name));
  }
};

// Installs a fresh recording resolver as gResolver with every wrapper slot empty, as after a load.
// The slots are process-wide, so each test starts from empty slots of its own.
struct HostInterfaceTest : ::testing::Test {
  RecordingResolver resolver;

  void SetUp() override {
    std::fill(std::begin(gServiceSlots), std::end(gServiceSlots), nullptr);
    RecordingResolver::Current() = &resolver;
    gResolver = &RecordingResolver::Resolve;
  }
  void TearDown() override {
    gResolver = nullptr;
    std::fill(std::begin(gServiceSlots), std::end(gServiceSlots), nullptr);
    RecordingResolver::Current() = nullptr;
  }
};

#endif  // VUSK_TESTS_HOST_RECORDING_RESOLVER_H
