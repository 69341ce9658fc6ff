#include "sportscode/timeline.hpp"

#include <algorithm>
#include <cctype>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sportscode/json_read.hpp"
#include "sportscode/text.hpp"

namespace ferry {
namespace fs = std::filesystem;

// ---- JSON timeline ----

std::vector<Row> timelineRows(std::string_view bytes, const std::string& fileName) {
    simdjson::dom::parser parser;
    simdjson::dom::element root = detail::parseJsonFile(parser, bytes, fileName);
    const ImportError unusable("Couldn't read the timeline " + fileName + ".");
    simdjson::dom::object top, timeline;
    if (root.get_object().get(top) || top["timeline"].get_object().get(timeline)) throw unusable;
    auto rowArray = detail::arrayOfObjects(timeline, "rows");
    if (!rowArray) throw unusable;

    std::vector<Row> rows;
    rows.reserve(rowArray->size());
    for (simdjson::dom::object rowObject : *rowArray) {
        Row row;
        row.name = detail::stringMember(rowObject, "name");
        if (auto instances = detail::arrayOfObjects(rowObject, "instances")) {
            row.instances.reserve(instances->size());
            for (simdjson::dom::object object : *instances) {
                Instance instance;
                instance.uniqueId = detail::stringMember(object, "uniqueId");
                instance.start = detail::numberMember(object, "startTime");
                instance.end = detail::numberMember(object, "endTime");
                if (auto labels = detail::arrayOfObjects(object, "labels")) {
                    for (simdjson::dom::object label : *labels) {
                        instance.labels.push_back({detail::stringMember(label, "group"),
                                                   detail::stringMember(label, "name")});
                    }
                }
                instance.notes = detail::stringMember(object, "notes");
                row.instances.push_back(std::move(instance));
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

Timeline loadTimeline(const fs::path& package) {
    struct Candidate {
        fs::path path;
        std::uint64_t size;
    };
    std::vector<Candidate> candidates;
    for (const fs::path& entry : listFolder(package)) {
        if (entry.extension() == ".SCTimeline") {
            candidates.push_back({entry, fileSize(entry).value_or(0)});
        }
    }
    if (candidates.empty()) throw ImportError("No .SCTimeline files found in the package.");
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.size > b.size; });
    const fs::path& chosen = candidates.front().path;
    Timeline timeline;
    timeline.bytes = readFile(chosen);
    std::string fileName = chosen.filename().string();
    timeline.rows = timelineRows(timeline.bytes, fileName);
    timeline.name = chosen.stem().string();
    return timeline;
}

// ---- XML export ----

namespace {

// True when `at` (just after an "&") starts a reference the parser knows: a predefined
// entity or a decimal or hexadecimal character reference.
bool startsReference(std::string_view data, std::size_t at) {
    std::string_view rest = data.substr(at);
    for (std::string_view name : {"amp;", "lt;", "gt;", "quot;", "apos;"}) {
        if (rest.starts_with(name)) return true;
    }
    if (!rest.starts_with("#")) return false;
    std::size_t i = 1;
    bool hex = rest.size() > 1 && (rest[1] == 'x' || rest[1] == 'X');
    if (hex) ++i;
    std::size_t digits = 0;
    while (i < rest.size() && (hex ? std::isxdigit(static_cast<unsigned char>(rest[i]))
                                   : std::isdigit(static_cast<unsigned char>(rest[i])))) {
        ++i;
        ++digits;
    }
    return digits > 0 && i < rest.size() && rest[i] == ';';
}

// Text in a wide encoding is left to the parser: inserting single bytes would break it.
bool isWideEncoding(std::string_view data) {
    return data.starts_with("\xFE\xFF") || data.starts_with("\xFF\xFE") ||
           (data.size() >= 2 && (data[0] == '\0' || data[1] == '\0'));
}

struct Escaped {
    std::string text;
    std::vector<std::size_t> insertedAt;  // offsets in `text` just after each inserted "amp;"
};

// Sportscode's exports leave "&" unescaped in text; escaping such a stray "&" keeps it as
// the character itself. Comments, CDATA sections and processing instructions are copied
// as they are, since "&" means nothing there.
Escaped escapeStrayAmpersands(std::string_view data) {
    Escaped out;
    if (isWideEncoding(data)) {
        out.text = data;
        return out;
    }
    out.text.reserve(data.size() + data.size() / 64);
    auto copyThrough = [&](std::size_t& i, std::string_view close) {
        std::size_t end = data.find(close, i);
        end = end == std::string_view::npos ? data.size() : end + close.size();
        out.text.append(data.substr(i, end - i));
        i = end;
    };
    for (std::size_t i = 0; i < data.size();) {
        std::string_view rest = data.substr(i);
        if (rest.starts_with("<!--")) {
            copyThrough(i, "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            copyThrough(i, "]]>");
        } else if (rest.starts_with("<?")) {
            copyThrough(i, "?>");
        } else {
            out.text += data[i];
            if (data[i] == '&' && !startsReference(data, i + 1)) {
                out.text += "amp;";
                out.insertedAt.push_back(out.text.size());
            }
            ++i;
        }
    }
    return out;
}

std::string plainReason(pugi::xml_parse_status status) {
    switch (status) {
        case pugi::status_out_of_memory:
            return "there isn't enough memory to read it";
        case pugi::status_unrecognized_tag:
            return "a tag is malformed";
        case pugi::status_bad_pi:
            return "a processing instruction is malformed";
        case pugi::status_bad_comment:
            return "a comment is malformed";
        case pugi::status_bad_cdata:
            return "a CDATA section is malformed";
        case pugi::status_bad_doctype:
            return "the document type declaration is malformed";
        case pugi::status_bad_pcdata:
            return "text is malformed";
        case pugi::status_bad_start_element:
            return "a start tag is malformed";
        case pugi::status_bad_attribute:
            return "an attribute is malformed";
        case pugi::status_bad_end_element:
            return "an end tag is malformed";
        case pugi::status_end_element_mismatch:
            return "an end tag is missing or doesn't match its start tag";
        case pugi::status_no_document_element:
            return "there is no root element";
        default:
            return "it can't be parsed";
    }
}

// Line and column (from 1) in the original data of an offset in the escaped text.
std::pair<std::size_t, std::size_t> place(std::string_view original, const Escaped& escaped,
                                          std::ptrdiff_t offset) {
    std::size_t at = static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0));
    std::size_t before = static_cast<std::size_t>(
        std::upper_bound(escaped.insertedAt.begin(), escaped.insertedAt.end(), at) -
        escaped.insertedAt.begin());
    at = at >= 4 * before ? at - 4 * before : 0;
    std::string_view text = original;
    std::size_t end = std::min(text.size(), at);
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// XPath's string value: all descendant text and CDATA in document order.
void appendText(pugi::xml_node node, std::string& out) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        switch (child.type()) {
            case pugi::node_pcdata:
            case pugi::node_cdata:
                out += child.value();
                break;
            case pugi::node_element:
                appendText(child, out);
                break;
            default:
                break;
        }
    }
}

std::string textOf(pugi::xml_node node) {
    std::string out;
    appendText(node, out);
    return out;
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text) {
    std::size_t first = 0, last = text.size();
    while (first < last && isXmlSpace(text[first])) ++first;
    while (last > first && isXmlSpace(text[last - 1])) --last;
    return text.substr(first, last - first);
}

}  // namespace

std::vector<Row> xmlRows(std::string_view data, const std::string& source) {
    Escaped escaped = escapeStrayAmpersands(data);
    pugi::xml_document document;
    // Keep white-space-only text: a code of three spaces names a row of three spaces.
    pugi::xml_parse_result parsed = document.load_buffer(
        escaped.text.data(), escaped.text.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        auto [line, column] = place(data, escaped, parsed.offset);
        throw FileError("Couldn't read " + source + ": it isn't valid XML (" +
                        plainReason(parsed.status) + " at line " + std::to_string(line) +
                        ", column " + std::to_string(column) + ").");
    }

    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> rowOf;
    pugi::xpath_node_set found;
    try {
        found = document.select_nodes("//instance");
    } catch (const std::exception& e) {
        throw FileError("Couldn't read " + source + ": its instances can't be searched (" +
                        e.what() + ").");
    }
    for (const pugi::xpath_node& hit : found) {
        pugi::xml_node element = hit.node();
        if (!element || element.type() != pugi::node_element) continue;
        pugi::xml_node codeNode = element.child("code");
        if (!codeNode) continue;
        std::string code = textOf(codeNode);
        if (code.empty()) continue;

        Instance instance;
        pugi::xml_node idNode = element.child("ID");
        instance.uniqueId = "x" + (idNode ? textOf(idNode) : std::string());
        if (pugi::xml_node start = element.child("start")) {
            instance.start = detail::plainNumber(textOf(start)).value_or(0);
        }
        if (pugi::xml_node end = element.child("end")) {
            instance.end = detail::plainNumber(textOf(end)).value_or(0);
        }
        for (pugi::xml_node label : element.children("label")) {
            pugi::xml_node group = label.child("group"), name = label.child("text");
            instance.labels.push_back({group ? textOf(group) : "", name ? textOf(name) : ""});
        }
        if (pugi::xml_node notes = element.child("free_text"))
            instance.notes = trimmed(textOf(notes));

        auto [it, added] = rowOf.try_emplace(code, rows.size());
        if (added) rows.push_back(Row{code, {}});
        rows[it->second].instances.push_back(std::move(instance));
    }
    return rows;
}

}  // namespace ferry
