// The user-defaults store: a persistent map from key to bytes, shared by the command line
// and the window application. Safe to use from any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace ferry {

// setValue and remove throw FileError ("the settings file <path> can't be written") when
// the change can't be stored.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;
    virtual std::optional<std::string> value(const std::string& key) const = 0;
    virtual void setValue(const std::string& key, const std::string& value) = 0;
    virtual void remove(const std::string& key) = 0;
};

// Kept in memory only; for tests.
class MemorySettings : public SettingsStore {
public:
    std::optional<std::string> value(const std::string& key) const override;
    void setValue(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> values_;
};

// The platform's native settings (a property list on macOS, an ini-style file under the
// user's config folder on Linux), written through QSettings.
class NativeSettings : public SettingsStore {
public:
    NativeSettings();
    ~NativeSettings() override;
    std::optional<std::string> value(const std::string& key) const override;
    void setValue(const std::string& key, const std::string& value) override;
    void remove(const std::string& key) override;
    // Where the settings are kept on disk.
    std::string file() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The process-wide store the program uses: NativeSettings unless a test put another in place.
SettingsStore& userDefaults();
void setUserDefaults(std::shared_ptr<SettingsStore> store);

}  // namespace ferry
