#include "sportscode/timeline.hpp"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <algorithm>
#include <cctype>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/digest.hpp"
#include "platform/errors.hpp"
#include "platform/files.hpp"
#include "platform/text.hpp"
#include "platform/utf8.hpp"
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

template <auto free>
struct Freer {
    template <typename T>
    void operator()(T* pointer) const noexcept {
        free(pointer);
    }
};
using ParserContext = std::unique_ptr<xmlParserCtxt, Freer<xmlFreeParserCtxt>>;
using Document = std::unique_ptr<xmlDoc, Freer<xmlFreeDoc>>;
using XPathContext = std::unique_ptr<xmlXPathContext, Freer<xmlXPathFreeContext>>;
using XPathResult = std::unique_ptr<xmlXPathObject, Freer<xmlXPathFreeObject>>;
using Buffer = std::unique_ptr<xmlBuffer, Freer<xmlBufferFree>>;

// A fault found before the parser runs or reported by it: the parser's words and where.
struct XmlFault {
    std::string reason;
    int line = 1;
    int column = 1;
};

[[noreturn]] void invalidXml(const std::string& source, const XmlFault& fault) {
    throw FileError("Couldn't read " + source + ": it isn't valid XML (" + fault.reason +
                    " at line " + std::to_string(fault.line) + ", column " +
                    std::to_string(fault.column) + ").");
}

// Line and column (from 1) at the end of UTF-8 text; columns count characters.
std::pair<int, int> endPlace(std::string_view text) {
    int line = 1, column = 1;
    for (char c : text) {
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Set while this thread parses: where a refused external entity or DTD was asked for.
thread_local std::optional<XmlFault> refusedExternal;

// Nothing outside the document is ever read, whatever it refers to: no file, no network.
xmlParserInputPtr refuseExternal(const char* url, const char*, xmlParserCtxtPtr context) {
    if (!refusedExternal) {
        XmlFault fault{"it refers to an outside entity" +
                       (url ? " (" + repairedUtf8(url) + ")" : std::string()) +
                       ", which is never read"};
        if (context && context->input) {
            fault.line = context->input->line;
            fault.column = context->input->col;
        }
        refusedExternal = fault;
    }
    return nullptr;
}

void ignoreMessage(void*, const char*, ...) {}

void initialiseParser() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternal);
    });
    // The converters report to the library's generic handler, which prints to standard
    // error; their faults are reported in our words instead. The handler is per thread.
    thread_local bool quiet = false;
    if (!quiet) {
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
        quiet = true;
    }
}

bool isAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The encoding named by the XML declaration at the start of ASCII-compatible bytes, or
// nothing when there is no declaration or it names none.
std::optional<std::string> declaredEncoding(std::string_view data) {
    if (!data.starts_with("<?xml") || data.size() < 6 || !isAsciiSpace(data[5])) return {};
    std::string_view declaration = data.substr(0, std::min(data.find("?>"), data.size()));
    std::size_t at = declaration.find("encoding");
    // "encoding" must stand as a pseudo-attribute name, after white space.
    while (at != std::string_view::npos && !isAsciiSpace(declaration[at - 1]))
        at = declaration.find("encoding", at + 1);
    if (at == std::string_view::npos) return {};
    at += 8;
    while (at < declaration.size() && isAsciiSpace(declaration[at])) ++at;
    if (at >= declaration.size() || declaration[at] != '=') return {};
    ++at;
    while (at < declaration.size() && isAsciiSpace(declaration[at])) ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\'')) return {};
    const char quote = declaration[at++];
    const std::size_t end = declaration.find(quote, at);
    if (end == std::string_view::npos) return {};
    return std::string(declaration.substr(at, end - at));
}

// `data` decoded from `handler`'s encoding to UTF-8 with the parser's own converters.
std::string decoded(std::string_view data, xmlCharEncodingHandlerPtr handler,
                    const std::string& encoding) {
    // The converter takes what it has read off the front of its input buffer, so what is
    // left after a failure says where the bad bytes begin.
    Buffer out(xmlBufferCreate());
    Buffer input(xmlBufferCreateSize(data.size() + 1));
    if (!out || !input ||
        xmlBufferAdd(input.get(), reinterpret_cast<const xmlChar*>(data.data()),
                     static_cast<int>(data.size())) != 0) {
        throw std::bad_alloc();
    }
    int result = 0;
    while (xmlBufferLength(input.get()) > 0) {
        const int before = xmlBufferLength(input.get());
        result = xmlCharEncInFunc(handler, out.get(), input.get());
        if (result < 0 || xmlBufferLength(input.get()) == before) break;
    }
    std::string text(reinterpret_cast<const char*>(xmlBufferContent(out.get())),
                     static_cast<std::size_t>(xmlBufferLength(out.get())));
    xmlCharEncCloseFunc(handler);
    if (xmlBufferLength(input.get()) > 0) {
        auto [line, column] = endPlace(text);
        throw XmlFault{"the text isn't valid " + encoding, line, column};
    }
    return text;
}

// The document as UTF-8: a byte-order mark or the first bytes tell UTF-16 and UTF-32
// apart, the XML declaration names any other encoding, and UTF-8 is the default. Throws
// XmlFault for an encoding the parser doesn't know or bytes that aren't in it.
std::string utf8Document(std::string_view data) {
    if (data.starts_with("\xEF\xBB\xBF")) return std::string(data.substr(3));
    xmlCharEncoding detected = XML_CHAR_ENCODING_NONE;
    // The UTF-32 little-endian mark begins with the UTF-16 one, which the parser's detection
    // takes it for.
    if (data.starts_with(std::string_view("\xFF\xFE\0\0", 4))) {
        detected = XML_CHAR_ENCODING_UCS4LE;
    } else if (data.size() >= 4) {
        detected = xmlDetectCharEncoding(reinterpret_cast<const xmlChar*>(data.data()), 4);
    }
    std::string encoding;
    xmlCharEncodingHandlerPtr handler = nullptr;
    switch (detected) {
        case XML_CHAR_ENCODING_UTF16LE:
        case XML_CHAR_ENCODING_UTF16BE:
            if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) data.remove_prefix(2);
            encoding = "UTF-16";
            handler = xmlGetCharEncodingHandler(detected);
            break;
        case XML_CHAR_ENCODING_UCS4LE:
        case XML_CHAR_ENCODING_UCS4BE:
            if (data.starts_with(std::string_view("\xFF\xFE\0\0", 4)) ||
                data.starts_with(std::string_view("\0\0\xFE\xFF", 4))) {
                data.remove_prefix(4);
            }
            encoding = "UTF-32";
            // The parser's own UCS-4 converter takes a different byte order; ask by name.
            handler = xmlFindCharEncodingHandler(detected == XML_CHAR_ENCODING_UCS4LE ? "UTF-32LE"
                                                                                      : "UTF-32BE");
            break;
        default: {
            auto declared = declaredEncoding(data);
            if (!declared) return std::string(data);
            const std::string lower = asciiLower(*declared);
            if (lower == "utf-8" || lower == "utf8") return std::string(data);
            // A declaration read byte by byte can't be in a 16- or 32-bit encoding: such a
            // label on ASCII-compatible bytes is wrong, and the bytes are taken as UTF-8,
            // as the parser itself does.
            for (const char* wide :
                 {"utf-16", "utf16", "ucs-2", "ucs2", "utf-32", "utf32", "ucs-4", "ucs4"}) {
                if (lower.starts_with(wide)) return std::string(data);
            }
            encoding = *declared;
            handler = xmlFindCharEncodingHandler(declared->c_str());
        }
    }
    if (!handler) {
        throw XmlFault{"the encoding " + repairedUtf8(encoding) + " isn't supported", 1, 1};
    }
    return decoded(data, handler, encoding);
}

bool isNameStart(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ':' || c >= 0x80;
}

bool isNameByte(unsigned char c) {
    return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// Whether text[at] begins a complete entity or character reference: "&name;", "&#digits;"
// or "&#xhex;".
bool startsReference(std::string_view text, std::size_t at) {
    std::size_t i = at + 1;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    if (i < text.size() && text[i] == '#') {
        ++i;
        bool hex = i < text.size() && text[i] == 'x';
        if (hex) ++i;
        const std::size_t digits = i;
        while (i < text.size() && (hex ? std::isxdigit(byte(i)) : std::isdigit(byte(i)))) ++i;
        return i > digits && i < text.size() && text[i] == ';';
    }
    if (i >= text.size() || !isNameStart(byte(i))) return false;
    while (i < text.size() && isNameByte(byte(i))) ++i;
    return i < text.size() && text[i] == ';';
}

// The coding program writes "&" unescaped in its exports, so a "&" that begins no
// reference is written as "&amp;" before the parser sees it; comments, CDATA sections and
// processing instructions, where "&" is already plain, are left alone. Everything else,
// a reference to an undeclared entity included, stays the parser's to judge. The places
// of the additions are kept (line, and column in the result) to report the parser's
// columns as they are in the file.
std::string withStrayAmpersandsEscaped(std::string_view text,
                                       std::vector<std::pair<int, int>>& added) {
    std::string out;
    out.reserve(text.size() + text.size() / 64);
    int line = 1, column = 1;
    auto copy = [&](std::size_t from, std::size_t to) {
        for (std::size_t k = from; k < to; ++k) {
            const char c = text[k];
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
                ++column;
            }
        }
        out.append(text.substr(from, to - from));
    };
    auto skipTo = [&](std::size_t at, std::string_view open, std::string_view close) {
        std::size_t end = text.find(close, at + open.size());
        end = end == std::string_view::npos ? text.size() : end + close.size();
        copy(at, end);
        return end;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t next = text.find_first_of("<&", i);
        if (next == std::string_view::npos) {
            copy(i, text.size());
            break;
        }
        copy(i, next);
        std::string_view rest = text.substr(next);
        if (rest.starts_with("<!--")) {
            i = skipTo(next, "<!--", "-->");
        } else if (rest.starts_with("<![CDATA[")) {
            i = skipTo(next, "<![CDATA[", "]]>");
        } else if (rest.starts_with("<?")) {
            i = skipTo(next, "<?", "?>");
        } else if (text[next] == '&' && !startsReference(text, next)) {
            added.emplace_back(line, column);
            out += "&amp;";
            column += 5;
            i = next + 1;
        } else {
            copy(next, next + 1);
            i = next + 1;
        }
    }
    return out;
}

// The parser's column on a line of the escaped text, as a column of the file's text.
int columnInFile(int line, int column, const std::vector<std::pair<int, int>>& added) {
    int shift = 0;
    for (const auto& [addedLine, addedColumn] : added) {
        if (addedLine == line && addedColumn < column) shift += 4;
    }
    return std::max(1, column - shift);
}

// The parser's words, except where they would name its own options: the limits that
// guard against documents made to exhaust memory are told for what they are.
std::string parserReason(const xmlError& error) {
    std::string reason = error.message ? trimmedAscii(repairedUtf8(error.message)) : "";
    // The parser says "loop" for an expansion past its bound too, which is what a document
    // of nested entities made to fill memory meets.
    if (error.code == XML_ERR_ENTITY_LOOP)
        return "its entities refer to themselves or expand past the reader's limit";
    if (reason.starts_with("Input is not proper UTF-8"))
        return "the text isn't valid UTF-8, and no other encoding is declared";
    std::replace(reason.begin(), reason.end(), '\n', ' ');  // one line, whatever it says
    if (reason.find("XML_PARSE_HUGE") != std::string::npos) {
        return reason.find("depth") != std::string::npos
                   ? "elements are nested more deeply than the reader allows"
                   : "a name, text or value is longer than the reader allows";
    }
    return reason.empty() ? "it can't be parsed" : reason;
}

// The first fatal error of a parse and, failing that, the first error: later ones mostly
// follow from it ("premature end of data" after a mismatched end tag).
struct FirstErrors {
    std::optional<XmlFault> fatal, any;
};
thread_local FirstErrors firstErrors;

void keepFirstError(void*, xmlErrorPtr error) {
    if (!error || error->level < XML_ERR_ERROR) return;
    auto& slot = error->level == XML_ERR_FATAL ? firstErrors.fatal : firstErrors.any;
    if (slot) return;
    slot = XmlFault{parserReason(*error), error->line > 0 ? error->line : 1,
                    error->int2 > 0 ? error->int2 : 1};
}

// XPath's string value of a node: all its text, CDATA and entity text in document order.
std::string textOf(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    if (!content) return "";
    std::string text(reinterpret_cast<const char*>(content));
    xmlFree(content);
    return text;
}

xmlNode* firstChild(xmlNode* parent, const char* name) {
    for (xmlNode* child = parent->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE &&
            xmlStrEqual(child->name, reinterpret_cast<const xmlChar*>(name))) {
            return child;
        }
    }
    return nullptr;
}

Document parsedDocument(std::string_view data, const std::string& source) {
    initialiseParser();
    std::vector<std::pair<int, int>> added;
    std::string text;
    try {
        text = withStrayAmpersandsEscaped(utf8Document(data), added);
    } catch (const XmlFault& fault) {
        invalidXml(source, fault);
    }
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        invalidXml(source, {"it is too large", 1, 1});
    }
    ParserContext context(xmlNewParserCtxt());
    if (!context) throw std::bad_alloc();
    // The document's own DTD entities are expanded; outside ones are refused by the entity
    // loader; the parser's limits on entity expansion, depth and text size stay on (no
    // XML_PARSE_HUGE), so a document made to blow up fails early instead.
    const int options = XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_NOERROR |
                        XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;
    context->sax->serror = keepFirstError;
    refusedExternal.reset();
    firstErrors = {};
    Document document(xmlCtxtReadMemory(context.get(), text.data(), static_cast<int>(text.size()),
                                        nullptr, "UTF-8", options));
    auto fault = std::move(refusedExternal);
    FirstErrors errors = std::move(firstErrors);
    refusedExternal.reset();
    firstErrors = {};
    if (!document || !context->wellFormed) {
        XmlFault first = errors.fatal ? *errors.fatal
                         : errors.any ? *errors.any
                         : fault      ? *fault
                                      : XmlFault{"it can't be parsed"};
        first.column = columnInFile(first.line, first.column, added);
        invalidXml(source, first);
    }
    if (fault) {
        fault->column = columnInFile(fault->line, fault->column, added);
        invalidXml(source, *fault);
    }
    return document;
}

}  // namespace

std::vector<Row> xmlRows(std::string_view data, const std::string& source) {
    Document document = parsedDocument(data, source);
    XPathContext xpath(xmlXPathNewContext(document.get()));
    XPathResult found(
        xpath ? xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("//instance"), xpath.get())
              : nullptr);
    if (!found || found->type != XPATH_NODESET) {
        throw FileError("Couldn't read " + source + ": its instances can't be searched.");
    }

    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> rowOf;
    const int count = found->nodesetval ? found->nodesetval->nodeNr : 0;
    for (int k = 0; k < count; ++k) {
        xmlNode* element = found->nodesetval->nodeTab[k];
        if (!element || element->type != XML_ELEMENT_NODE) continue;
        xmlNode* codeNode = firstChild(element, "code");
        if (!codeNode) continue;
        std::string code = textOf(codeNode);
        if (code.empty()) continue;

        Instance instance;
        xmlNode* idNode = firstChild(element, "ID");
        instance.uniqueId = "x" + (idNode ? textOf(idNode) : std::string());
        if (xmlNode* start = firstChild(element, "start"))
            instance.start = detail::plainNumber(textOf(start)).value_or(0);
        if (xmlNode* end = firstChild(element, "end"))
            instance.end = detail::plainNumber(textOf(end)).value_or(0);
        for (xmlNode* label = element->children; label; label = label->next) {
            if (label->type != XML_ELEMENT_NODE ||
                !xmlStrEqual(label->name, reinterpret_cast<const xmlChar*>("label"))) {
                continue;
            }
            xmlNode* group = firstChild(label, "group");
            xmlNode* name = firstChild(label, "text");
            instance.labels.push_back({group ? textOf(group) : "", name ? textOf(name) : ""});
        }
        if (xmlNode* notes = firstChild(element, "free_text"))
            instance.notes = trimmedUnicode(textOf(notes));

        auto [it, added] = rowOf.try_emplace(code, rows.size());
        if (added) rows.push_back(Row{code, {}});
        rows[it->second].instances.push_back(std::move(instance));
    }
    return rows;
}

}  // namespace ferry
