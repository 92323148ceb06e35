/*
 * Sends the OpenAI key on a trial request and turns the outcome into a result line, a verdict and
 * a busy flag in the sheet's state. verifyOpenAIKey raises the flag and starts checkKey, and both
 * end in finishCheck, which lowers it. Separately, withPendingReplacementsKept lends the settings
 * their previous keys while an action runs.
 */
#include "views/settings/key_check.h"

#include "base/text.h"
#include "clients/http_exchange.h"
#include "session/core/translator_view_model.h"
#include "views/settings/settings_view.h"

#include <QPointer>

#include <vector>

namespace aurelin {

namespace {

constexpr double checkLimitSeconds = 10;

// Records the answer for key unless the key has changed since it was sent.
void finishCheck(SettingsView& view, const QString& key, std::optional<int> status)
{
    SettingsSheetState& state = view.state();
    // Both sides are trimmed, so a space added after the key during the request does not discard
    // the answer.
    if (text::trimmed(view.viewModel().settings().apiKey) == key) {
        if (status) {
            // The verdict goes in before the text, so whoever shows the text already finds the
            // matching verdict.
            state.setOpenAIKeyCheckPassed(*status == 200);
            state.setOpenAIKeyCheck(keyCheckText(*status));
        } else {
            state.setOpenAIKeyCheckPassed(false);
            state.setOpenAIKeyCheck(keyCheckNetworkFailureText());
        }
    }
    // Lowered even when the answer is dropped, or the check would seem to run on and its button
    // stay disabled.
    state.setIsCheckingOpenAIKey(false);
}

// The request runs on its own; the sheet is held weakly and may be gone by the answer.
QCoro::Task<> checkKey(QPointer<SettingsView> view, QString key)
{
    if (!view) {
        co_return;
    }
    TranslatorViewModel& viewModel = view->viewModel();
    QNetworkAccessManager& network = viewModel.network();
    HttpRequest request;
    request.request = QNetworkRequest(viewModel.environment().endpoints.openAI.url(u"models"));
    request.request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.verb = "GET";
    const HttpExchange::Limit limit{&viewModel.clock(), checkLimitSeconds};
    std::optional<int> status;
    bool answered = false;
    try {
        auto exchange = HttpExchange::run(network, std::move(request), CancelToken(), limit);
        HttpExchange::Reply reply = co_await std::move(exchange);
        // A reply without a status becomes −1, which still counts as an answer; nullopt is left
        // for the case of no reply.
        status = reply.status.value_or(-1);
        answered = true;
    } catch (...) {
        // No whole reply (no connection, the limit passed): told apart from any answer.
    }
    // Asked again because the sheet may have closed while the coroutine was suspended.
    if (!view) {
        co_return;
    }
    finishCheck(*view, key, answered ? status : std::nullopt);
}

} // namespace

QString keyCheckText(int status)
{
    switch (status) {
    case 200: return QStringLiteral("Key 可用；具体模型权限会在使用时检查。");
    case 401: return QStringLiteral("Key 未通过验证，请检查是否复制完整。");
    case 403: return QStringLiteral("Key 已收到，但此账号无权访问该接口。");
    default: return QStringLiteral("暂时无法验证（HTTP ") + QString::number(status) + QStringLiteral("），请稍后再试。");
    }
}

QString keyCheckNetworkFailureText()
{
    return QStringLiteral("网络连接失败，Key 尚未验证。");
}

void verifyOpenAIKey(SettingsView& view)
{
    const QString key = text::trimmed(view.viewModel().settings().apiKey);
    if (key.isEmpty()) {
        return;
    }
    view.state().setIsCheckingOpenAIKey(true);
    view.state().setOpenAIKeyCheck(std::nullopt);
    // A line break inside the key would end the header early: such a key is refused unsent.
    if (!HttpExchange::fitsInHeader(key)) {
        // 401 borrows the text for a refused key, and finishCheck also lowers the flag raised
        // above.
        finishCheck(view, key, 401);
        return;
    }
    startTask([sheet = QPointer<SettingsView>(&view), key](CancelToken) { return checkKey(sheet, key); });
}

void withPendingReplacementsKept(TranslatorViewModel& viewModel, const SettingsSheetState& state,
                                 const std::function<void()>& action)
{
    std::vector<SettingsSheetState::KeyField> restored;
    TranslatorSettings settings = viewModel.settings();
    for (const auto& [field, previous] : state.keysBeingReplaced()) {
        QString& value = SettingsSheetState::keyField(settings, field);
        // A field with new text in it is left alone. With "old" put aside, an empty field gets
        // "old" back, while one holding "n" keeps "n".
        if (value.isEmpty()) {
            value = previous;
            restored.push_back(field);
        }
    }
    if (restored.empty()) {
        action();
        return;
    }
    viewModel.setSettings(std::move(settings));
    action();
    // Edits the settings as they are after action, not the copy made before it, so other changes
    // made by action survive.
    viewModel.editSettings([&restored](TranslatorSettings& current) {
        for (const SettingsSheetState::KeyField field : restored) {
            SettingsSheetState::keyField(current, field).clear();
        }
    });
}

} // namespace aurelin
