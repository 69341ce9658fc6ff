/*
 * Converts text and paths between Qt and standard types, with std::string taken as UTF-8.
 */
#include "model/qt_text.hpp"

namespace ferry {

QString qText(const std::string& text) {
    // The explicit length keeps text after an embedded null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string stdText(const QString& text) {
    return text.toStdString();
}

QString qPath(const std::filesystem::path& path) {
    return qText(path.string());
}

std::filesystem::path pathFrom(const QString& text) {
    return std::filesystem::path(stdText(text));
}

}  // namespace ferry
