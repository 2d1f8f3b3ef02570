#pragma once

#include "services/app_settings.h"

#include <QCoro/QCoroTask>
#include <QLocale>

namespace qm {

class PreferenceStore;

// Loads and saves AppSettings under the "qm_" preference keys. A stored value of the wrong type
// or outside its setting's range reads as the default, with a warning in the program's log.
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
