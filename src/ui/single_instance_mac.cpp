// macOS keeps one copy of an application running and brings it to the front itself; the
// data folder's lock still guards a copy started from a terminal.
#include "ui/single_instance.hpp"

namespace ferry::ui {

SingleInstance::SingleInstance(QString connectionName, QObject* parent)
    : QObject(parent), connectionName_(std::move(connectionName)) {}

SingleInstance::~SingleInstance() = default;

SingleInstance::Outcome SingleInstance::claim(const QVariantMap&) {
    return Outcome::noBus;
}

void SingleInstance::finishLaunch(const QVariantMap&) {}

}  // namespace ferry::ui
