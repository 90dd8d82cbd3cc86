#pragma once
// The VST3 binary interface, part 1: scalar types, result codes, interface
// IDs, the reference-counted base interface, the plug-in base, byte streams
// and the class factory.
//
// A VST3 host and a module agree only on bytes: each interface is a class of
// pure virtual methods whose vtable order is fixed, each is named by a
// 16-byte ID, and the structs have fixed layouts. Everything here is declared
// from those published facts; the static assertions pin what hosts rely on.
// Interfaces declare no destructor, so their vtables hold exactly the listed
// methods, in the listed order.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qrvn::vst3 {

using int8 = int8_t;
using uint8 = uint8_t;
using int16 = int16_t;
using uint16 = uint16_t;
using int32 = int32_t;
using uint32 = uint32_t;
using int64 = int64_t;
using uint64 = uint64_t;
using char8 = char;
using char16 = char16_t;
using TChar = char16_t;
using String128 = TChar[128];
using TBool = uint8_t;
using tresult = int32_t;
using FIDString = const char*;
using TUID = char[16];

// Result codes as Linux and macOS hosts expect them (not the Windows COM
// values).
enum : tresult {
  kNoInterface = -1,
  kResultOk = 0,
  kResultTrue = 0,
  kResultFalse = 1,
  kInvalidArgument = 2,
  kNotImplemented = 3,
  kInternalError = 4,
  kNotInitialized = 5,
  kOutOfMemory = 6,
};

// A 16-byte ID. Outside Windows the four 32-bit words are stored most
// significant byte first, in order.
struct Uid {
  char bytes[16];

  static constexpr Uid Make(uint32 a, uint32 b, uint32 c, uint32 d) {
    Uid u{};
    const uint32 w[4] = {a, b, c, d};
    for (int i = 0; i < 4; ++i) {
      u.bytes[i * 4 + 0] = static_cast<char>((w[i] >> 24) & 0xFF);
      u.bytes[i * 4 + 1] = static_cast<char>((w[i] >> 16) & 0xFF);
      u.bytes[i * 4 + 2] = static_cast<char>((w[i] >> 8) & 0xFF);
      u.bytes[i * 4 + 3] = static_cast<char>(w[i] & 0xFF);
    }
    return u;
  }
  // A null pointer never matches.
  bool Matches(const void* other) const { return other != nullptr && std::memcmp(bytes, other, 16) == 0; }
  void CopyTo(char* dest) const { std::memcpy(dest, bytes, 16); }
};

// ---- FUnknown -------------------------------------------------------------
class FUnknown {
 public:
  virtual tresult queryInterface(const TUID iid, void** obj) = 0;
  virtual uint32 addRef() = 0;
  virtual uint32 release() = 0;
};
inline constexpr Uid kFUnknownIid = Uid::Make(0x00000000, 0x00000000, 0xC0000000, 0x00000046);

// ---- IPluginBase ----------------------------------------------------------
class IPluginBase : public FUnknown {
 public:
  virtual tresult initialize(FUnknown* context) = 0;
  virtual tresult terminate() = 0;
};
inline constexpr Uid kIPluginBaseIid = Uid::Make(0x22888DDB, 0x156E45AE, 0x8358B348, 0x08190625);

// ---- IBStream -------------------------------------------------------------
class IBStream : public FUnknown {
 public:
  enum SeekMode : int32 { kIBSeekSet = 0, kIBSeekCur = 1, kIBSeekEnd = 2 };
  virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead) = 0;
  virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten) = 0;
  virtual tresult seek(int64 pos, int32 mode, int64* result) = 0;
  virtual tresult tell(int64* pos) = 0;
};
inline constexpr Uid kIBStreamIid = Uid::Make(0xC3BF6EA2, 0x30994752, 0x9B6BF990, 0x1EE33E9B);

// ---- IHostApplication (the context a host passes to initialize) ----------
class IHostApplication : public FUnknown {
 public:
  virtual tresult getName(String128 name) = 0;
  virtual tresult createInstance(TUID cid, TUID iid, void** obj) = 0;
};
inline constexpr Uid kIHostApplicationIid = Uid::Make(0x58E595CC, 0xDB2D4969, 0x8B6AAF8C, 0x36A664E5);

// ---- Factory --------------------------------------------------------------
struct PFactoryInfo {
  enum Flags : int32 {
    kNoFlags = 0,
    kClassesDiscardable = 1 << 0,
    kLicenseCheck = 1 << 1,
    kComponentNonDiscardable = 1 << 3,
    kUnicode = 1 << 4,
  };
  char8 vendor[64];
  char8 url[256];
  char8 email[128];
  int32 flags;
};
static_assert(sizeof(PFactoryInfo) == 452);

inline constexpr int32 kManyInstances = 0x7FFFFFFF;

struct PClassInfo {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
};
static_assert(sizeof(PClassInfo) == 116);

struct PClassInfo2 {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char8 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char8 vendor[64];
  char8 version[64];
  char8 sdkVersion[64];
};
static_assert(sizeof(PClassInfo2) == 440);

struct PClassInfoW {
  TUID cid;
  int32 cardinality;
  char8 category[32];
  char16 name[64];
  uint32 classFlags;
  char8 subCategories[128];
  char16 vendor[64];
  char16 version[64];
  char16 sdkVersion[64];
};
static_assert(sizeof(PClassInfoW) == 696);
static_assert(offsetof(PClassInfoW, classFlags) == 180);

class IPluginFactory : public FUnknown {
 public:
  virtual tresult getFactoryInfo(PFactoryInfo* info) = 0;
  virtual int32 countClasses() = 0;
  virtual tresult getClassInfo(int32 index, PClassInfo* info) = 0;
  virtual tresult createInstance(FIDString cid, FIDString iid, void** obj) = 0;
};
inline constexpr Uid kIPluginFactoryIid = Uid::Make(0x7A4D811C, 0x52114A1F, 0xAED9D2EE, 0x0B43BF9F);

class IPluginFactory2 : public IPluginFactory {
 public:
  virtual tresult getClassInfo2(int32 index, PClassInfo2* info) = 0;
};
inline constexpr Uid kIPluginFactory2Iid = Uid::Make(0x0007B650, 0xF24B4C0B, 0xA464EDB9, 0xF00B2ABB);

class IPluginFactory3 : public IPluginFactory2 {
 public:
  virtual tresult getClassInfoUnicode(int32 index, PClassInfoW* info) = 0;
  virtual tresult setHostContext(FUnknown* context) = 0;
};
inline constexpr Uid kIPluginFactory3Iid = Uid::Make(0x4555A2AB, 0xC1234E57, 0x9B122910, 0x36878931);

// The category of every audio processor class.
inline constexpr const char* kAudioModuleClass = "Audio Module Class";

}  // namespace qrvn::vst3
