// quorvane-shell list and params: the voices, Performances, actions and
// parameters, as a listing or (params) as JSON.
#include <algorithm>
#include <cstdio>

#include "tools/shell/commands.h"
#include "tools/shell/shell.h"

namespace qrvn::shell {

namespace {

// quorvane-shell params [--voice NAME] [--performance NAME] [--param NAME=VALUE]...
// quorvane-shell list voices | performances | actions | params [those options]
// The setup options matter to parameters: an effect knob is named for the
// effect type its slot holds once they are applied.
std::vector<SetupOption> ParseListSetup(int argc, char** argv, int first, const std::string& command) {
  std::vector<SetupOption> setup;
  for (int i = first; i < argc; ++i) {
    const std::string opt = argv[i];
    if (IsHelp(opt)) throw HelpRequested{};
    if (opt.rfind("--", 0) != 0) Fail(command + " takes no " + opt);
    if (i + 1 >= argc) Fail("missing value after " + opt);
    if (!TakeSetupOption(opt, argv[++i], true, setup)) Fail("unknown option: " + opt);
  }
  return setup;
}

int ListParams(int argc, char** argv, int first, bool asTable) {
  const std::vector<SetupOption> options = ParseListSetup(argc, argv, first, asTable ? "list params" : "params");
  qrvn::Quorvane plugin{qrvn::kit::InstanceInfo{qrvn::kit::EAPI::kCli, ""}};
  ApplySetup(plugin, ReadSetup(options, plugin));
  std::string text = asTable ? "" : "[\n";
  for (int i = 0; i < plugin.NParams(); ++i) {
    const qrvn::kit::IParam* p = plugin.GetParam(i);
    if (asTable) {
      char line[256];
      std::snprintf(line, sizeof line, "%3d  %-32s %s..%s, now %s\n", qrvn::HostIdOfParam(i), ParamName(plugin, i).c_str(),
                    NumberText(p->GetMin()).c_str(), NumberText(p->GetMax()).c_str(),
                    ValueText(plugin, i, p->Value()).c_str());
      text += line;
      continue;
    }
    nlohmann::ordered_json j;
    j["index"] = i;
    j["id"] = qrvn::HostIdOfParam(i);
    j["name"] = ParamName(plugin, i);
    j["group"] = p->GetGroup();
    j["min"] = p->GetMin();
    j["max"] = p->GetMax();
    j["default"] = p->GetDefault();
    j["step"] = p->GetStep();
    text += "  " + j.dump();
    text += i + 1 < plugin.NParams() ? ",\n" : "\n";
  }
  if (!asTable) text += "]\n";
  WriteStdout(text);
  FinishStdout();
  return 0;
}


std::string Columns(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& row : rows) width = std::max(width, row.first.size());
  std::string text;
  for (const auto& [first, second] : rows) text += first + std::string(width + 2 - first.size(), ' ') + second + "\n";
  return text;
}

}  // namespace

int Params(int argc, char** argv) { return ListParams(argc, argv, 2, false); }

int List(int argc, char** argv) {
  if (argc > 2 && IsHelp(argv[2])) throw HelpRequested{};
  if (argc < 3) Fail("list what? voices, performances, params or actions");
  const std::string what = Folded(argv[2]);
  if (what == "params" || what == "parameters") return ListParams(argc, argv, 3, true);
  if (argc > 3) Fail("list " + what + " takes no options: " + argv[3]);
  std::string text;
  if (what == "voices" || what == "performances") {
    // The shortest name that finds each, in a column; where it lives beside it.
    const DocumentKind& kind = what == "voices" ? kVoiceKind : kPerformanceKind;
    std::vector<std::pair<std::string, std::string>> rows;
    for (const NamedDocument& doc : ListedDocuments(kind))
      rows.emplace_back(doc.shown, doc.builtin ? "built in" : doc.factory ? "factory: " + doc.relative : doc.relative);
    text = Columns(rows);
  } else if (what == "actions") {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const ActionEntry& a : ActionEntries()) rows.emplace_back(a.operation, a.what);
    text = Columns(rows);
  } else {
    Fail("cannot list " + std::string(argv[2]) + ": voices, performances, params or actions");
  }
  WriteStdout(text);
  FinishStdout();
  return 0;
}

}  // namespace qrvn::shell
