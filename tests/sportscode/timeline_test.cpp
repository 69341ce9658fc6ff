// The JSON .SCTimeline reader and the XML export reader.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>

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

// Checks two timeline readers: loadTimeline, which picks a JSON file from a folder, and xmlRows,
// which parses an XML string. Both yield rows of instances, compared here with expected values or,
// on failure, with the error text. This helper makes a one-row timeline padded to a wanted size,
// because the choice among files goes by size. Further down, utf16 and utf32le turn UTF-8 text
// into other encodings, and oneCode wraps a text in a small document with one instance. Tests that
// reuse a folder overwrite its files, so the order of their steps matters.
std::string timelineOfSize(std::size_t size, const std::string& rowName) {
    std::string json = R"({"timeline":{"rows":[{"name":")" + rowName + R"("}]}})";
    // The comparison is needed because size_t can't go below zero: a size smaller than the JSON
    // would wrap to a huge count. The padding is white space after the value, which JSON allows.
    return json + std::string(size > json.size() ? size - json.size() : 0, ' ');
}

}  // namespace

TEST(Timeline, ReadsLargestTimelineFileWhateverItsName) {
    TempDir dir;
    writeFile(dir / "A.SCTimeline", timelineOfSize(10'000, "small"));
    writeFile(dir / "Z.SCTimeline", timelineOfSize(200'000, "large"));
    // This is the largest file, but the extension has to match in letter case, so it doesn't
    // count. A leading dot excludes nothing, which leaves .hidden as the largest with 300,000
    // bytes.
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
    // Text or true in place of a number gives 0, even the text 12.5, and a number in place of text
    // gives an empty string. Notes keep their outer spaces here, unlike the free text of an XML
    // export.
    EXPECT_EQ(rows[0].instances,
              (std::vector<Instance>{
                  {"u1", 12, 14.25, {{"Team", "Blues"}, {"", "no group"}}, "  kept as is "},
                  {"", 0, 0, {}, ""},
                  {"", 0, 0, {}, ""},
              }));
    // One element that isn't an object empties the whole list: the valid instance x is gone too.
    EXPECT_EQ(rows[1], (Row{"", {}}));
    EXPECT_EQ(rows[2], (Row{"Empty", {}}));
    EXPECT_EQ(rows[3], (Row{"", {}}));
}

TEST(Timeline, FailuresSayWhatIsWrongAndNameTheFile) {
    TempDir dir;
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadTimeline(dir.path()); }),
              "No .SCTimeline files found in the package.");
    // A folder that doesn't exist is reported like one without timelines.
    EXPECT_EQ(messageOf<ferry::ImportError>([&] { ferry::loadTimeline(dir / "missing"); }),
              "No .SCTimeline files found in the package.");

    // These are valid JSON of the wrong shape and give an ImportError; text that isn't valid JSON
    // gives a FileError with the reason. A stray 1 among the rows fails the load, whereas a stray
    // element among instances just empties that list.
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
    // The spaces make this file longer than the 24 bytes of Good.SCTimeline, so it is the one
    // chosen.
    writeFile(dir / "Game.SCTimeline", "{\"timeline\": nope                 }");
    EXPECT_EQ(
        messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
        "Couldn't read Game.SCTimeline: it isn't valid JSON (a word other than true, false or "
        "null stands in it).");
}

TEST(Timeline, UnreadableChosenFileGivesTheFileError) {
    TempDir dir;
    // A folder with the right extension is a candidate too. It fails when it is read and not in
    // the search, so the message differs from the one for no files.
    fs::create_directory(dir / "Folder.SCTimeline");
    EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::loadTimeline(dir.path()); }),
              "Couldn't read Folder.SCTimeline: it isn't a regular file.");
}

TEST(Timeline, ByteOrderMarkBeforeTheJsonIsSkipped) {
    TempDir dir;
    writeFile(dir / "Game.SCTimeline",
              "\xEF\xBB\xBF"
              R"({"timeline":{"rows":[{"name":"A"}]}})");
    auto timeline = ferry::loadTimeline(dir.path());
    ASSERT_EQ(timeline.rows.size(), 1u);
    EXPECT_EQ(timeline.rows[0].name, "A");
    // The signature is of the bytes as read, mark included.
    EXPECT_EQ(timeline.bytes.substr(0, 3), "\xEF\xBB\xBF");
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
    // Seven instances give four rows: the two with code A share one, and those with a missing or
    // empty code are dropped. The one inside deep is found in spite of its greater depth.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0].name, "A");
    ASSERT_EQ(rows[0].instances.size(), 2u);
    EXPECT_EQ(rows[0].instances[0].uniqueId, "x1");
    EXPECT_EQ(rows[0].instances[1].uniqueId, "x3");
    EXPECT_EQ(rows[1].name, "B");
    EXPECT_EQ(rows[2].name, "C");
    // The id is x followed by the ID text, so without an ID it is x alone.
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
    // The first code and start win, so 99 is ignored. Numbers are read strictly: the space before
    // 14 makes the end 0, as the comma in 12,5 and the word inf do below, while 1e1 is 10 and -.5
    // is -0.5.
    EXPECT_EQ(rows[0].instances[0], (Instance{"x7",
                                              12.5,
                                              0,
                                              {{"", "Own 22"}, {"Team", "Blues"}, {"Empty", ""}},
                                              "Good carry & offload"}));
    EXPECT_EQ(rows[0].instances[1].start, 10);
    EXPECT_EQ(rows[0].instances[1].end, -0.5);
    // The XML comment splits the ID's text, and the parts are joined: 8 and b give x8b.
    EXPECT_EQ(rows[0].instances[1].uniqueId, "x8b");
    EXPECT_EQ(rows[0].instances[2].start, 0);
    EXPECT_EQ(rows[0].instances[2].end, 0);
}

TEST(XmlRows, TextIsTheWholeStringValueWithWhiteSpaceAndCdata) {
    auto rows = ferry::xmlRows(
        "<file><instance><code> Blues <b>Carry</b><![CDATA[ & "
        "more]]>\r\n</code></instance></file>");
    ASSERT_EQ(rows.size(), 1u);
    // The name isn't trimmed, and it takes in the text of nested elements and CDATA. Carriage
    // return and line feed become one line feed, as XML lays down for line ends.
    EXPECT_EQ(rows[0].name, " Blues Carry & more\n");
}

TEST(XmlRows, StrayAmpersandIsReadAsItself) {
    auto rows = ferry::xmlRows(
        "<file><instance><code>Tries & Conversions</code><free_text>R&D &#38; &#x26; &lt; &amp;"
        "</free_text><label><group>A&B</group><text>&</text></label></instance>"
        "<!-- a & b --><instance><code><![CDATA[x &amp; y]]></code></instance></file>");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, "Tries & Conversions");
    // No semicolon closes a name after the & in R&D, so it stands for itself. Decimal 38 and
    // hexadecimal 26 are both the ampersand's number.
    EXPECT_EQ(rows[0].instances[0].notes, "R&D & & < &");
    EXPECT_EQ(rows[0].instances[0].labels, (std::vector<Label>{{"A&B", "&"}}));
    EXPECT_EQ(rows[1].name, "x &amp; y");  // CDATA stays as written
}

namespace {

// UTF-8 text as UTF-16 with its byte-order mark, little- or big-endian.
std::string utf16(const std::string& utf8, bool little) {
    // The text is decoded to code points first, because the UTF-16 units depend on the whole
    // value. The input has to be valid UTF-8, as nothing here checks lengths or continuation
    // bytes.
    std::u32string scalars;
    for (std::size_t i = 0; i < utf8.size();) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        int length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // The mask drops the length bits of the first byte: for two bytes, 0xFF >> 3 is 0x1F. C3
        // A9 thus starts with 3, and the loop makes 3 << 6 | 0x29, which is 0xE9.
        char32_t value = length == 1 ? c : c & (0xFF >> (length + 1));
        for (int k = 1; k < length; ++k) value = value << 6 | (utf8[i + k] & 0x3F);
        scalars += value;
        i += length;
    }
    std::string out;
    auto unit = [&](char16_t u) {
        char high = static_cast<char>(u >> 8), low = static_cast<char>(u & 0xFF);
        out += little ? low : high;
        out += little ? high : low;
    };
    // The mark goes through the same byte order as the text, giving FF FE or FE FF, which is how a
    // reader tells the two apart.
    unit(0xFEFF);
    for (char32_t c : scalars) {
        if (c < 0x10000) {
            unit(static_cast<char16_t>(c));
        } else {
            // A code point beyond 0xFFFF becomes a surrogate pair. For 0x1F600 the remainder is
            // 0xF600: its upper bits, 0x3D, give D83D and its lower ten bits, 0x200, give DE00.
            unit(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
            unit(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

// ASCII and Latin-1 text (as UTF-8) as UTF-32 little-endian, without a mark.
std::string utf32le(const std::string& utf8) {
    std::string out;
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(utf8[i]);
        unsigned value = c;
        // Two-byte sequences reach up to 0x7FF, so the upper two of the four output bytes are
        // zero. The ++i steps over the second byte, which the loop would otherwise take as a
        // character.
        if (c >= 0xC0) value = (c & 0x1F) << 6 | (utf8[++i] & 0x3F);
        out += static_cast<char>(value & 0xFF);
        out += static_cast<char>(value >> 8);
        out += std::string(2, '\0');
    }
    return out;
}

// The text goes in unescaped, so callers can pass entities or raw bytes. It begins at column 23,
// after 22 characters of tags, which expected error positions below rely on.
std::string oneCode(const std::string& code) {
    return "<file><instance><code>" + code + "</code></instance></file>";
}

}  // namespace

TEST(XmlRows, DeclaredEncodingsAreHonoured) {
    const std::string name = "Bl\xC3\xA9s \xE2\x80\x9CQ\xE2\x80\x9D Carry";  // Blés “Q” Carry
    const std::string utf16Document = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + oneCode(name);
    // In windows-1252 the bytes 93 and 94 are curly quotes. The UTF-32 mark begins with the same
    // FF FE as little-endian UTF-16, so telling them apart takes all four bytes. The document that
    // declares UTF-16 but holds unmarked UTF-8 is still read as UTF-8.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<?xml version=\"1.0\" encoding=\"windows-1252\"?>" + oneCode("Bl\xE9s \x93Q\x94 Carry"),
         name},
        {"<?xml version='1.0' encoding='ISO-8859-1' ?>\n" + oneCode("Bl\xE9s Carry"),
         "Bl\xC3\xA9s Carry"},
        {utf16(utf16Document, true), name},
        {utf16(utf16Document, false), name},
        // UTF-32 little-endian with its mark: "<" as four bytes after FF FE 00 00.
        {std::string("\xFF\xFE\0\0", 4) + utf32le("<file><instance><code>Bl\xC3\xA9s</code>"
                                                  "</instance></file>"),
         "Bl\xC3\xA9s"},
        {"\xEF\xBB\xBF" + oneCode(name), name},
        {"<?xml version=\"1.0\" encoding=\"utf-8\"?>" + oneCode(name), name},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + oneCode(name), name},
        {oneCode(name), name},
    };
    for (const auto& [xml, expected] : cases) {
        auto rows = ferry::xmlRows(xml);
        ASSERT_EQ(rows.size(), 1u) << xml;
        EXPECT_EQ(rows[0].name, expected) << xml;
    }
}

TEST(XmlRows, MalformedXmlFailsNamingTheSourceTheParsersReasonAndThePlace) {
    // Columns count from 1. The unquoted attribute value 1 is character 19 of its line. The byte
    // E9 is at 25, after 22 characters of tags and two letters. The undefined entity is placed
    // after its semicolon: it starts at 23 and is 6 long, which gives 29.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"<file>\n<instance><code>A</code>\n</file>",
         "Opening and ending tag mismatch: instance line 2 and file at line 3, column 8"},
        {"", "Document is empty at line 1, column 1"},
        {"just text & more", "Start tag expected, '<' not found at line 1, column 1"},
        {"<file><instance a=1/></file>", "AttValue: \" or ' expected at line 1, column 19"},
        {oneCode("Bl\xE9s"),
         "the text isn't valid UTF-8, and no other encoding is declared at line 1, column 25"},
        {"text<file/>", "Start tag expected, '<' not found at line 1, column 1"},
        {"<file/>\n<file/>", "Extra content at the end of the document at line 2, column 1"},
        {"<file a=\"1\" a=\"2\"/>", "Attribute a redefined at line 1, column 18"},
        {oneCode("&nope; & more"), "Entity 'nope' not defined at line 1, column 29"},
        {"<?xml version=\"1.0\" encoding=\"no-such-encoding\"?><file/>",
         "the encoding no-such-encoding isn't supported at line 1, column 1"},
        {"<?xml version=\"1.0\" encoding=\"US-ASCII\"?>\n<file>\xC3\xA9</file>",
         "the text isn't valid US-ASCII at line 2, column 7"},
    };
    for (const auto& [xml, reason] : cases) {
        EXPECT_EQ(messageOf<ferry::FileError>([&] { ferry::xmlRows(xml, "Game.xml"); }),
                  "Couldn't read Game.xml: it isn't valid XML (" + reason + ").")
            << xml;
    }
    // A well-formed document without instances is no error.
    EXPECT_EQ(ferry::xmlRows("<file/>").size(), 0u);
}

TEST(XmlRows, TheDocumentsOwnEntitiesAreExpanded) {
    // One entity may use another: both expands to t, an ampersand and Reds, so the notes come out
    // as Blues & Reds.
    auto rows = ferry::xmlRows(
        "<!DOCTYPE file [<!ENTITY t \"Blues\"><!ENTITY both \"&t; &amp; Reds\">]>"
        "<file><instance><code>&t; Kick</code><free_text>&both;</free_text></instance></file>");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "Blues Kick");
    EXPECT_EQ(rows[0].instances[0].notes, "Blues & Reds");
}

TEST(XmlRows, NothingOutsideTheDocumentIsEverRead) {
    TempDir dir;
    writeFile(dir / "secret.txt", "SECRET");
    writeFile(dir / "outside.dtd", "<!ENTITY t \"SECRET\">");
    const std::string secret = "file://" + (dir / "secret.txt").string();
    const std::string dtd = "file://" + (dir / "outside.dtd").string();
    // A file URL, a plain path and a URL on the local machine are refused alike, with an error and
    // not with an empty text.
    const std::vector<std::string> refused{
        "<!DOCTYPE file [<!ENTITY x SYSTEM \"" + secret + "\">]>" + oneCode("&x;"),
        "<!DOCTYPE file [<!ENTITY x SYSTEM \"" + (dir / "secret.txt").string() + "\">]>" +
            oneCode("&x;"),
        "<!DOCTYPE file [<!ENTITY x SYSTEM \"http://127.0.0.1:9/x\">]>" + oneCode("&x;"),
    };
    for (const std::string& xml : refused) {
        std::string message = messageOf<ferry::FileError>([&] { ferry::xmlRows(xml, "Game.xml"); });
        EXPECT_TRUE(
            message.starts_with("Couldn't read Game.xml: it isn't valid XML (it refers to "
                                "an outside entity"))
            << message;
        EXPECT_EQ(message.find("SECRET"), std::string::npos);
    }
    // An outside DTD, or outside declarations, are never loaded, so what they declare stays
    // unknown: the code is empty or the reference undefined.
    EXPECT_TRUE(ferry::xmlRows("<!DOCTYPE file SYSTEM \"" + dtd + "\">" + oneCode("&t;")).empty());
    // Here the outside declarations come through a parameter entity, and using t is then an error
    // instead of an empty code.
    EXPECT_TRUE(messageOf<ferry::FileError>([&] {
                    ferry::xmlRows("<!DOCTYPE file [<!ENTITY % p SYSTEM \"" + dtd + "\"> %p;]>" +
                                       oneCode("&t;"),
                                   "Game.xml");
                })
                    .starts_with("Couldn't read Game.xml: it isn't valid XML (Entity 't' not "
                                 "defined at line 1, column "));
}

TEST(XmlRows, EntityExpansionIsBoundedSoABillionLaughsFailsFast) {
    std::string xml = "<!DOCTYPE file [<!ENTITY l0 \"ha\">";
    // Levels 1 to 10 each hold ten references to the level below, so l10 stands for ten billion
    // copies of the two bytes ha.
    for (int level = 1; level <= 10; ++level) {
        xml += "<!ENTITY l" + std::to_string(level) + " \"";
        for (int k = 0; k < 10; ++k) xml += "&l" + std::to_string(level - 1) + ";";
        xml += "\">";
    }
    xml += "]>" + oneCode("&l10;");
    rusage before{};
    ::getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    const std::string message =
        messageOf<ferry::FileError>([&] { ferry::xmlRows(xml, "Game.xml"); });
    const auto took = std::chrono::steady_clock::now() - start;
    rusage after{};
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_EQ(message,
              "Couldn't read Game.xml: it isn't valid XML (its entities refer to themselves or "
              "expand past the reader's limit at line 1, column 5).");
    // Loose bounds: full expansion would take 20 GB and minutes.
    EXPECT_LT(took, std::chrono::seconds(5));
    // ru_maxrss is the process's peak so far and doesn't fall, so the difference is how far this
    // call raised it. The bound comes to 256 MB.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256L * 1024);  // kilobytes
}

TEST(XmlRows, FreeTextIsTrimmedOfUnicodeWhiteSpaceAndLineBreaks) {
    // White space inside the text stays, even the no-break space between a and b. That literal is
    // split because a hex escape takes in the hex digits that follow, and b is one.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xC2\xA0\xE3\x80\x80 Good carry \xE2\x80\xA8\xC2\x85\t\r\n", "Good carry"},
        {"\xE2\x80\x89\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80 a\xC2\xA0"
         "b \xE2\x80\xA9",
         "a\xC2\xA0"
         "b"},
        {"\xC2\xA0\xE3\x80\x80\xE2\x80\xA8\xE2\x80\xA9\xC2\x85 \n", ""},
        // Not white space: a zero-width space and a word joiner stay.
        {"\xE2\x80\x8B note \xE2\x81\xA0", "\xE2\x80\x8B note \xE2\x81\xA0"},
    };
    for (const auto& [text, expected] : cases) {
        auto rows = ferry::xmlRows("<file><instance><code>A</code><free_text>" + text +
                                   "</free_text></instance></file>");
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].instances[0].notes, expected) << text;
    }
}

TEST(XmlRows, DeeplyNestedElementsFailInPlainWords) {
    std::string xml = "<file><instance><code>";
    // The elements are never closed, yet the error is about depth, as the parser stops long before
    // the end. Column 785 comes after 22 characters of outer tags and 254 openings of 3 characters
    // each: 22 + 762 + 1. With the three outer elements that is a depth of 257.
    for (int i = 0; i < 300'000; ++i) xml += "<b>";
    std::string message = messageOf<ferry::FileError>([&] { ferry::xmlRows(xml, "Game.xml"); });
    EXPECT_EQ(message,
              "Couldn't read Game.xml: it isn't valid XML (elements are nested more deeply than "
              "the reader allows at line 1, column 785).");
    // Nesting as deep as real exports go reads.
    xml = "<file><instance><code>";
    // With the three outer elements this makes a depth of 203, which is within the limit.
    for (int i = 0; i < 200; ++i) xml += "<b>";
    xml += "deep";
    for (int i = 0; i < 200; ++i) xml += "</b>";
    xml += "tail</code></instance></file>";
    auto rows = ferry::xmlRows(xml);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name, "deeptail");
}
