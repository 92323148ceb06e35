/*
 * Pins down the small helpers that turn view model values into display text, derived settings or a
 * yes/no answer. The tests call them directly with fixed inputs and build no view model. Two of
 * them start from withTranscribeModel, which sets a mode's own transcription model beside a
 * general one, and WordedError feeds the failure summary exact words.
 */
#include "session/core/view_model_helpers.h"

#include "base/app_error.h"
#include "base/text.h"
#include "records/translator_error.h"

#include "support/temp_support.h"

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace aurelin;

namespace {

// Halves round up before the split into minutes and seconds, so 59.5 becomes 60 and then 1:00.
// Minutes are not carried into hours: 3725 is 62 × 60 + 5. Negative, infinite and NaN input gives
// 0:00.
TEST(ViewModelHelpersTest, FormattedDuration)
{
    const std::vector<std::pair<double, QString>> cases{
        {59.5, QStringLiteral("1:00")},
        {3725, QStringLiteral("62:05")},
        {0.4, QStringLiteral("0:00")},
        {0.5, QStringLiteral("0:01")},
        {61, QStringLiteral("1:01")},
        {0, QStringLiteral("0:00")},
        {-1, QStringLiteral("0:00")},
        {std::numeric_limits<double>::infinity(), QStringLiteral("0:00")},
        {std::numeric_limits<double>::quiet_NaN(), QStringLiteral("0:00")},
    };
    for (const auto& [seconds, expected] : cases) {
        EXPECT_EQ(ViewModelHelpers::formattedDuration(seconds), expected) << seconds;
    }
}

TranslatorSettings withTranscribeModel(const QString& model, AppMode mode)
{
    TranslatorSettings settings;
    settings.activeMode = mode;
    // The general entry is not a Gemini model, so a Gemini result in the tests can come only from
    // the entry the next line sets for one mode.
    settings.models.set(QStringLiteral("gpt-4o-transcribe"), ModelJob::realtimeTranscribe);
    settings.models.set(model, ModelJob::realtimeTranscribe, mode);
    return settings;
}

TEST(ViewModelHelpersTest, GeminiSourceModelTakesTheActiveModesTranscriptionModel)
{
    // The match on the name ignores case, as the capital G shows, and the model comes back spelt
    // as it was stored.
    EXPECT_EQ(ViewModelHelpers::geminiSourceModel(withTranscribeModel(QStringLiteral("Gemini-2.5-flash-live"), AppMode::assist)),
              QStringLiteral("Gemini-2.5-flash-live"));
    EXPECT_EQ(ViewModelHelpers::geminiSourceModel(withTranscribeModel(QStringLiteral("gpt-4o-mini-transcribe"), AppMode::assist)),
              std::nullopt);
    // Another mode's Gemini override does not count.
    TranslatorSettings interpret = withTranscribeModel(QStringLiteral("gemini-live-x"), AppMode::coach);
    // Only the active mode moves; the Gemini entry stays under coach, so interpret must not pick
    // it up.
    interpret.activeMode = AppMode::interpret;
    EXPECT_EQ(ViewModelHelpers::geminiSourceModel(interpret), std::nullopt);
}

TEST(ViewModelHelpersTest, ConnectionSettingsChangeOnlyTheTranscriptionModel)
{
    TranslatorSettings settings = withTranscribeModel(QStringLiteral("gpt-4o-transcribe"), AppMode::assist);
    settings.models.set(QStringLiteral("gpt-5-mini"), ModelJob::fastText, AppMode::assist);

    EXPECT_EQ(ViewModelHelpers::connectionSettings(settings, std::nullopt), settings);
    EXPECT_EQ(ViewModelHelpers::connectionSettings(settings, QString()), settings);

    const TranslatorSettings degraded = ViewModelHelpers::connectionSettings(settings, QStringLiteral("gpt-4o-mini-transcribe"));
    // The replacement has to land in both places, the active mode's entry and the general one.
    EXPECT_EQ(degraded.models.resolved(ModelJob::realtimeTranscribe, AppMode::assist), QStringLiteral("gpt-4o-mini-transcribe"));
    EXPECT_EQ(degraded.models.stored(ModelJob::realtimeTranscribe), QStringLiteral("gpt-4o-mini-transcribe"));
    TranslatorSettings expected = settings;
    expected.models.set(QStringLiteral("gpt-4o-mini-transcribe"), ModelJob::realtimeTranscribe);
    expected.models.set(QStringLiteral("gpt-4o-mini-transcribe"), ModelJob::realtimeTranscribe, AppMode::assist);
    EXPECT_EQ(degraded, expected);
}

// An application error that describes itself in the given words.
class WordedError : public AppError {
public:
    explicit WordedError(QString words) : words_(std::move(words)) {}
    [[nodiscard]] QString errorDescription() const override { return words_; }

private:
    QString words_;
};

TEST(ViewModelHelpersTest, TranslationFailureSummary)
{
    // 41 characters, one of them an emoji of five code points joined into one.
    const QString family = QStringLiteral("👨‍👩‍👧");
    const QString longMessage = family + QString(40, QLatin1Char('x'));
    // The limit of 40 counts what a reader sees as characters. Here 41 are cut to the family and
    // 39 x's, with the ellipsis added on top; counted in UTF-16 units the family alone would take
    // 8 and the cut would fall elsewhere.
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(WordedError(longMessage)),
              family + QString(39, QLatin1Char('x')) + QStringLiteral("…"));
    const QString forty = family + QString(39, QLatin1Char('y'));
    // White space at both ends, the ideographic space included, goes before the count: with it the
    // text is 43 characters, without it exactly 40, so nothing is cut.
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(WordedError(QStringLiteral("\n ") + forty + QStringLiteral("\u3000"))),
              forty);

    // A refused parameter is read from the service's words, whoever carries them.
    const QString advice = QStringLiteral("翻译模型不接受当前参数，请在设置里换一个模型");
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(
                  TranslatorError::apiError(QStringLiteral("Unsupported parameter: 'temperature' is not supported"))),
              advice);
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(std::runtime_error("bad temperature")), advice);
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(WordedError(QString())), QString());
    // Any other exception's English never reaches the user.
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(std::runtime_error("Connection refused")),
              QStringLiteral("出现了意外的错误。"));

    const TranslatorError apiError = TranslatorError::apiError(QStringLiteral("502"));
    // Guards the next check: a longer description would be cut and could not equal the summary.
    ASSERT_LE(text::length(apiError.errorDescription()), 40);
    EXPECT_EQ(ViewModelHelpers::translationFailureSummary(apiError), apiError.errorDescription());
}

TEST(ViewModelHelpersTest, Span)
{
    const Date anchor{1000.0};
    // Fractions of a millisecond are dropped, so 842.6 gives 842. Whole seconds stay in
    // milliseconds, a moment before the anchor gives 0, and a missing moment gives a dash.
    EXPECT_EQ(ViewModelHelpers::span(anchor + 0.8426, anchor), QStringLiteral("842ms"));
    EXPECT_EQ(ViewModelHelpers::span(anchor + 2.0, anchor), QStringLiteral("2000ms"));
    EXPECT_EQ(ViewModelHelpers::span(anchor - 0.3, anchor), QStringLiteral("0ms"));
    EXPECT_EQ(ViewModelHelpers::span(std::nullopt, anchor), QStringLiteral("—"));
}

TEST(ViewModelHelpersTest, ShouldTranslateJapaneseToChinese)
{
    // Kanji plus U+31F0, a small katakana outside the main kana blocks. It counts as Japanese
    // here, while containsKana turns the same character down.
    const QString phoneticKu = QStringLiteral("東京\u31F0");
    EXPECT_TRUE(shouldTranslateJapaneseToChinese(RecognitionLanguage::auto_, phoneticKu));
    EXPECT_TRUE(shouldTranslateJapaneseToChinese(RecognitionLanguage::auto_, QStringLiteral("ありがとう")));
    EXPECT_FALSE(shouldTranslateJapaneseToChinese(RecognitionLanguage::auto_, QStringLiteral("东京很大")));
    // A fixed language outranks the text: kana under Chinese are left alone, and kana-free text
    // under Japanese is still translated.
    EXPECT_FALSE(shouldTranslateJapaneseToChinese(RecognitionLanguage::chinese, QStringLiteral("ありがとう")));
    EXPECT_TRUE(shouldTranslateJapaneseToChinese(RecognitionLanguage::japanese, QStringLiteral("东京很大")));
}

TEST(ViewModelHelpersTest, FileSize)
{
    aurelin::testing::TempSupport folder;
    const QString path = folder.path(QStringLiteral("chunk.m4a"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(1234, 'a'));
    // QFile buffers its writes; closing flushes them, so the size on disk is the full 1234 bytes.
    file.close();
    EXPECT_EQ(ViewModelHelpers::fileSize(path), 1234);
    EXPECT_EQ(ViewModelHelpers::fileSize(folder.path(QStringLiteral("missing.m4a"))), 0);
}

} // namespace
