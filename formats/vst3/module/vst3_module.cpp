// The module's entry points: what a VST3 host looks up in Quorvane.so, and
// the class factory behind GetPluginFactory. Nothing else is exported (see
// exports.map), so two plug-ins built from the same sources never bind to
// each other's symbols in one host process.
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "formats/vst3/abi/vst3_base.h"
#include "formats/vst3/vst3_component.h"

namespace qrvn::vst3 {
namespace {

constexpr const char* kVendor = build_info::kVendor;
constexpr const char* kPluginName = build_info::kProductName;
constexpr const char* kSubCategories = "Instrument|Synth";
constexpr const char* kVersion = build_info::kVersion;
constexpr const char* kSdkVersion = "VST 3.7.7";

// Instances are constructed one at a time: the plug-in's process-wide
// tables and the log are set up by the first construction.
std::mutex& CreationLock() {
  static std::mutex lock;
  return lock;
}

void CopyText(char* dest, size_t size, const char* text) {
  std::memset(dest, 0, size);
  std::strncpy(dest, text, size - 1);
}

void CopyText16(char16_t* dest, size_t size, const char* text) {
  std::memset(dest, 0, size * sizeof(char16_t));
  for (size_t i = 0; i + 1 < size && text[i] != 0; ++i) dest[i] = static_cast<unsigned char>(text[i]);
}

// The members every class-info record begins with.
template <typename Info>
void FillClassHead(Info* info) {
  std::memset(info, 0, sizeof *info);
  kQuorvaneClassId.CopyTo(info->cid);
  info->cardinality = kManyInstances;
  CopyText(info->category, sizeof info->category, kAudioModuleClass);
}

class Factory final : public IPluginFactory3 {
 public:
  tresult queryInterface(const TUID iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    if (kFUnknownIid.Matches(iid) || kIPluginFactoryIid.Matches(iid) || kIPluginFactory2Iid.Matches(iid) ||
        kIPluginFactory3Iid.Matches(iid)) {
      *obj = this;
      return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
  }
  // The factory lives as long as the module.
  uint32 addRef() override { return 1; }
  uint32 release() override { return 1; }

  tresult getFactoryInfo(PFactoryInfo* info) override {
    if (info == nullptr) return kInvalidArgument;
    std::memset(info, 0, sizeof *info);
    CopyText(info->vendor, sizeof info->vendor, kVendor);
    CopyText(info->url, sizeof info->url, build_info::kVendorUrl);
    // The contact as hosts show a factory's: a mailto: address.
    CopyText(info->email, sizeof info->email, (std::string("mailto:") + build_info::kVendorEmail).c_str());
    info->flags = PFactoryInfo::kUnicode;
    return kResultOk;
  }
  int32 countClasses() override { return 1; }
  tresult getClassInfo(int32 index, PClassInfo* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    FillClassHead(info);
    CopyText(info->name, sizeof info->name, kPluginName);
    return kResultOk;
  }
  tresult createInstance(FIDString cid, FIDString iid, void** obj) override {
    if (obj == nullptr) return kInvalidArgument;
    *obj = nullptr;
    if (!kQuorvaneClassId.Matches(cid)) return kNoInterface;
    Vst3Component* component = nullptr;
    try {
      std::lock_guard<std::mutex> lock(CreationLock());
      component = new Vst3Component(mHostName);
    } catch (const std::bad_alloc&) {
      return kOutOfMemory;
    } catch (...) {
      return kInternalError;
    }
    const tresult r = component->queryInterface(iid, obj);
    component->release();  // the caller holds the reference queryInterface took
    return r;
  }
  tresult getClassInfo2(int32 index, PClassInfo2* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    FillClassHead(info);
    CopyText(info->name, sizeof info->name, kPluginName);
    CopyText(info->subCategories, sizeof info->subCategories, kSubCategories);
    CopyText(info->vendor, sizeof info->vendor, kVendor);
    CopyText(info->version, sizeof info->version, kVersion);
    CopyText(info->sdkVersion, sizeof info->sdkVersion, kSdkVersion);
    return kResultOk;
  }
  tresult getClassInfoUnicode(int32 index, PClassInfoW* info) override {
    if (index != 0 || info == nullptr) return kInvalidArgument;
    FillClassHead(info);
    CopyText16(info->name, 64, kPluginName);
    CopyText(info->subCategories, sizeof info->subCategories, kSubCategories);
    CopyText16(info->vendor, 64, kVendor);
    CopyText16(info->version, 64, kVersion);
    CopyText16(info->sdkVersion, 64, kSdkVersion);
    return kResultOk;
  }
  // The host's name goes to every instance created afterwards.
  tresult setHostContext(FUnknown* context) override {
    std::string name = HostNameOf(context);
    std::lock_guard<std::mutex> lock(CreationLock());
    mHostName = std::move(name);
    return kResultOk;
  }

 private:
  std::string mHostName;  // guarded by CreationLock()
};

Factory gFactory;

}  // namespace
}  // namespace qrvn::vst3

extern "C" {

__attribute__((visibility("default"))) qrvn::vst3::IPluginFactory* GetPluginFactory() {
  return &qrvn::vst3::gFactory;
}
// Linux hosts call these around loading and unloading; nothing to set up.
__attribute__((visibility("default"))) bool ModuleEntry(void* sharedLibraryHandle) {
  (void)sharedLibraryHandle;
  return true;
}
__attribute__((visibility("default"))) bool ModuleExit() { return true; }
// The names Windows hosts use.
__attribute__((visibility("default"))) bool InitDll() { return true; }
__attribute__((visibility("default"))) bool ExitDll() { return true; }
}
