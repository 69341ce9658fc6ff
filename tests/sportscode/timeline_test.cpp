// The JSON .SCTimeline reader and the XML export reader.
#include <gtest/gtest.h>

#include "platform/errors.hpp"
#include "sportscode/timeline.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using ferry::Instance;
using ferry::Label;
using ferry::Row;
using ferry::test::TempDir;
using ferry::test::writeFile;

using ferry::test::messageOf;

namespace {


std::string timelineOfSize(std::size_t size, const std::string& rowName) {
    std::string json = R"({"timeline":{"rows":[{"name":")" + rowName + R"("}]}})";
    return json + std::string(size > json.size() ? size - json.size() : 0, ' ');
}

}  // namespace

TEST(Timeline, ReadsLargestTimelineFileWhateverItsName) {
    TempDir dir;
    writeFile(dir / "A.SCTimeline", timelineOfSize(10'000, "small"));
    writeFile(dir / "Z.SCTimeline", timelineOfSize(200'000, "large"));
    writeFile(dir / "Y.sctimeline", timelineOfSize(400'000, "wrong case"));
    writeFile(dir / ".hidden.SCTimeline", timelineOfSize(300'000, "hidden"));
    auto timeline = ferry::loadTimeline(dir.path());
    EXPECT_EQ(timeline.name, ".hidden");
    EXPECT_EQ(timeline.rows, (std::vector<Row>{{"hidden", {}}}));
    EXPECT_EQ(timeline.bytes, timelineOfSize(300'000, "hidden"));
}

TEST(Timeline, MembersOfOtherTypesTakeTheirDefaults) {
    TempDir dir;
    writeFile(dir / "Game.SCTimeline", R"({"timeline":{"rows":[
      {"name":"Blues Carry","instances":[
        {"uniqueId":"u1","startTime":12,"endTime":14.25,"notes":"  kept as is ",
         "labels":[{"group":"Team","name":"Blues"},{"name":"no group"}]},
        {"uniqueId":7,"startTime":"12.5","endTime":true,"notes":null,"labels":[{"group":"a"},3]},
        {}]},
      {"name":5,"instances":[{"uniqueId":"x"}, "not an object"]},
      {"name":"Empty","instances":[]},
      {"instances":{}}],"other":1}})");
    auto rows = ferry::loadTimeline(dir.path()).rows;
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].instances,
              (std::vector<Instance>{
                  {"u1", 12, 14.25, {{"Team", "Blues"}, {"", "no group"}}, "  kept as is "},
                  {"", 0, 0, {}, ""},
                  {"", 0, 0, {}, ""},
              }));
    EXPECT_EQ(rows[1], (Row{"", {}}));
    EXPECT_EQ(rows[2], (Row{"Empty", {}}));
    EXPECT_EQ(rows[3], (Row{"", {}}));
}

TEST(Timeline, FailuresSayWhatIsWrongAndNameTheFile) {
    TempDir dir;
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadTimeline(dir.path()); }),
              "No .SCTimeline files found in the package.");
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadTimeline(dir / "missing"); }),
              "No .SCTimeline files found in the package.");

    const std::vector<std::string> unusable{"[]",
                                            R"({"rows":[]})",
                                            R"({"timeline":[]})",
                                            R"({"timeline":{"rows":{}}})",
                                            R"({"timeline":{"rows":[{}, 1]}})",
                                            R"({"timeline":{}})"};
    for (const auto& json : unusable) {
        writeFile(dir / "Game.SCTimeline", json);
        EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadTimeline(dir.path()); }),
                  "Couldn't read the timeline Game.SCTimeline.")
            << json;
    }

    writeFile(dir / "Game.SCTimeline", R"({"timeline":{"rows":[{"name":"Blues})");
    EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
              "Couldn't read Game.SCTimeline: it isn't valid JSON (a string isn't closed).");
    writeFile(dir / "Game.SCTimeline", "");
    EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
              "Couldn't read Game.SCTimeline: it isn't valid JSON (the file is empty).");

    // The largest file decides even when a smaller one would read.
    writeFile(dir / "Good.SCTimeline", R"({"timeline":{"rows":[]}})");
    writeFile(dir / "Game.SCTimeline", "{\"timeline\": nope                 }");
    EXPECT_EQ(
        messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
        "Couldn't read Game.SCTimeline: it isn't valid JSON (a word other than true, false or "
        "null stands in it).");
}

TEST(Timeline, UnreadableChosenFileGivesTheFileError) {
    TempDir dir;
    fs::create_directory(dir / "Folder.SCTimeline");
    EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
              "Couldn't read Folder.SCTimeline: Is a directory");
}

TEST(XmlRows, GroupsInstancesByCodeInOrderOfFirstAppearance) {
    auto rows = ferry::xmlRows(R"(<file><ALL_INSTANCES>
      <instance><ID>1</ID><code>A</code><start>1</start><end>2</end></instance>
      <instance><ID>2</ID><code>B</code></instance>
      <instance><ID>3</ID><code>A</code></instance>
      <deep><instance><code>C</code></instance></deep>
      <instance><ID>5</ID></instance>
      <instance><code></code></instance>
      <instance><code>   </code></instance>
    </ALL_INSTANCES></file>)");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "A");
    ASSERT_EQ(rows[0].instances.size(), 2u);
    EXPECT_EQ(rows[0].instances[0].uniqueId, "x1");
    EXPECT_EQ(rows[0].instances[1].uniqueId, "x3");
    EXPECT_EQ(rows[1].name, "B");
    EXPECT_EQ(rows[2].name, "C");
    EXPECT_EQ(rows[2].instances[0].uniqueId, "x");
    EXPECT_EQ(rows[3].name, "   ");  // white space is a name like any other
}

TEST(XmlRows, ChildrenBecomeInstanceFields) {
    auto rows = ferry::xmlRows(R"(<file>
      <instance><code>Blues Carry</code><ID>7</ID><start>12.5</start><end> 14</end>
        <label><text>Own 22</text></label>
        <label><group>Team</group><text>Blues</text></label>
        <label><group>Empty</group></label>
        <free_text>
           Good carry &amp; offload
        </free_text>
        <code>ignored second code</code><start>99</start></instance>
      <instance><code>Blues Carry</code><start>1e1</start><end>-.5</end><ID>8<!-- c -->b</ID></instance>
      <instance><code>Blues Carry</code><start>12,5</start><end>inf</end></instance>
    </file>)");
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].instances.size(), 3u);
    EXPECT_EQ(rows[0].instances[0], (Instance{"x7",
                                              12.5,
                                              0,
                                              {{"", "Own 22"}, {"Team", "Blues"}, {"Empty", ""}},
                                              "Good carry & offload"}));
    EXPECT_EQ(rows[0].instances[1].start, 10);
    EXPECT_EQ(rows[0].instances[1].end, -0.5);
    EXPECT_EQ(rows[0].instances[1].uniqueId, "x8b");
    EXPECT_EQ(rows[0].instances[2].start, 0);
    EXPECT_EQ(rows[0].instances[2].end, 0);
}

TEST(XmlRows, TextIsTheWholeStringValueWithWhiteSpaceAndCdata) {
    auto rows = ferry::xmlRows(
        "<file><instance><code> Blues <b>Carry</b><![CDATA[ & "
        "more]]>\r\n</code></instance></file>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, " Blues Carry & more\n");
}

TEST(XmlRows, StrayAmpersandIsReadAsItself) {
    auto rows = ferry::xmlRows(
        "<file><instance><code>Tries & Conversions</code><free_text>R&D &#38; &#x26; &lt; &amp;"
        "</free_text><label><group>A&B</group><text>&</text></label></instance>"
        "<!-- a & b --><instance><code><![CDATA[x &amp; y]]></code></instance></file>");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Tries & Conversions");
    EXPECT_EQ(rows[0].instances[0].notes, "R&D & & < &");
    EXPECT_EQ(rows[0].instances[0].labels, (std::vector<Label>{{"A&B", "&"}}));
    EXPECT_EQ(rows[1].name, "x &amp; y");  // CDATA stays as written
}

TEST(XmlRows, BrokenXmlFailsNamingTheSourceAndThePlace) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<file>\n<instance><code>A</code>\n</file>",
         "Couldn't read Game.xml: it isn't valid XML (an end tag is missing or doesn't match its "
         "start tag at line 3, column 3)."},
        {"",
         "Couldn't read Game.xml: it isn't valid XML (there is no root element at line 1, column "
         "1)."},
        {"just text & more",
         "Couldn't read Game.xml: it isn't valid XML (there is no root element at "
         "line 1, column 17)."},
        {"<file><instance a=1/></file>",
         "Couldn't read Game.xml: it isn't valid XML (an attribute is malformed at line 1, column "
         "19)."},
    };
    for (const auto& [xml, message] : cases) {
        EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::xmlRows(xml, "Game.xml"); }), message)
            << xml;
    }
    EXPECT_EQ(ferry::xmlRows("<file/>").size(), 0u);
}

TEST(XmlRows, DeeplyNestedTextIsReadWithoutExhaustingTheStack) {
    const int depth = 300'000;
    std::string xml = "<file><instance><code>";
    for (int i = 0; i < depth; ++i) xml += "<b>";
    xml += "deep";
    for (int i = 0; i < depth; ++i) xml += "</b>";
    xml += "tail</code></instance></file>";
    auto rows = ferry::xmlRows(xml);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "deeptail");
}
