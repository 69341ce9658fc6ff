// Conversions at the edge between the core's UTF-8 texts and paths and Qt's QString, for the
// model and the views alike.
#pragma once

#include <QString>

#include <filesystem>
#include <string>

namespace ferry {

QString qText(const std::string& text);
std::string stdText(const QString& text);
QString qPath(const std::filesystem::path& path);
std::filesystem::path pathFrom(const QString& text);

}  // namespace ferry
