#pragma once

#include "clients/local/corvane_hub_status.h"
#include "records/enumerations.h"
#include "records/translator_settings.h"

#include <QHashFunctions>
#include <QObject>
#include <QSet>
#include <QString>

#include <map>
#include <optional>

namespace aurelin {

// What the settings sheet remembers while it is open: which groups are expanded, which model
// table is edited, the OpenAI key check, the key rows' typing and replacements, the local
// console's status and the calendar switch's refusal. It starts afresh with every sheet. Each
// setter announces changed(field) only when the value differs; the form observes it.
class SettingsSheetState : public QObject {
    Q_OBJECT

public:
    // Which model table the form edits: the base table every mode falls back to, or the
    // overrides of one mode.
    class ModelScope {
    public:
        [[nodiscard]] static ModelScope base() { return ModelScope(std::nullopt); }
        [[nodiscard]] static ModelScope mode(AppMode mode) { return ModelScope(mode); }

        [[nodiscard]] bool isBase() const { return !mode_; }
        // The mode of a mode's table; nothing for the base table.
        [[nodiscard]] std::optional<AppMode> appMode() const { return mode_; }
        // The explanation shown above the table.
        [[nodiscard]] QString hint() const;

        friend bool operator==(const ModelScope&, const ModelScope&) = default;
        friend size_t qHash(const ModelScope& scope, size_t seed = 0) noexcept
        {
            return ::qHash(scope.mode_ ? int(*scope.mode_) + 1 : 0, seed);
        }

    private:
        explicit ModelScope(std::optional<AppMode> mode) : mode_(mode) {}
        std::optional<AppMode> mode_;
    };

    // The local model console as the sheet shows it.
    class CorvaneHubDisplayStatus {
    public:
        enum class Kind { connected, checking, offline };

        // The console answered with this state.
        [[nodiscard]] static CorvaneHubDisplayStatus connected(CorvaneHubStatus status)
        {
            return CorvaneHubDisplayStatus(Kind::connected, std::move(status));
        }
        // A request is running.
        [[nodiscard]] static CorvaneHubDisplayStatus checking() { return CorvaneHubDisplayStatus(Kind::checking, {}); }
        // The last request failed.
        [[nodiscard]] static CorvaneHubDisplayStatus offline() { return CorvaneHubDisplayStatus(Kind::offline, {}); }

        [[nodiscard]] Kind kind() const { return kind_; }
        // The decoded state when connected.
        [[nodiscard]] const std::optional<CorvaneHubStatus>& status() const { return status_; }

        friend bool operator==(const CorvaneHubDisplayStatus&, const CorvaneHubDisplayStatus&) = default;

    private:
        CorvaneHubDisplayStatus(Kind kind, std::optional<CorvaneHubStatus> status)
            : kind_(kind)
            , status_(std::move(status))
        {
        }
        Kind kind_;
        std::optional<CorvaneHubStatus> status_;
    };

    // The API-key fields of TranslatorSettings the key rows edit.
    enum class KeyField { openAI, google, gemini, zor };
    // apiKey, googleAPIKey, geminiAPIKey or zorAPIKey of settings.
    [[nodiscard]] static QString& keyField(TranslatorSettings& settings, KeyField field);
    [[nodiscard]] static const QString& keyField(const TranslatorSettings& settings, KeyField field);

    enum class Field {
        calendarPermissionRefused,
        editingModelScope,
        showingVoiceStudio,
        showingOptionalServices,
        showingPreferences,
        showingAdvanced,
        isCheckingOpenAIKey,
        openAIKeyCheck,
        openAIKeyCheckPassed,
        keysBeingEntered,
        corvaneHubStatus,
        keysBeingReplaced,
    };
    Q_ENUM(Field)

    using QObject::QObject;

    // True after calendar access was refused for the naming switch.
    [[nodiscard]] bool calendarPermissionRefused() const { return calendarPermissionRefused_; }
    void setCalendarPermissionRefused(bool value) { assign(Field::calendarPermissionRefused, calendarPermissionRefused_, value); }

    [[nodiscard]] const ModelScope& editingModelScope() const { return editingModelScope_; }
    void setEditingModelScope(const ModelScope& value) { assign(Field::editingModelScope, editingModelScope_, value); }

    // Whether the teacher-voice dialog is shown.
    [[nodiscard]] bool showingVoiceStudio() const { return showingVoiceStudio_; }
    void setShowingVoiceStudio(bool value) { assign(Field::showingVoiceStudio, showingVoiceStudio_, value); }

    // Whether the form's groups are expanded.
    [[nodiscard]] bool showingOptionalServices() const { return showingOptionalServices_; }
    void setShowingOptionalServices(bool value) { assign(Field::showingOptionalServices, showingOptionalServices_, value); }
    [[nodiscard]] bool showingPreferences() const { return showingPreferences_; }
    void setShowingPreferences(bool value) { assign(Field::showingPreferences, showingPreferences_, value); }
    [[nodiscard]] bool showingAdvanced() const { return showingAdvanced_; }
    void setShowingAdvanced(bool value) { assign(Field::showingAdvanced, showingAdvanced_, value); }

    // The OpenAI key check: running, the text of its last result and whether that was a pass.
    [[nodiscard]] bool isCheckingOpenAIKey() const { return isCheckingOpenAIKey_; }
    void setIsCheckingOpenAIKey(bool value) { assign(Field::isCheckingOpenAIKey, isCheckingOpenAIKey_, value); }
    [[nodiscard]] const std::optional<QString>& openAIKeyCheck() const { return openAIKeyCheck_; }
    void setOpenAIKeyCheck(const std::optional<QString>& value) { assign(Field::openAIKeyCheck, openAIKeyCheck_, value); }
    [[nodiscard]] bool openAIKeyCheckPassed() const { return openAIKeyCheckPassed_; }
    void setOpenAIKeyCheckPassed(bool value) { assign(Field::openAIKeyCheckPassed, openAIKeyCheckPassed_, value); }

    // Kept by the key rows while the user types.
    [[nodiscard]] const QSet<QString>& keysBeingEntered() const { return keysBeingEntered_; }
    void setKeysBeingEntered(const QSet<QString>& value) { assign(Field::keysBeingEntered, keysBeingEntered_, value); }

    [[nodiscard]] const CorvaneHubDisplayStatus& corvaneHubStatus() const { return corvaneHubStatus_; }
    void setCorvaneHubStatus(const CorvaneHubDisplayStatus& value) { assign(Field::corvaneHubStatus, corvaneHubStatus_, value); }

    // For each key whose replacement the user started, the key stored before.
    [[nodiscard]] const std::map<KeyField, QString>& keysBeingReplaced() const { return keysBeingReplaced_; }
    void setKeysBeingReplaced(const std::map<KeyField, QString>& value) { assign(Field::keysBeingReplaced, keysBeingReplaced_, value); }

signals:
    void changed(aurelin::SettingsSheetState::Field field);

private:
    template <class T>
    void assign(Field field, T& stored, const T& value)
    {
        if (stored == value) {
            return;
        }
        stored = value;
        emit changed(field);
    }

    bool calendarPermissionRefused_ = false;
    ModelScope editingModelScope_ = ModelScope::base();
    bool showingVoiceStudio_ = false;
    bool showingOptionalServices_ = false;
    bool showingPreferences_ = false;
    bool showingAdvanced_ = false;
    bool isCheckingOpenAIKey_ = false;
    std::optional<QString> openAIKeyCheck_;
    bool openAIKeyCheckPassed_ = false;
    QSet<QString> keysBeingEntered_;
    CorvaneHubDisplayStatus corvaneHubStatus_ = CorvaneHubDisplayStatus::checking();
    std::map<KeyField, QString> keysBeingReplaced_;
};

} // namespace aurelin
