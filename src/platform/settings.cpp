#include "platform/settings.hpp"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <optional>

#include "platform/errors.hpp"

namespace ferry {

std::optional<std::string> MemorySettings::value(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

void MemorySettings::setValue(const std::string& key, const std::string& value) {
    std::lock_guard guard(lock_);
    values_[key] = value;
}

void MemorySettings::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    values_.erase(key);
}

struct NativeSettings::Impl {
    // QSettings is reentrant, not thread-safe: one instance guarded by a lock.
    std::mutex lock;
    std::optional<QSettings> settings;
    Impl() { open(); }
    void open() {
        settings.emplace(QSettings::NativeFormat, QSettings::UserScope, "Game Ferry", "Game Ferry");
    }
    std::string fileName() const {
        const QByteArray file = settings->fileName().toUtf8();
        return std::string(file.constData(), static_cast<std::size_t>(file.size()));
    }
    // Writes what is pending. QSettings keeps the first error it met for good, so after a
    // failure the store is opened afresh: one failed write doesn't fail every later one.
    void commit() {
        settings->sync();
        if (settings->status() == QSettings::NoError) return;
        const std::string file = fileName();
        open();
        throw FileError("the settings file " + file + " can't be written");
    }
};

NativeSettings::NativeSettings() : impl_(std::make_unique<Impl>()) {}
NativeSettings::~NativeSettings() = default;

namespace {
// Keys hold "/" and "\" when they carry a path ("xmlVideos./a/b.xml"); QSettings reads
// those as groups, so they are escaped into plain key characters first.
QString storeKey(const std::string& key) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : key) {
        if (c == '/' || c == '\\' || c == '%') {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return QString::fromUtf8(out.data(), static_cast<qsizetype>(out.size()));
}
}  // namespace

std::optional<std::string> NativeSettings::value(const std::string& key) const {
    std::lock_guard guard(impl_->lock);
    impl_->settings->sync();
    QVariant v = impl_->settings->value(storeKey(key));
    if (!v.isValid()) return std::nullopt;
    QByteArray bytes = v.toByteArray();
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

void NativeSettings::setValue(const std::string& key, const std::string& value) {
    std::lock_guard guard(impl_->lock);
    impl_->settings->setValue(storeKey(key),
                              QByteArray(value.data(), static_cast<qsizetype>(value.size())));
    impl_->commit();
}

std::string NativeSettings::file() const {
    std::lock_guard guard(impl_->lock);
    return impl_->fileName();
}

void NativeSettings::remove(const std::string& key) {
    std::lock_guard guard(impl_->lock);
    impl_->settings->remove(storeKey(key));
    impl_->commit();
}

namespace {
std::mutex storeLock;
std::shared_ptr<SettingsStore>& storeSlot() {
    static std::shared_ptr<SettingsStore> store;
    return store;
}
}  // namespace

SettingsStore& userDefaults() {
    std::lock_guard guard(storeLock);
    auto& slot = storeSlot();
    if (!slot) slot = std::make_shared<NativeSettings>();
    return *slot;
}

void setUserDefaults(std::shared_ptr<SettingsStore> store) {
    std::lock_guard guard(storeLock);
    storeSlot() = std::move(store);
}

}  // namespace ferry
