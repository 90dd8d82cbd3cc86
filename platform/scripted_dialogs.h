#pragma once
// A dialog back end for tests: answers each dialog with the next scripted
// reply (a cancel when none is left) and records what was asked.
#include <deque>
#include <filesystem>
#include <vector>

#include "platform/file_dialogs.h"

namespace qrvn::platform {

class ScriptedDialogs final : public DialogBackend {
 public:
  // Installs itself for its lifetime.
  ScriptedDialogs() { SetDialogBackend(this); }
  ~ScriptedDialogs() override { SetDialogBackend(nullptr); }
  ScriptedDialogs(const ScriptedDialogs&) = delete;
  ScriptedDialogs& operator=(const ScriptedDialogs&) = delete;

  void Choose(std::filesystem::path path) { mReplies.push_back({std::move(path)}); }
  void ChooseMany(std::vector<std::filesystem::path> paths) { mReplies.push_back(std::move(paths)); }
  void Cancel() { mReplies.push_back({}); }

  std::vector<std::filesystem::path> Show(const DialogRequest& request) override {
    mRequests.push_back(request);
    if (mReplies.empty()) return {};
    auto reply = std::move(mReplies.front());
    mReplies.pop_front();
    return reply;
  }
  const std::vector<DialogRequest>& Requests() const { return mRequests; }

 private:
  std::deque<std::vector<std::filesystem::path>> mReplies;
  std::vector<DialogRequest> mRequests;
};

}  // namespace qrvn::platform
