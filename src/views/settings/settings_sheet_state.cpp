/*
 * Words the explanation above the model table and maps each KeyField to its settings member.
 */
#include "views/settings/settings_sheet_state.h"

namespace aurelin {

QString SettingsSheetState::ModelScope::hint() const
{
    if (!mode_) {
        return QStringLiteral("这一组是底。下面留空的格子用内置的那个模型，四个模式都跟着这里。");
    }
    const QString name = label(*mode_);
    return QStringLiteral("只填") + name + QStringLiteral("要换掉的那几格，留空就跟着默认。列出来的是") + name
        + QStringLiteral("真的会用到的活。");
}

// The mapping lives in the const overload alone; the cast only gives back the write access the
// caller's settings already had.
QString& SettingsSheetState::keyField(TranslatorSettings& settings, KeyField field)
{
    return const_cast<QString&>(keyField(std::as_const(settings), field));
}

const QString& SettingsSheetState::keyField(const TranslatorSettings& settings, KeyField field)
{
    switch (field) {
    case KeyField::openAI:
        return settings.apiKey;
    case KeyField::google:
        return settings.googleAPIKey;
    case KeyField::gemini:
        return settings.geminiAPIKey;
    case KeyField::zor:
        return settings.zorAPIKey;
    }
    // Only a value outside KeyField gets here, so a new key needs its case above.
    Q_UNREACHABLE();
}

} // namespace aurelin
