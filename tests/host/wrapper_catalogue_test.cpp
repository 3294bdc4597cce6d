// Every service wrapper, walked through one table typed from the documented catalogue (not from
// the plug-in's own table): each asks for its own entry name and keeps it in a slot of its own, a
// missing entry is asked for again at every call and gives the fallback, a found one is never asked
// for again, arguments reach the host unchanged and results come back unchanged (truth values as
// their low byte).
#include <string.h>

#include <set>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "recording_resolver.h"

namespace {

// What sets a wrapper apart from the plain rule.
enum class Kind {
  Plain,      // pass-through; fallback 0 or no effect
  Truth,      // host word's low byte only; fallback false
  Gated,      // registration with a method-table conversion for hosts older than 5.9
  MinusOne,   // fallback -1
  LockArg,    // fallback: locks its argument and returns it
  EventWord,  // the host gets the event record's second word instead of the record
};

// ---- Values: distinct per argument, with high bits set so that widening shows ----------------
template <class T>
T Sample(int seed) {
  // Seeds in the walk are small whole numbers, so the sum is exact in both float and double: seed
  // 1 gives 2.25 and seed 99 gives 100.25. A bitwise comparison therefore needs no tolerance.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(1.25 + seed);
  } else if constexpr (std::is_enum_v<T>) {
    // Only the bits are compared, so the number need not match a named enumerator; as third
    // argument (seed 3) it is 10.
    return static_cast<T>(7 + seed);
  } else if constexpr (std::is_integral_v<T>) {
    // The cast keeps the low bytes of the pattern, and its top bit is set at 8, 16, 32 and 64 bits
    // alike. Seed 1 gives 0x89 as a byte, 0x9789 as a 16-bit value and 0xB5A69789 as a 32-bit one,
    // so a signed type turns negative and a wrong width or sign extension changes the fingerprint.
    return static_cast<T>(0xF1E2D3C4B5A69788ull + static_cast<unsigned>(seed));
  } else if constexpr (std::is_pointer_v<T>) {
    // Seed 1 gives 0x10100, seed 2 gives 0x10200. Nothing lies at these addresses, so a sample
    // pointer may only go to a wrapper that hands it on unread; the walk treats Gated and
    // EventWord rows differently for this reason.
    return reinterpret_cast<T>(static_cast<uintptr_t>(0x10000 + 0x100 * seed));
  } else {
    T record{};  // a class definition passed by value
    // Only version and flags are set, because they are the two fields that Fingerprint reads back.
    // Seed 1 gives version 1 and flags 3.
    record.version = static_cast<uint32_t>(seed);
    record.flags = static_cast<uint32_t>(3 * seed);
    return record;
  }
}

// One number that tells values apart: the value's bits (pointers as addresses).
template <class T>
uint64_t Fingerprint(const T& v) {
  if constexpr (std::is_floating_point_v<T>) {
    // A float fills just four of the eight bytes, so the rest must start at zero for two equal
    // values to give equal bits. The value 0.0 comes out as 0, which lets floating-point wrappers
    // share the common fallback check.
    uint64_t bits = 0;
    memcpy(&bits, &v, sizeof v);
    return bits;
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(v));
  } else if constexpr (std::is_integral_v<T>) {
    // Going through the unsigned type of the same width stops sign extension: an int32_t of -1
    // becomes 0xFFFFFFFF and not sixteen F digits. The fallback expected for MinusOne rows relies
    // on this.
    return static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(v));
  } else if constexpr (std::is_pointer_v<T>) {
    // Null becomes 0, so a missing pointer result meets the same fallback value as a missing
    // number. Function pointers take this branch too.
    return reinterpret_cast<uintptr_t>(v);
  } else {
    // The shift binds tighter than the OR, so version sits in the low half and flags in the high
    // half: version 1 with flags 3 gives 0x300000001.
    return uint64_t{v.version} | uint64_t{v.flags} << 32;
  }
}

// The result of one wrapper call in a form that no longer depends on the wrapper's type. A void
// wrapper gives {false, 0}, which keeps "returned nothing" apart from "returned zero".
struct Outcome {
  bool returned;
  uint64_t bits;
  // Lets the walk compare a whole outcome with one EXPECT_EQ, so a void and a non-void result
  // never count as equal.
  bool operator==(const Outcome&) const = default;
};

// Arguments use the seeds 1 to 5, so a wrapper that gave back one of its own arguments instead of
// the host's result would not match.
constexpr int kHostResultSeed = 99;

// The host side: one echoing function per signature; it keeps its arguments and returns a sample.
struct EchoLog {
  // Counts host calls since the walk last reset the log, so it shows both a call that never
  // arrived and one made twice.
  int calls = 0;
  // Holds the arguments of the latest call only, as fingerprints in parameter order.
  std::vector<uint64_t> args;
};
// Global because the host functions are plain function pointers with nowhere to carry a context.
// The walk clears it at the start of each row.
EchoLog gEcho;

// H is the host function's result type and A its parameters. Each signature gets its own instance,
// so the wrapper calls a function of the real type and the arguments are read back at their real
// widths.
template <class H, class... A>
struct Echo {
  static H Fn(A... a) {
    ++gEcho.calls;
    gEcho.args = {Fingerprint(a)...};
    // The if constexpr drops the return when H is void, for which no sample could be made.
    if constexpr (!std::is_void_v<H>) return Sample<H>(kHostResultSeed);
  }
};

// The operations the walk needs on one wrapper, made from its address.
struct WrapperOps {
  // These are plain function pointers with the signature hidden behind them, which is what lets
  // wrappers of every type sit in one vector of rows.
  Outcome (*callZero)();      // all arguments 0 / null
  Outcome (*callSample)();    // argument i is Sample(i + 1)
  // Built from the same seeds as callSample, so it lists what the echo must have logged after that
  // call.
  std::vector<uint64_t> (*sampleArgs)();
  void* hostFn;               // an echo of the host function's type
  Outcome hostOutcome;        // what the wrapper returns when the echo answers
};

template <class R, class... A, size_t... I>
Outcome CallWith(R (*f)(A...), bool zero, std::index_sequence<I...>) {
  if constexpr (std::is_void_v<R>) {
    f((zero ? A{} : Sample<A>(static_cast<int>(I) + 1))...);
    return {false, 0};
  } else {
    return {true, Fingerprint(f((zero ? A{} : Sample<A>(static_cast<int>(I) + 1))...))};
  }
}

// F is a template argument so that the lambdas below can name the wrapper without capturing it; a
// capturing lambda would not convert to a function pointer. The unnamed parameter serves only to
// deduce R and A from F's type.
template <auto F, bool kTruth, class R, class... A>
WrapperOps OpsFor(R (*)(A...)) {
  using H = std::conditional_t<kTruth, uint32_t, R>;
  WrapperOps ops;
  ops.callZero = [] { return CallWith(F, true, std::index_sequence_for<A...>{}); };
  ops.callSample = [] { return CallWith(F, false, std::index_sequence_for<A...>{}); };
  ops.sampleArgs = [] {
    // A counter works here, unlike in a call's argument list, because the elements of a braced
    // list are evaluated from left to right. The first parameter gets seed 1, the same as in
    // CallWith.
    int i = 0;
    return std::vector<uint64_t>{Fingerprint(Sample<A>(++i))...};
  };
  // For a truth wrapper H is uint32_t and not the wrapper's own result type, so the echo returns a
  // full word and the wrapper has to cut it down itself.
  ops.hostFn = reinterpret_cast<void*>(&Echo<H, A...>::Fn);
  if constexpr (std::is_void_v<R>) {
    ops.hostOutcome = {false, 0};
  } else if constexpr (kTruth) {
    // The sample for seed 99 is 0xB5A697EB, so the wrapper must return 0xEB. The upper bytes are
    // non-zero on purpose of the check: they must leave no trace in the result.
    ops.hostOutcome = {true, Sample<uint32_t>(kHostResultSeed) & 0xFFu};
  } else {
    ops.hostOutcome = {true, Fingerprint(Sample<R>(kHostResultSeed))};
  }
  return ops;
}

// Picks the overload with exactly these parameter types.
template <class... A>
struct Pick {
  // Passing an overloaded name here selects the one overload whose parameters are exactly A, while
  // R is deduced. VUSKGetPropValue, for example, has twelve overloads that differ only in the last
  // pointer type. It is constexpr because the result is used as a template argument.
  template <class R>
  static constexpr auto From(R (*f)(A...)) { return f; }
};

// The entry is the name the resolver must be asked for; the wrapper text, with its parameter
// types, only labels failures, so that overloads can be told apart.
struct Row {
  Kind kind;
  const char* entry;
  const char* wrapper;
  WrapperOps ops;
};

// The kind is a template argument as well as a stored value, since Truth changes the type of the
// echo and that must be settled at compile time.
template <auto F, Kind kKind>
Row MakeRow(const char* entry, const char* wrapper) {
  return {kKind, entry, wrapper, OpsFor<F, kKind == Kind::Truth>(F)};
}

// The parameter types come last as variadic arguments, so their commas need no extra brackets and
// a wrapper without parameters simply leaves them out. The label for VUSKBuildString reads
// "VUSKBuildString(char const*, int)".
#define ROW(kind, entry, fn, ...) \
  MakeRow<Pick<__VA_ARGS__>::From(&fn), Kind::kind>(entry, #fn "(" #__VA_ARGS__ ")")

// The catalogue: kind, entry name, wrapper and its parameter types, in the documented order.
const std::vector<Row>& Catalogue() {
  // Built on the first call and kept for the whole run, so references to its rows stay valid
  // throughout the walk.
  static const std::vector<Row> rows = {
      ROW(Plain, "PluginRegisterStructure", VUSKRegisterStructure, VUSKstructure*),
      ROW(Plain, "PluginRegisterEnum", VUSKRegisterEnum, VUSKenum*),
      ROW(Plain, "PluginRegisterMethod", VUSKRegisterMethod, VUSKmethodDefinition*),
      ROW(Gated, "PluginRegisterClass", VUSKRegisterClass, VUSKclassDefinition*),
      ROW(Gated, "PluginRegisterClassExtension", VUSKRegisterClassExtension, VUSKclassDefinition*),
      ROW(Gated, "PluginRegisterControl", VUSKRegisterControl, VUSKcontrol*),
      ROW(Gated, "PluginRegisterInterface", VUSKRegisterInterface, VUSKinterfaceDefinition*),
      ROW(Gated, "PluginRegisterModule", VUSKRegisterModule, VUSKmoduleDefinition*),
      ROW(Plain, "PluginRegisterDBEngine", VUSKRegisterDBEngine, VUSKdbEngineDefinition*),
      ROW(Plain, "PluginRegisterDBTable", VUSKRegisterDBTable, VUSKdbTableDefinition*),
      ROW(Plain, "PluginRegisterDBCursor", VUSKRegisterDBCursor, VUSKdbCursorDefinition*),
      ROW(Plain, "RegisterDataSourceInterface", VUSKRegisterDataSourceInterface, char const*, void (*)()),
      ROW(Plain, "RegisterDataSource", VUSKRegisterDataSource, char const*, VUSKdbDatabaseStruct* (*)(char*, int)),
      ROW(Plain, "DesignAddDataSource", VUSKDesignAddDataSource, char const*, char const*, char*, int),
      ROW(MinusOne, "PluginRegisterBackgroundTask", VUSKRegisterBackgroundTask, void (*)(void*), uint32_t, void*),
      ROW(Plain, "PluginUnregisterBackgroundTask", VUSKUnregisterBackgroundTask, int32_t),
      ROW(Plain, "", SetClassConsoleSafe, VUSKclassDefinition),
      ROW(Plain, "VUSKBuildString", VUSKBuildString, char const*, int),
      ROW(Plain, "VUSKLockString", VUSKLockString, VUSKstringStruct*),
      ROW(Plain, "VUSKUnlockString", VUSKUnlockString, VUSKstringStruct*),
      ROW(Plain, "StringGetCString", VUSKCString, VUSKstringStruct*),
      ROW(Plain, "StringGetPString", VUSKPString, VUSKstringStruct*),
      ROW(Plain, "VUSKGetStringEncoding", VUSKGetStringEncoding, VUSKstringStruct*),
      ROW(Plain, "VUSKSetStringEncoding", VUSKSetStringEncoding, VUSKstringStruct*, uint32_t),
      ROW(Plain, "VUSKConvertString", VUSKConvertString, VUSKstringStruct*, uint32_t),
      ROW(Plain, "VUSKGetFontEncoding", VUSKGetFontEncoding, char const*),
      ROW(Plain, "VUSKStripAmpersands", VUSKStripAmpersands, VUSKstringStruct**),
      ROW(LockArg, "PluginInterpretConstantValue", VUSKInterpretConstantValue, VUSKstringStruct*),
      ROW(Plain, "PluginNewInstance", VUSKnewInstance, char const*),
      ROW(Plain, "CreateInstance", VUSKnewInstance, VUSKclassRefStruct*),
      ROW(Plain, "pluginObjectType", VUSKGetClassRef, char const*),
      ROW(Plain, "VUSKLockObject", VUSKLockObject, VUSKobjectStruct*),
      ROW(Plain, "VUSKUnlockObject", VUSKUnlockObject, VUSKobjectStruct*),
      ROW(Plain, "GetInterfaceRoutine", VUSKInterfaceRoutine, VUSKobjectStruct*, char const*, char const*),
      ROW(Plain, "VUSKLoadGlobalMethod", VUSKLoadGlobalMethod, char const*, char const*),
      ROW(Plain, "VUSKLoadObjectMethod", VUSKLoadObjectMethod, VUSKobjectStruct*, char const*),
      ROW(Plain, "RuntimeRaiseException", VUSKRaiseException, VUSKobjectStruct*),
      ROW(Truth, "VUSKGetPropValueInt", VUSKGetPropValue, VUSKobjectStruct*, char const*, int32_t*),
      ROW(Truth, "VUSKGetPropValueInt64", VUSKGetPropValue, VUSKobjectStruct*, char const*, int64_t*),
      ROW(Truth, "VUSKGetPropValueUInt64", VUSKGetPropValue, VUSKobjectStruct*, char const*, uint64_t*),
      ROW(Truth, "VUSKGetPropValueUInt32", VUSKGetPropValue, VUSKobjectStruct*, char const*, uint32_t*),
      ROW(Truth, "VUSKGetPropValueUInt16", VUSKGetPropValue, VUSKobjectStruct*, char const*, unsigned short*),
      ROW(Truth, "VUSKGetPropValueInt16", VUSKGetPropValue, VUSKobjectStruct*, char const*, short*),
      ROW(Truth, "VUSKGetPropValueInt8", VUSKGetPropValue, VUSKobjectStruct*, char const*, char*),
      ROW(Truth, "VUSKGetPropValueBool", VUSKGetPropValue, VUSKobjectStruct*, char const*, unsigned char*),
      ROW(Truth, "VUSKGetPropValueSingle", VUSKGetPropValue, VUSKobjectStruct*, char const*, float*),
      ROW(Truth, "VUSKGetPropValueString", VUSKGetPropValue, VUSKobjectStruct*, char const*, VUSKstringStruct**),
      ROW(Truth, "VUSKGetPropValueDouble", VUSKGetPropValue, VUSKobjectStruct*, char const*, double*),
      ROW(Truth, "VUSKGetPropValueObject", VUSKGetPropValue, VUSKobjectStruct*, char const*, VUSKobjectStruct**),
      ROW(Truth, "VUSKSetPropValueInt", VUSKSetPropValue, VUSKobjectStruct*, char const*, int32_t),
      ROW(Truth, "VUSKSetPropValueUInt32", VUSKSetPropValue, VUSKobjectStruct*, char const*, uint32_t),
      ROW(Truth, "VUSKSetPropValueUInt64", VUSKSetPropValue, VUSKobjectStruct*, char const*, uint64_t),
      ROW(Truth, "VUSKSetPropValueInt64", VUSKSetPropValue, VUSKobjectStruct*, char const*, int64_t),
      ROW(Truth, "VUSKSetPropValueInt16", VUSKSetPropValue, VUSKobjectStruct*, char const*, short),
      ROW(Truth, "VUSKSetPropValueUInt16", VUSKSetPropValue, VUSKobjectStruct*, char const*, unsigned short),
      ROW(Truth, "VUSKSetPropValueInt8", VUSKSetPropValue, VUSKobjectStruct*, char const*, char),
      ROW(Truth, "VUSKSetPropValueBoolean", VUSKSetPropValue, VUSKobjectStruct*, char const*, unsigned char),
      ROW(Truth, "VUSKSetPropValueSingle", VUSKSetPropValue, VUSKobjectStruct*, char const*, float),
      ROW(Truth, "VUSKSetPropValueString", VUSKSetPropValue, VUSKobjectStruct*, char const*, VUSKstringStruct*),
      ROW(Truth, "VUSKSetPropValueDouble", VUSKSetPropValue, VUSKobjectStruct*, char const*, double),
      ROW(Truth, "VUSKSetPropValueObject", VUSKSetPropValue, VUSKobjectStruct*, char const*, VUSKobjectStruct*),
      ROW(Plain, "StringToVariant", VUSKNewVariantString, VUSKstringStruct*),
      ROW(Plain, "Int32ToVariant", VUSKNewVariantInteger, int32_t),
      ROW(Plain, "UInt32ToVariant", VUSKNewVariantUInt32, uint32_t),
      ROW(Plain, "Int64ToVariant", VUSKNewVariantInt64, int64_t),
      ROW(Plain, "UInt64ToVariant", VUSKNewVariantUInt64, uint64_t),
      ROW(Plain, "DoubleToVariant", VUSKNewVariantDouble, double),
      ROW(Plain, "SingleToVariant", VUSKNewVariantSingle, float),
      ROW(Plain, "CurrencyToVariant", VUSKNewVariantCurrency, int64_t),
      ROW(Plain, "BooleanToVariant", VUSKNewVariantBoolean, unsigned char),
      ROW(Plain, "ColorToVariant", VUSKNewVariantColor, int32_t),
      ROW(Plain, "PluginDefaultControlFont", VUSKDefaultControlFont),
      ROW(Plain, "PluginDefaultControlCaption", VUSKDefaultControlCaption),
      ROW(Plain, "PluginDefaultControlFontSize", VUSKDefaultControlFontSize),
      ROW(EventWord, "GetEventInstance", VUSKGetEventInstance, VUSKcontrolInstanceStruct*, VUSKevent*),
      ROW(Plain, "GetControlBounds", VUSKGetControlBounds, VUSKcontrolInstanceStruct*, QX::Rect*),
      ROW(Plain, "GetControlVisible", VUSKGetControlVisible, VUSKcontrolInstanceStruct*),
      ROW(Plain, "SetControlVisible", VUSKSetControlVisible, VUSKcontrolInstanceStruct*, uint32_t),
      ROW(Truth, "VUSKGetControlEnabled", VUSKGetControlEnabled, VUSKcontrolInstanceStruct*),
      ROW(Plain, "controlEnabledSetter", VUSKSetControlEnabled, VUSKcontrolInstanceStruct*, int32_t, unsigned char),
      ROW(Plain, "ctlPosGetter", VUSKGetControlPosition, VUSKcontrolInstanceStruct*, int32_t),
      ROW(Plain, "ctlPosSetter", VUSKSetControlPosition, VUSKcontrolInstanceStruct*, int32_t, int32_t),
      ROW(Plain, "GetTabPanelVisible", VUSKGetTabPanelVisible, VUSKcontrolInstanceStruct*),
      ROW(Truth, "VUSKGetControlFocus", VUSKGetControlFocus, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKSetControlFocus", VUSKSetControlFocus, VUSKcontrolInstanceStruct*, unsigned char),
      ROW(Plain, "VUSKGetControlParent", VUSKGetControlParent, VUSKcontrolInstanceStruct*),
      ROW(Plain, "getControlWindow", VUSKGetControlWindow, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKGetControlName", VUSKGetControlName, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKGetControlHandle", VUSKGetControlHandle, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKGetWindowHandle", VUSKGetWindowHandle, VUSKwindowStruct*),
      ROW(Truth, "VUSKIsHIViewWindow", VUSKIsHIViewWindow, VUSKwindowStruct*),
      ROW(Plain, "VUSKGetControlGraphics", VUSKGetControlGraphics, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKInvalidateControl", VUSKInvalidateControl, VUSKcontrolInstanceStruct*),
      ROW(Plain, "VUSKInvalidateControlRect", VUSKInvalidateControlRect, VUSKcontrolInstanceStruct*, int, int, int, int),
      ROW(Plain, "VUSKSetAccelerator", VUSKSetAccelerator, VUSKcontrolInstanceStruct*, VUSKstringStruct*),
      ROW(Plain, "RuntimeGraphicsDrawLine", GraphicsDrawLine, VUSKgraphicsStruct*, int, int, int, int),
      ROW(Plain, "RuntimeGraphicsDrawString", VUSKGraphicsDrawString, VUSKgraphicsStruct*, VUSKstringStruct*, int32_t, int32_t, int32_t),
      ROW(Plain, "RuntimeGraphicsStringWidth", VUSKGraphicsStringWidth, VUSKgraphicsStruct*, VUSKstringStruct*),
      ROW(Plain, "RuntimeGraphicsStringHeight", VUSKGraphicsStringHeight, VUSKgraphicsStruct*, VUSKstringStruct*, int32_t),
      ROW(Plain, "RuntimeGraphicsTextHeight", VUSKGraphicsTextHeight, VUSKgraphicsStruct*),
      ROW(Plain, "RuntimeGraphicsTextAscent", VUSKGraphicsTextAscent, VUSKgraphicsStruct*),
      ROW(Plain, "VUSKGetGraphicsFontStyle", VUSKGetGraphicsFontStyle, VUSKgraphicsStruct*, VUSKfontStyle*),
      ROW(Plain, "VUSKSetGraphicsStyle", VUSKSetGraphicsStyle, VUSKgraphicsStruct*, VUSKfontStyle*),
      ROW(Plain, "VUSKGetGraphicsOrigin", VUSKGetGraphicsOrigin, VUSKgraphicsStruct*, int32_t*, int32_t*),
      ROW(Plain, "VUSKSetGraphicsOrigin", VUSKSetGraphicsOrigin, VUSKgraphicsStruct*, int32_t, int32_t),
      ROW(Plain, "VUSKGraphicsDC", VUSKGraphicsDC, VUSKgraphicsStruct*),
      ROW(Plain, "VUSKGraphicsGdkDrawable", VUSKGraphicsGdkDrawable, VUSKgraphicsStruct*),
      ROW(Plain, "VUSKDrawPicturePrimitive", VUSKDrawPicturePrimitive, VUSKgraphicsStruct*, VUSKpictureStruct*, QX::Rect const*, int),
      ROW(Plain, "newPicture", VUSKNewPicture, int32_t, int32_t, int32_t),
      ROW(Plain, "VUSKBuildPictureFromBuffer", VUSKBuildPictureFromBuffer, int32_t, int32_t, QXPixelType, void*, int32_t),
      ROW(Plain, "VUSKBuildPictureFromGWorld", VUSKBuildPictureFromGWorld, void*, unsigned char),
      ROW(Plain, "VUSKBuildPictureFromPictureDescription", VUSKBuildPictureFromPictureDescription, VUSKpictureDescription*, unsigned char),
      ROW(Plain, "lockPictureDescription", VUSKLockPictureDescription, VUSKpictureStruct*, VUSKpictureDescription*),
      ROW(Truth, "VUSKLockPictureDescription", VUSKLockPictureDescription, VUSKpictureStruct*, VUSKpictureDescription*, int32_t),
      ROW(Plain, "unlockPictureDescription", VUSKUnlockPictureDescription, VUSKpictureStruct*),
      ROW(Plain, "VUSKGetPictureMask", VUSKGetPictureMask, VUSKpictureStruct*, unsigned char),
      ROW(Plain, "VUSKPictureClearCache", VUSKPictureClearCache, VUSKpictureStruct*),
      ROW(Plain, "pluginPictureGraphicsGetter", VUSKGetPictureGraphics, VUSKpictureStruct*),
      ROW(Plain, "", VUSKLockSoundDescription, VUSKsoundStruct*, VUSKsoundDescription*),
      ROW(Plain, "unlockPictureDescription", VUSKUnlockSoundDescription, VUSKsoundStruct*),
      ROW(Plain, "PluginMarkSocketUsage", VUSKMarkSocketUsage),
      ROW(Plain, "socketDirectConnect", VUSKSocketConnect, VUSKsocketStruct*, VUSKstringStruct*, int),
      ROW(Plain, "socketClose", VUSKSocketClose, VUSKsocketStruct*),
      ROW(Plain, "pluginSocketReadAll", VUSKSocketReadAll, VUSKsocketStruct*),
      ROW(Plain, "pluginSocketRead", VUSKSocketRead, VUSKsocketStruct*, int),
      ROW(Plain, "SocketWrite", VUSKSocketWrite, VUSKsocketStruct*, VUSKstringStruct*),
      ROW(Plain, "socketLastErrorCode", VUSKSocketLastErrorCode, VUSKsocketStruct*, int),
      ROW(Plain, "pluginSocketLookahead", VUSKSocketLookahead, VUSKsocketStruct*, int),
      ROW(Plain, "socketLocalAddressGetter", VUSKSocketLocalAddressGetter, VUSKsocketStruct*),
      ROW(Plain, "socketPoll", VUSKSocketPoll, VUSKsocketStruct*),
      ROW(Plain, "socketGetEvents", VUSKSocketGetEvents, VUSKsocketStruct*, int),
      ROW(Plain, "pluginSocketListen", VUSKSocketListen, VUSKsocketStruct*),
      ROW(Plain, "VUSKGetDBHost", VUSKGetDBHost, VUSKdbDatabaseStruct*),
      ROW(Plain, "VUSKGetDBDatabaseName", VUSKGetDBDatabaseName, VUSKdbDatabaseStruct*),
      ROW(Plain, "VUSKGetDBPassword", VUSKGetDBPassword, VUSKdbDatabaseStruct*),
      ROW(Plain, "VUSKGetDBUserName", VUSKGetDBUserName, VUSKdbDatabaseStruct*),
      ROW(Plain, "VUSKGetDBFromVUSKdbDatabase", VUSKGetDBFromVUSKdbDatabase, VUSKdbDatabaseStruct*),
      ROW(Plain, "VUSKConstructDBDatabase", VUSKConstructDBDatabase, VUSKdbDatabaseStruct*, dbDatabase*, VUSKdbEngineDefinition*),
      ROW(Plain, "VUSKSetDBIsConnected", VUSKSetDBIsConnected, VUSKdbDatabaseStruct*, unsigned char),
      ROW(Plain, "VUSKdbCursorFromDBCursor", VUSKdbCursorFromDBCursor, dbCursor*, VUSKdbCursorDefinition*),
      ROW(Plain, "VUSKdbDatabaseFromDBDatabase", VUSKdbDatabaseFromDBDatabase, dbDatabase*, VUSKdbEngineDefinition*),
      ROW(Plain, "VUSKGetCursorFromVUSKdbCursor", VUSKGetCursorFromVUSKdbCursor, VUSKdbCursorStruct*),
      ROW(Plain, "VUSKDBConnectionDialogCreate", VUSKDBConnectionDialogCreate),
      ROW(Plain, "VUSKDBConnectionDialogAddField", VUSKDBConnectionDialogAddField, uint32_t, VUSKstringStruct*, VUSKstringStruct*, unsigned char),
      ROW(Plain, "VUSKDBConnectionDialogShow", VUSKDBConnectionDialogShow, uint32_t, VUSKstringStruct*),
      ROW(Plain, "VUSKDBConnectionDialogDelete", VUSKDBConnectionDialogDelete, uint32_t),
      ROW(Plain, "newMemoryBlock", VUSKNewMemoryBlock, int),
      ROW(Plain, "memoryBlockGetPtr", VUSKMemoryBlockGetPtr, VUSKmemoryBlockStruct*),
      ROW(Plain, "memoryBlockGetSize", VUSKMemoryBlockGetSize, VUSKmemoryBlockStruct*),
      ROW(Plain, "PtrToMemoryBlock", VUSKPtrToMemoryBlock, void*),
      ROW(Plain, "RuntimeUBound", VUSKGetArrayUBound, void*),
      ROW(Plain, "RuntimeDirectReadIntArray", VUSKGetArrayInt, VUSKintArrayStruct*, int),
      ROW(Plain, "RuntimeDirectReadStringArray", VUSKGetArrayString, VUSKstringArrayStruct*, int),
      ROW(Plain, "RuntimeDirectReadObjectArray", VUSKGetArrayObject, VUSKobjectArrayStruct*, int),
      ROW(Plain, "RuntimeDirectReadStructureArray", VUSKGetArrayStructure, VUSKstructureArrayStruct*, int, void*),
      ROW(Plain, "FolderItemFromPath", VUSKFolderItemFromPath, char const*),
      ROW(Plain, "VUSKpathFromFolderItem", VUSKpathFromFolderItem, VUSKfolderItemStruct*),
      ROW(Plain, "VUSKGetProjectFolder", VUSKGetProjectFolder),
      ROW(Plain, "VUSKGetQXVersion", VUSKGetQXVersion),
      ROW(Truth, "VUSKinRuntime", VUSKinRuntime),
      ROW(Truth, "VUSKInDebugMode", VUSKInDebugMode),
      ROW(Plain, "VUSKYieldToQX", VUSKYieldToQX),
      ROW(Plain, "RuntimeMsgBox", VUSKMessageBox, VUSKstringStruct*),
  };
  return rows;
}

// The plug-in's own table, expanded here for the walk: which slot belongs to which entry name.
struct TableRow {
  // Converted to int, this is the service's index into gServiceSlots.
  ServiceId id;
  const char* exportedName;
  const char* entry;
};
// The macro is defined just for this include and keeps three of the eight columns. The rows follow
// the order of the .def file, and the walk looks up a slot number directly as an index here, so
// that order has to agree with the ServiceId values.
const TableRow kTable[] = {
#define VUSK_SERVICE(id, result, name, params, args, entry, kind, fallback) \
  {ServiceId::id, #name, entry},
#include "service_catalogue.def"
#undef VUSK_SERVICE
};

// Returns the indexes of all non-null slots in ascending order, which lets a test see which slot a
// call used without knowing it beforehand.
std::vector<int> FilledSlots() {
  std::vector<int> filled;
  for (int i = 0; i < kServiceCount; ++i)
    if (gServiceSlots[i]) filled.push_back(i);
  return filled;
}

// Looks the slot up by entry name and gives -1 if the table has no such row; the caller has to
// check for that before using it.
int VersionSlot() {
  for (const TableRow& row : kTable)
    if (strcmp(row.entry, "VUSKGetQXVersion") == 0) return static_cast<int>(row.id);
  return -1;
}

// Names a wrapper may ask for besides its own entry: the version (registrations ask for it at
// every call) and the string lock (the fallback of the constant interpretation).
bool IsSecondaryAsk(Kind kind, const std::string& name) {
  // The permission is tied to the kind: a Plain wrapper that asks for the version fails the walk,
  // unless the version is its own entry, which the caller has already let through.
  return (kind == Kind::Gated && name == "VUSKGetQXVersion") ||
         (kind == Kind::LockArg && name == "VUSKLockString");
}

// Echo cannot stand in here, because it would take a VUSKevent* where the host function takes the
// word itself.
int32_t EventEcho(VUSKcontrolInstanceStruct* instance, uintptr_t word) {
  ++gEcho.calls;
  gEcho.args = {Fingerprint(instance), word};
  return 0;
}

using WrapperCatalogueTest = HostInterfaceTest;

// A new service needs a row in Catalogue() besides the one in the plug-in's table, and the number
// here raised. Without this check a service left out of the catalogue would be noticed only at the
// end of the walk, with no hint about the cause.
TEST_F(WrapperCatalogueTest, CoversEveryRowOfThePluginsTable) {
  EXPECT_EQ(Catalogue().size(), 163u);
  EXPECT_EQ(static_cast<size_t>(kServiceCount), 163u);
  EXPECT_EQ(std::size(kTable), 163u);
}

TEST_F(WrapperCatalogueTest, EachWrapperResolvesItsOwnEntryThroughItsOwnSlot) {
  const int versionSlot = VersionSlot();
  // An assertion, because with -1 nothing would be removed from the filled slots of the Gated
  // rows, and each of them would then fail for a misleading reason.
  ASSERT_GE(versionSlot, 0);
  // Collects slot numbers and not entry names, since two wrappers may ask for the same name:
  // "unlockPictureDescription" appears in two rows, and each must still have a slot of its own.
  std::set<int> ownedSlots;
  for (const Row& row : Catalogue()) {
    SCOPED_TRACE(row.wrapper);
    // SetUp runs once per test, not once per row, so each row has to clear the slots itself. A
    // slot left filled would make the missing-entry half call the host.
    std::fill(std::begin(gServiceSlots), std::end(gServiceSlots), nullptr);
    resolver.entries.clear();
    resolver.asked.clear();
    gEcho = {};

    // Missing: the fallback, no host call, and the entry is asked for again at the next call.
    const uint64_t fallback = row.kind == Kind::MinusOne ? 0xFFFFFFFFu : 0;
    // Two calls are needed: a wrapper that remembered the failed lookup would ask only once.
    for (int call = 0; call < 2; ++call) {
      // Zero arguments matter here. With no version entry the host counts as old, so a
      // registration would read the record it is given, and a sample address cannot be read. The
      // LockArg wrapper returns its argument, which for null matches the expected 0.
      const Outcome got = row.ops.callZero();
      if (got.returned) {
        EXPECT_EQ(got.bits, fallback);
      }
    }
    // The resolver logs a name before it looks for it, so failed lookups are counted as well.
    EXPECT_EQ(resolver.TimesAsked(row.entry), 2);
    for (const std::string& name : resolver.asked)
      if (name != row.entry) {
        EXPECT_TRUE(IsSecondaryAsk(row.kind, name)) << name;
      }
    // A null answer must leave the slot empty, and this covers the secondary names too, as they
    // are missing at this point.
    EXPECT_TRUE(FilledSlots().empty());

    // Found: the host function gets the arguments unchanged and its result comes back; the
    // entry is not asked for again.
    resolver.asked.clear();
    if (row.kind == Kind::Gated) resolver.SetVersion(6.0);  // no conversion of the fake records
    if (row.kind == Kind::EventWord) {
      resolver.Answer(row.entry, &EventEcho);
      // Null arguments again: the wrapper reads the second word out of the event record, and a
      // sample address has no record behind it. The word itself is checked in
      // GetEventInstancePassesTheSecondWord, so counting the calls is enough here.
      row.ops.callZero();
      row.ops.callZero();
      EXPECT_EQ(gEcho.calls, 2);
    } else {
      // Written straight into the map because hostFn is already a void*, while Answer expects a
      // typed function pointer.
      resolver.entries[row.entry] = row.ops.hostFn;
      // The first call goes through the resolver and the second through the filled slot; both must
      // behave alike, with exactly one host call each.
      for (int call = 1; call <= 2; ++call) {
        EXPECT_EQ(row.ops.callSample(), row.ops.hostOutcome);
        EXPECT_EQ(gEcho.calls, call);
        EXPECT_EQ(gEcho.args, row.ops.sampleArgs());
      }
    }
    // The log was cleared before the entry was supplied, so two calls with a single question show
    // that the slot was used the second time.
    EXPECT_EQ(resolver.TimesAsked(row.entry), 1);

    // Exactly one slot holds the answer (besides the version's), and it is this entry's.
    std::vector<int> filled = FilledSlots();
    // A registration also asks for the version, which is answered in this half and so fills that
    // slot as well. Removing it leaves only the registration's own slot.
    if (row.kind == Kind::Gated) std::erase(filled, versionSlot);
    // An assertion, because the next lines read filled[0], which does not exist if the list is
    // empty.
    ASSERT_EQ(filled.size(), 1u);
    EXPECT_STREQ(kTable[filled[0]].entry, row.entry);
    // The second member of insert's result is false when the slot number is already in the set,
    // that is, when an earlier row used it.
    EXPECT_TRUE(ownedSlots.insert(filled[0]).second) << "slot shared with another wrapper";
  }
  // No slot was counted twice, so reaching the full number means that every slot belongs to
  // exactly one catalogue row.
  EXPECT_EQ(ownedSlots.size(), static_cast<size_t>(kServiceCount));
}

// The low byte of the host's word is the answer, whatever the other bytes hold.
struct TruthCase {
  uint32_t hostWord;
  unsigned char expected;
};
// 0x100 is a non-zero word and still false, so testing the whole word would be wrong. 0x1FF gives
// 0xFF, which shows that the byte is passed on as it is and not reduced to 1.
const TruthCase kTruthCases[] = {
    {0x0, 0}, {0x1, 1}, {0x100, 0}, {0x101, 1}, {0xFFFFFF00u, 0}, {0x1FF, 0xFF},
};

uint32_t gTruthWord = 0;
uint32_t AnswerTruthWord() { return gTruthWord; }

TEST_F(WrapperCatalogueTest, TruthValuesPassOnTheLowByteOnly) {
  resolver.Answer("VUSKinRuntime", &AnswerTruthWord);
  for (const TruthCase& c : kTruthCases) {
    // The slot is filled by the first case and stays filled, so changing this variable is enough
    // to change the host's answer.
    gTruthWord = c.hostWord;
    EXPECT_EQ(VUSKinRuntime(), c.expected) << std::hex << c.hostWord;
  }
}

// A missing entry is asked for at every call until the host answers; from then on the answer is
// used and never asked for again.
int gCreatedCount = 0;
VUSKobjectStruct* CreateForTest(const char*) {
  ++gCreatedCount;
  // Any non-null address will do, as the test only compares the result with null.
  return reinterpret_cast<VUSKobjectStruct*>(static_cast<uintptr_t>(0x4000));
}

TEST_F(WrapperCatalogueTest, AMissingEntryIsAskedForUntilTheHostAnswers) {
  EXPECT_EQ(VUSKnewInstance("RegEx"), nullptr);
  EXPECT_EQ(VUSKnewInstance("RegEx"), nullptr);
  EXPECT_EQ(resolver.TimesAsked("PluginNewInstance"), 2);
  resolver.Answer("PluginNewInstance", &CreateForTest);
  EXPECT_NE(VUSKnewInstance("RegEx"), nullptr);
  resolver.entries.clear();  // the host may stop answering: the slot keeps the first answer
  EXPECT_NE(VUSKnewInstance("RegEx"), nullptr);
  // Two failed lookups and the one that succeeded; the fourth call found its slot filled and did
  // not ask.
  EXPECT_EQ(resolver.TimesAsked("PluginNewInstance"), 3);
  // The last two calls both reached the host function, the second of them through the slot alone.
  EXPECT_EQ(gCreatedCount, 2);
}

// Without a resolver at all (the entry point never ran) every wrapper gives its fallback.
TEST_F(WrapperCatalogueTest, WithoutAResolverEveryEntryIsMissing) {
  // SetUp has installed the recording resolver, so it must be taken away again to get the state
  // before the entry point has run.
  gResolver = nullptr;
  // The three calls cover the different fallbacks: a floating-point zero, a null pointer and the
  // -1 of the background task registration.
  EXPECT_EQ(VUSKGetQXVersion(), 0.0);
  EXPECT_EQ(VUSKBuildString("ab", 2), nullptr);
  EXPECT_EQ(VUSKRegisterBackgroundTask(nullptr, 0, nullptr), -1);
  EXPECT_TRUE(FilledSlots().empty());
}

}  // namespace
