#pragma once

#include "services/app_settings.h"

#include <QCoro/QCoroTask>
#include <QLocale>

#include <stdexcept>

namespace qm {

class PreferenceStore;

// A stored preference holds a value of another type than its setting expects.
class SettingsTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Loads and saves AppSettings under the "qm_" preference keys.
class SettingsService {
public:
    // Uses the process-wide preference store.
    SettingsService();
    explicit SettingsService(PreferenceStore &store);

    QCoro::Task<AppSettings> load() const;
    QCoro::Task<> save(AppSettings settings) const;

    // "cn" for a Chinese system, "es-MX" for a Spanish one, "en" otherwise.
    static QString defaultLanguageFromSystem();
    static QString defaultLanguageFromLocale(const QLocale &locale);
    // "zh" when the interface default is Chinese, otherwise "en".
    static QString defaultAiLangFromSystem();
    static QString defaultAiLangFromLocale(const QLocale &locale);

private:
    PreferenceStore &_store;
};

} // namespace qm
