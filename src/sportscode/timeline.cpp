#include "sportscode/timeline.hpp"

#include <algorithm>
#include <future>
#include <pugixml.hpp>
#include <unordered_map>

#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "sportscode/json_read.hpp"
#include "sportscode/text.hpp"

namespace ferry {
namespace fs = std::filesystem;

// ---- JSON timeline ----

std::vector<Row> timelineRows(std::string_view bytes, const std::string& fileName) {
    simdjson::dom::parser& parser = detail::threadParser();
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
                    instance.labels.reserve(labels->size());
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

std::optional<fs::path> chosenTimeline(const fs::path& package) {
    std::optional<fs::path> best;
    std::uint64_t bestSize = 0;
    for (const fs::path& entry : listFolder(package)) {
        if (entry.extension() != ".SCTimeline") continue;
        const std::uint64_t size = fileSize(entry).value_or(0);
        // Strictly larger only, so the first of equal sizes in listing order stays.
        if (!best || size > bestSize) {
            best = entry;
            bestSize = size;
        }
    }
    return best;
}

Timeline loadTimeline(const fs::path& package) {
    const std::optional<fs::path> found = chosenTimeline(package);
    if (!found) throw ImportError("No .SCTimeline files found in the package.");
    const fs::path& chosen = *found;
    Timeline timeline;
    timeline.bytes = readFile(chosen);
    // Hashing costs as much as parsing on a processor without SHA instructions: both run at
    // once. The future is declared after the bytes, so it is waited for before they go.
    auto signature = std::async(std::launch::async,
                                [&bytes = timeline.bytes] { return timelineSignature(bytes); });
    std::string fileName = chosen.filename().string();
    timeline.rows = timelineRows(timeline.bytes, fileName);
    timeline.name = chosen.stem().string();
    timeline.signature = signature.get();
    return timeline;
}

// ---- XML export ----

namespace {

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

// Line and column (from 1) of a byte offset; columns count characters, not bytes.
std::pair<std::size_t, std::size_t> place(std::string_view text, std::ptrdiff_t offset) {
    std::size_t end =
        std::min(text.size(), static_cast<std::size_t>(std::max<std::ptrdiff_t>(offset, 0)));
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

// XPath's string value: all descendant text and CDATA in document order. Walked without
// recursion, so deeply nested elements can't exhaust the stack.
void appendText(pugi::xml_node root, std::string& out) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata)
            out += node.value();
        if (node.type() == pugi::node_element && node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && node != root && !node.next_sibling()) node = node.parent();
        if (!node || node == root) break;
        node = node.next_sibling();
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
    pugi::xml_document document;
    // The parser keeps a "&" that starts no reference as the character itself, which is
    // what Sportscode's exports need: they leave "&" unescaped in text. White-space-only
    // text is kept too: a code of three spaces names a row of three spaces.
    pugi::xml_parse_result parsed =
        document.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!parsed) {
        auto [line, column] = place(data, parsed.offset);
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
