// The voice and Performance documents a name on the command line finds: a
// file, a built-in Performance, a library document or a factory one.
#include <algorithm>
#include <fstream>

#include "library/file_helpers.h"
#include "library/library_paths.h"
#include "library/library_root.h"
#include "library/path_text.h"
#include "platform/json_text.h"
#include "presets/performance_document.h"
#include "presets/voice_document.h"
#include "tools/shell/shell.h"

namespace qrvn::shell {

const DocumentKind kVoiceKind{"voice", "Voices", ".qvv"};
const DocumentKind kPerformanceKind{"Performance", "Performances", ".qvp"};

namespace {

// The first byte that is not white space (or a byte order mark) opens a JSON
// object: the file is meant as a document, damaged or not.
bool LooksLikeJsonObject(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  char c = 0;
  while (in.get(c)) {
    if (c == '{') return true;
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\xEF' && c != '\xBB' && c != '\xBF') return false;
  }
  return false;
}

// A document file: a reader's error is passed on, except for a file that is
// no JSON document at all (a MIDI file given as a voice), which is refused as
// not a document of the kind.
nlohmann::json ReadDocumentFile(const std::filesystem::path& path, const std::string& text, const DocumentKind& kind,
                                 const std::string& notThisKind) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) Fail(text + " is a folder, not a " + kind.kind + " document");
  nlohmann::json doc;
  std::string error;
  if (!qrvn::ReadJsonFile(path, doc, error)) {
    if (std::filesystem::is_regular_file(path, ec) && !LooksLikeJsonObject(path)) Fail(notThisKind + text);
    Fail(error);
  }
  return doc;
}

// The name without the slot an import gave it ("I08 AC Piano.8" ->
// "AC Piano.8"): one or two capitals, two digits and a space.
std::string WithoutSlotPrefix(const std::string& name) {
  size_t letters = 0;
  while (letters < 2 && letters < name.size() && name[letters] >= 'A' && name[letters] <= 'Z') ++letters;
  if (letters == 0 || name.size() < letters + 4) return name;
  const auto digit = [&](size_t i) { return name[i] >= '0' && name[i] <= '9'; };
  if (!digit(letters) || !digit(letters + 1) || name[letters + 2] != ' ') return name;
  return name.substr(letters + 3);
}

// One voice or Performance that a name may find: a built-in Performance, a

std::string WithoutExtension(const std::string& relative) {
  const size_t dot = relative.rfind('.');
  const size_t slash = relative.rfind('/');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return relative;
  return relative.substr(0, dot);
}

// Whether the name given on the command line names the document: its name
// with or without its folder in the kind's folder, its extension or the
// slot an import gave it, in any letter case.
bool NameFinds(const std::string& text, const NamedDocument& doc, const DocumentKind& kind) {
  std::string wanted = Folded(text);
  if (wanted.size() > kind.extension.size() && wanted.ends_with(kind.extension))
    wanted.resize(wanted.size() - kind.extension.size());
  if (doc.builtin) {
    return wanted == Folded(doc.shown) || wanted == Folded(WithoutExtension(std::string(doc.builtin->name)));
  }
  // A folder given must be the document's folder; the name is matched alone.
  const size_t slash = doc.relative.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : Folded(doc.relative.substr(0, slash + 1));
  const size_t wantedSlash = wanted.rfind('/');
  if (wantedSlash != std::string::npos) {
    if (wanted.substr(0, wantedSlash + 1) != folder) return false;
    wanted.erase(0, wantedSlash + 1);
  }
  const std::string name = WithoutExtension(doc.relative.substr(slash + 1));
  return wanted == Folded(name) || wanted == Folded(WithoutSlotPrefix(name));
}

// The built-in Init Performances, by their short names ("Init MONO8").
NamedDocuments BuiltinDocuments(const DocumentKind& kind) {
  NamedDocuments docs;
  if (kind.extension != kPerformanceKind.extension) return docs;
  for (const qrvn::BuiltinPerformanceEntry& entry : qrvn::BuiltinInitPerformances()) {
    NamedDocument doc;
    const std::string name(entry.name);
    doc.shown = WithoutExtension(name.substr(name.rfind('/') + 1));
    doc.relative = name;
    doc.builtin = entry;
    docs.push_back(std::move(doc));
  }
  return docs;
}

// The documents of the kind in the library's folder, sorted by path.
NamedDocuments LibraryDocuments(const DocumentKind& kind) {
  const std::filesystem::path folder = qrvn::GetDocumentsFolder() / "Quorvane" / kind.folder;
  NamedDocuments docs;
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) return docs;
  // Symbolic links to folders are not followed, so a loop cannot hold the walk.
  std::filesystem::recursive_directory_iterator it(folder, std::filesystem::directory_options::skip_permission_denied,
                                                   ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& file = it->path();
    if (!it->is_regular_file(ec) || qrvn::LowerCaseExtension(file) != kind.extension) continue;
    NamedDocument doc;
    doc.relative = qrvn::PathToUtf8(file.lexically_relative(folder));
    doc.file = file;
    docs.push_back(std::move(doc));
  }
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.relative < b.relative; });
  return docs;
}

// The factory set's documents of the kind.
NamedDocuments FactoryDocuments(const DocumentKind& kind) {
  const std::string prefix = kind.folder + "/";
  NamedDocuments docs;
  for (const qrvn::FactoryPresetEntry& entry : qrvn::kFactoryPresets) {
    if (!entry.path.starts_with(prefix)) continue;
    NamedDocument doc;
    doc.relative = std::string(entry.path.substr(prefix.size()));
    if (qrvn::LowerCaseExtension(qrvn::Utf8ToPath(doc.relative)) != kind.extension) continue;
    doc.factory = entry;
    docs.push_back(std::move(doc));
  }
  return docs;
}

// Where names are looked up, in turn: the built-ins, the library (which a
// user may have changed), then the factory set (which the library copies
// when the editor first opens it).
std::vector<NamedDocuments> DocumentSources(const DocumentKind& kind) {
  return {BuiltinDocuments(kind), LibraryDocuments(kind), FactoryDocuments(kind)};
}

// The documents a listing shows, each under the shortest name that finds
// it alone: its name when no other document of the listing has it, else
// its path. A factory document the library holds at the same path is the
// library's.

}  // namespace

NamedDocuments ListedDocuments(const DocumentKind& kind) {
  NamedDocuments listed;
  std::vector<std::string> taken;
  for (NamedDocuments& source : DocumentSources(kind)) {
    for (NamedDocument& doc : source) {
      const std::string key = Folded(doc.relative);
      if (std::find(taken.begin(), taken.end(), key) != taken.end()) continue;
      taken.push_back(key);
      listed.push_back(std::move(doc));
    }
  }
  for (NamedDocument& doc : listed) {
    if (doc.builtin) continue;
    const std::string name = WithoutExtension(doc.relative.substr(doc.relative.rfind('/') + 1));
    const auto finds = [&](const NamedDocument& other) { return NameFinds(name, other, kind); };
    doc.shown = std::count_if(listed.begin(), listed.end(), finds) == 1 ? name : WithoutExtension(doc.relative);
  }
  return listed;
}

// The document a name finds: the first source that has it; a name that
// finds several documents of one source is refused with their paths.

namespace {

std::optional<NamedDocument> FindNamedDocument(const std::string& text, const DocumentKind& kind) {
  for (NamedDocuments& source : DocumentSources(kind)) {
    NamedDocuments found;
    for (NamedDocument& doc : source)
      if (NameFinds(text, doc, kind)) found.push_back(std::move(doc));
    if (found.size() == 1) return std::move(found.front());
    if (found.size() > 1) {
      std::string list;
      for (const NamedDocument& doc : found) list += (list.empty() ? "" : ", ") + doc.relative;
      Fail(std::to_string(found.size()) + " " + kind.kind + "s are named " + text + ": " + list +
           "; give one of these");
    }
  }
  return std::nullopt;
}

// Edits (insertions, deletions, changes) from a to b.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The listed names nearest to one that found nothing, for the message: those
// that hold it ("piano" in "Tine Piano") first, then those a few letters off
// it; at most five, "" when none is near.
std::string ClosestNames(const std::string& text, const DocumentKind& kind) {
  // The name alone: a folder given may be the wrong one.
  std::string wanted = Folded(text.substr(text.rfind('/') + 1));
  if (wanted.ends_with(kind.extension)) wanted.resize(wanted.size() - kind.extension.size());
  if (wanted.empty()) return "";
  std::vector<std::pair<size_t, std::string>> near;
  for (const NamedDocument& doc : ListedDocuments(kind)) {
    const std::string name = Folded(doc.shown);
    const size_t distance = name.find(wanted) != std::string::npos ? 0 : EditDistance(wanted, name) + 1;
    if (distance <= std::max<size_t>(2, wanted.size() / 3) + 1) near.emplace_back(distance, doc.shown);
  }
  std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string list;
  for (size_t i = 0; i < near.size() && i < 5; ++i) list += (i == 0 ? "" : ", ") + near[i].second;
  return list;
}

// A voice or Performance document named on the command line: a file as
// given; else the built-in, library or factory document the name finds.
// source says where it came from.
nlohmann::json ReadNamedDocument(const std::string& text, const DocumentKind& kind, const std::string& notThisKind,
                                 std::string& source) {
  std::error_code ec;
  const std::filesystem::path given = qrvn::Utf8ToPath(text);
  if (given.is_absolute() || std::filesystem::exists(given, ec)) {
    source = text;
    return ReadDocumentFile(given, text, kind, notThisKind);
  }
  const std::optional<NamedDocument> doc = FindNamedDocument(text, kind);
  if (!doc) {
    const std::string closest = ClosestNames(text, kind);
    Fail("no " + kind.kind + " file, library " + kind.kind + " or factory " + kind.kind + " named " + text + "; " +
         (closest.empty() ? "" : "the closest: " + closest + "; ") + "quorvane-shell list " + Folded(kind.folder) +
         " shows them all");
  }
  if (doc->builtin) {
    source = std::string(doc->builtin->name);
    return qrvn::ParseJsonText(doc->builtin->document);
  }
  if (doc->factory) {
    // Where the library keeps its copy, as the editor would name it.
    source = qrvn::PathToUtf8(qrvn::GetDocumentsFolder() / "Quorvane" / qrvn::Utf8ToPath(doc->factory->path));
    return qrvn::ParseJsonText(doc->factory->json);
  }
  source = qrvn::PathToUtf8(doc->file);
  return ReadDocumentFile(doc->file, source, kind, notThisKind);
}

// A Performance by its built-in name ("Init MONO8", its full table name or

}  // namespace

// "builtin:init"), or a document named as ReadNamedDocument reads it.
qrvn::PerformanceRecord LoadPerformance(const std::string& nameOrFile, nlohmann::json& doc, std::string& sourcePath) {
  const std::string notPerformance = "not a valid Performance document: ";
  if (const std::optional<qrvn::BuiltinPerformanceEntry> builtin = qrvn::FindBuiltinPerformance(nameOrFile)) {
    doc = qrvn::ParseJsonText(builtin->document);
    sourcePath = std::string(builtin->name);
  } else {
    doc = ReadNamedDocument(nameOrFile, kPerformanceKind, notPerformance, sourcePath);
  }
  qrvn::PerformanceRecord record;
  if (!qrvn::PerformanceFromJson(doc, record)) Fail(notPerformance + nameOrFile);
  return record;
}

// A voice document named on the command line; anything else is refused.
nlohmann::json ReadVoiceDocument(const std::string& text) {
  const std::string notVoice = std::string(qrvn::kNotAVoiceFileText) + ": ";
  std::string source;
  nlohmann::json doc = ReadNamedDocument(text, kVoiceKind, notVoice, source);
  if (!qrvn::IsVoiceDocument(doc)) Fail(notVoice + text);
  return doc;
}


}  // namespace qrvn::shell
