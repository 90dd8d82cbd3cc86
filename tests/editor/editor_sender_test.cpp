/*
 * Checks what the editor sends to its web page and how it reads what the page sends back. Outgoing
 * messages go through a plug-in whose web view records the scripts, so the tests decode them again
 * and compare tag, length and payload. Action results take the same path and also produce a log
 * line. The page message tests call the decoding functions directly and try payloads that are
 * short, null or of the wrong type.
 */
#include "editor/protocol/editor_sender.h"

#include <gtest/gtest.h>

#include "editor/protocol/msg_tags.h"
#include "editor/protocol/page_messages.h"
#include "kit/recording_web_view.h"

namespace qrvn {
namespace {

using nlohmann::json;

// A plug-in whose tagged-message sender has no length limit, as the real one.
class PagePlugin : public kit::PluginBase {
 public:
  // The view is attached in the constructor body because the member does not exist yet while the
  // base class is being constructed.
  PagePlugin() : kit::PluginBase(kit::InstanceInfo{}, kit::Config{}) { AttachWebView(&view); }
  void SendArbitraryMsgFromDelegate(int tag, int size, const void* data) override {
    SendArbitraryMsgUnlimited(*this, tag, size, data);
  }
  kit::RecordingWebView view;
};

TEST(EditorSender, SamfdScriptText) {
  EXPECT_EQ(MakeArbitraryMsgScript(210, 0, nullptr), "SAMFD(210, 0, '')");
  // Null data counts as empty, whatever size is claimed.
  EXPECT_EQ(MakeArbitraryMsgScript(210, 3, nullptr), "SAMFD(210, 0, '')");
  const uint8_t one = 0xFF;
  // One byte becomes four base64 characters; the length argument is 5 because it counts the
  // terminator too.
  EXPECT_EQ(MakeArbitraryMsgScript(217, 1, &one), "SAMFD(217, 5, '/w==')");
  const std::vector<uint8_t> frame(4132, 0x5A);
  const std::string script = MakeArbitraryMsgScript(kMsgTagScopeFrame, 4132, frame.data());
  kit::RecordingWebView::ArbitraryMsg m;
  // Parsing is the reverse of building, so the frame has to come back byte for byte.
  ASSERT_TRUE(kit::RecordingWebView::ParseArbitraryMsg(script, m));
  EXPECT_EQ(m.tag, 226);
  // 4 x ceil(4132 / 3) base64 characters, plus one for the terminator.
  EXPECT_EQ(m.base64.size(), 5512u);
  // 4132 bytes are 1377 groups of three and one byte over, so 1378 groups of four characters, 5512
  // in all.
  EXPECT_EQ(m.length, 5513);
  EXPECT_EQ(m.data, frame);
}

TEST(EditorSender, JsonMessagesAreCompactAndUnlimited) {
  PagePlugin p;
  p.maxJSStringLength = 262144;
  // The byte 0xff is not valid UTF-8 and must arrive as the replacement character EF BF BD, while
  // the valid pair C3 A9 stays. Without the replacement, the JSON library's strict default would
  // throw. The members come out sorted by key, so "name" precedes "z".
  SendJsonMessage(p, kMsgTagPresetLibrary, json({{"z", 1}, {"name", std::string("Bad\xff") + "\xc3\xa9"}}));
  const auto msgs = p.view.ArbitraryMessages(204);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Text(), "{\"name\":\"Bad\xef\xbf\xbd\xc3\xa9\",\"z\":1}");

  // A snapshot far beyond the kit's script limit still goes whole.
  json big = {{"voices", std::string(400000, 'v')}};
  // 400000 characters exceed the 262144 set above, before base64 adds another third.
  SendJsonMessage(p, kMsgTagPresetLibrary, big);
  // The view keeps the first message, so the big one has index 1.
  ASSERT_EQ(p.view.ArbitraryMessages(204).size(), 2u);
  EXPECT_EQ(json::parse(p.view.ArbitraryMessages(204)[1].Text()), big);
}

TEST(EditorSender, ActionRepliesAndTheirLogLines) {
  // An empty message is left out of the reply instead of being sent as an empty member.
  EXPECT_EQ(MakeActionReply("loadVoice", "ok", ""), json({{"operation", "loadVoice"}, {"status", "ok"}}));
  EXPECT_EQ(MakeActionReply("unknown", "error", "Preset action payload is empty"),
            json({{"operation", "unknown"}, {"status", "error"}, {"message", "Preset action payload is empty"}}));

  // The log line puts "?" for a missing operation or status, and adds the message only if it is a
  // string: the 5 in the last case is dropped.
  const struct {
    json reply;
    const char* line;
  } cases[] = {
      {MakeActionReply("loadVoice", "ok", ""), "PresetAction: loadVoice -> ok"},
      {MakeActionReply("saveVoice", "error", "Disk full"), "PresetAction: saveVoice -> error: Disk full"},
      {json({{"status", "ok"}}), "PresetAction: ? -> ok"},
      {json({{"operation", "x"}, {"message", 5}}), "PresetAction: x -> ?"},
  };
  PagePlugin p;
  std::vector<std::string> log;
  EditorSender sender(p, [&](const std::string& line) { log.push_back(line); });
  for (const auto& c : cases) {
    EXPECT_EQ(PresetActionLogLine(c.reply), c.line);
    // One call both sends the reply to the page and hands its line to the log sink.
    sender.SendPresetActionResult(c.reply);
  }
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[1], "PresetAction: saveVoice -> error: Disk full");
  const auto sent = p.view.ArbitraryMessages(kMsgTagPresetActionResult);
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(json::parse(sent[2].Text()), json({{"status", "ok"}}));  // sent even without "operation"
  SendPresetActionResult(p, cases[0].reply, nullptr);  // no sink: still sent
  EXPECT_EQ(p.view.ArbitraryMessages(kMsgTagPresetActionResult).size(), 5u);
}

// Only the value of the top-level "msg" member decides. The same word in another member, in text
// that is not JSON or in an array does not make a key message.
TEST(EditorPageMessages, KeyMessagesOnlyWhenMsgIsSkpfui) {
  EXPECT_TRUE(IsPageKeyMessage(R"({"msg":"SKPFUI","key":"a"})"));
  EXPECT_FALSE(IsPageKeyMessage(R"({"msg":"SAMFUI","msgTag":212,"data":"U0tQRlVJ"})"));
  EXPECT_FALSE(IsPageKeyMessage(R"({"msg":"SAMFUI","note":"SKPFUI"})"));
  EXPECT_FALSE(IsPageKeyMessage("SKPFUI not json"));
  EXPECT_FALSE(IsPageKeyMessage(R"(["SKPFUI"])"));
}

TEST(EditorPageMessages, Payloads) {
  const char text[] = "{\"op\":\"clearAll\"}";
  // The size rules, not a terminator: five bytes give the text up to the quote after op.
  EXPECT_EQ(PayloadText(5, text), "{\"op\"");
  EXPECT_EQ(PayloadText(0, text), "");
  EXPECT_EQ(PayloadText(4, nullptr), "");
  // One less than sizeof, to leave out the literal's terminator.
  EXPECT_EQ(ParseJsonObjectPayload(sizeof text - 1, text), json({{"op", "clearAll"}}));
  // Valid JSON is not enough; the payload must be an object.
  EXPECT_FALSE(ParseJsonObjectPayload(2, "[]").has_value());
  EXPECT_FALSE(ParseJsonObjectPayload(3, "{x}").has_value());
  EXPECT_FALSE(ParseJsonObjectPayload(0, nullptr).has_value());

  // Two 32-bit integers, width then height, make the 8 bytes the decoder needs; with 7 it refuses.
  const int32_t wh[2] = {500, 10000000};
  int32_t w = 0, h = 0;
  EXPECT_TRUE(DecodeResizeEditor(8, wh, w, h));
  EXPECT_EQ(w, 500);
  EXPECT_EQ(h, 10000000);
  EXPECT_FALSE(DecodeResizeEditor(7, wh, w, h));

  std::vector<ParamRealValueRecord> records;
  for (int i = 0; i < 322; ++i) records.push_back({i, i * 0.5});
  const auto bytes = EncodeParamRealValues(records);
  // 322 records of 12 bytes: a 4-byte index and an 8-byte double with no padding between them.
  EXPECT_EQ(bytes.size(), 3864u);
  const auto one = EncodeParamRealValues(std::vector<ParamRealValueRecord>{{7, 99.0}});
  // Little-endian: index 7, then 99.0, whose bits are 0x4058C00000000000.
  const std::vector<uint8_t> golden = {7, 0, 0, 0, 0, 0, 0, 0, 0, 0xC0, 0x58, 0x40};
  EXPECT_EQ(one, golden);
  const auto back = DecodeParamRealValues(bytes);
  ASSERT_EQ(back.size(), 322u);
  EXPECT_EQ(back[321].index, 321);
  EXPECT_EQ(back[321].value, 160.5);
}

TEST(EditorPageMessages, RequestMembers) {
  const json j = json::parse(R"({"i": 5, "f": 2.5, "w": 7.0, "s": "3", "big": 4294967296, "neg": -1, "b": true})");
  EXPECT_EQ(JsonIntMember(j, "i", -1), 5);
  EXPECT_EQ(JsonIntMember(j, "f", -1), -1);  // a fractional number is no integer
  // A whole number written as floating point is accepted here, whereas 2.5 gives the default.
  EXPECT_EQ(JsonIntMember(j, "w", -1), 7);
  EXPECT_EQ(JsonIntMember(j, "s", -1), -1);
  EXPECT_EQ(JsonIntMember(j, "big", -1), -1);
  // The default is 0 here because with -1 a refusal would look like success.
  EXPECT_EQ(JsonIntMember(j, "neg", 0), -1);
  EXPECT_EQ(JsonIntMember(j, "missing", 42), 42);
  EXPECT_EQ(JsonIntMember(json::array(), "i", 9), 9);
  EXPECT_TRUE(JsonBoolMember(j, "b", false));
  EXPECT_FALSE(JsonBoolMember(j, "i", false));
}

}  // namespace
}  // namespace qrvn
