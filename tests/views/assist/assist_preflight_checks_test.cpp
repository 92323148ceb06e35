/*
 * Table-driven checks of the functions that turn a note library, a model wiring, a glossary and a
 * microphone report into the rows and button states of a preflight screen. Each test keeps a local
 * table of inputs with the expected result and runs it through one loop, labelling failures with
 * text from the case. Rows are plain values, so nothing here builds a widget. Expected texts are
 * spelled out in full, so changing a wording in the checks means changing it here too.
 */
#include "views/assist/assist_preflight_checks.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using Status = InputDiagnosticsReport::Status;

namespace {

// The id is fresh on every call, so two notes with the same title and text are still different
// notes. Copies keep the id, which lets one note be put into several libraries below and still be
// found there.
MaterialNote note(const QString& title, const QString& text)
{
    MaterialNote result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.text = text;
    return result;
}

// A library holding the notes, those named in `used` in use in that order.
PrompterLibrary library(const std::vector<MaterialNote>& notes, const std::vector<int>& used)
{
    PrompterLibrary result;
    result.notes = notes;
    // The entries of `used` are positions in `notes`, not ids, and the subscript is unchecked, so
    // each must be below the size of `notes`. The notes are switched on one at a time because the
    // order of these calls is what a case below depends on.
    for (const int index : used) {
        result.setNote(notes[std::size_t(index)].id, true);
    }
    return result;
}

// Ends the lines of each failing model row below, after one line per job that cannot run.
const QString closingLine = QStringLiteral("这样开场会在第一个问题上失败。去设置页「模型」改掉。");

} // namespace

TEST(AssistPreflightChecksTest, MaterialIsReadyExactlyWhileANoteIsInUse)
{
    const MaterialNote a = note(QStringLiteral("A"), QStringLiteral("经历"));
    const MaterialNote b = note(QStringLiteral("B"), QStringLiteral("公司"));
    const MaterialNote blankTitle = note(QString(), QStringLiteral("正文"));
    const MaterialNote blankText = note(QStringLiteral("空白"), QStringLiteral(" \n"));

    // Built by hand because library() can switch on only notes it holds, whereas this case needs
    // an id in use that matches none of them.
    PrompterLibrary deletedOnly;
    deletedOnly.notes = {a};
    deletedOnly.enabledNoteIDs = {QUuid::createUuid()}; // a note since deleted

    struct Case {
        const char* name;
        PrompterLibrary library;
        std::optional<QString> titles; // nothing: not ready
    };
    // "B marked after A" stores B first but marks position 1, which is A, and then position 0.
    // Expecting "A、B" shows that titles follow the order of marking and not of storage. In the
    // last case the empty title still takes part in the join, which gives two separators in a row.
    const Case cases[] = {
        {"no notes", PrompterLibrary::empty(), std::nullopt},
        {"notes, none in use", library({a, b}, {}), std::nullopt},
        {"only a deleted note's id in use", deletedOnly, std::nullopt},
        {"one note whose text is blank", library({blankText}, {0}), QStringLiteral("空白")},
        {"B marked after A", library({b, a}, {1, 0}), QStringLiteral("A、B")},
        {"an empty title leaves its place", library({a, blankTitle, b}, {0, 1, 2}), QStringLiteral("A、、B")},
    };
    for (const Case& c : cases) {
        // Both functions are held to the same column, so the yes-or-no answer and the row cannot
        // drift apart.
        EXPECT_EQ(preflight::materialReady(c.library), c.titles.has_value()) << c.name;
        const CheckRow row = preflight::materialCheck(c.library);
        if (c.titles) {
            EXPECT_EQ(row, (CheckRow{QStringLiteral("checkmark.circle.fill"), CheckRow::Tone::positive,
                                     CheckRow::Fill::neutral, QStringLiteral("资料就绪"), {*c.titles},
                                     CheckRow::Action::manage}))
                << c.name;
        } else {
            EXPECT_EQ(row, (CheckRow{QStringLiteral("exclamationmark.triangle.fill"), CheckRow::Tone::warning,
                                     CheckRow::Fill::warning, QStringLiteral("还没有资料"),
                                     {QStringLiteral("助答是照着你的资料回答的。没有资料，它只能说些放之四海皆准的话——"
                                                     "那还不如用同传。")},
                                     CheckRow::Action::addMaterial}))
                << c.name;
        }
    }
}

TEST(AssistPreflightChecksTest, TheModelRowListsTheJobsThatCannotRunInJobOrder)
{
    // The expected messages show that the first flag stands for the OpenAI key and the second for
    // the Gemini key. The third is false here, and the first case still expects no row.
    const ModelWiring::Keys allKeys{true, true, false};
    const ModelWiring::Keys noGemini{true, false, false};
    // Both keys are present when this is used, so the job fails because of the provider chosen for
    // it and not because a key is missing. The model is set for the assist mode, which the loop
    // makes active.
    TranslatorSettings assistTranslatingWithGemini;
    assistTranslatingWithGemini.models.set(QStringLiteral("gemini-3.5-live-translate"), ModelJob::realtimeTranslate,
                                           AppMode::assist);
    // These two are set without naming a mode and still count while the assist mode is active.
    TranslatorSettings twoGeminiJobs;
    // Set in reverse job order: the lines still follow the jobs.
    twoGeminiJobs.models.set(QStringLiteral("gemini-3.5-pro"), ModelJob::strongText);
    twoGeminiJobs.models.set(QStringLiteral("gemini-3.5-flash"), ModelJob::fastText);

    struct Case {
        const char* name;
        TranslatorSettings settings;
        ModelWiring::Keys keys;
        // No value means that no row is returned at all; `lines` is then not compared.
        std::optional<QString> headline;
        // One line per job, then the closing line, so the number in the headline is one less than
        // the number of lines: the case without an OpenAI key has eight lines and says 7.
        QStringList lines;
    };
    const Case cases[] = {
        {"every job runs", {}, allKeys, std::nullopt, {}},
        {"live translation on Gemini", assistTranslatingWithGemini, allKeys, QStringLiteral("有 1 项模型配置用不了"),
         {QStringLiteral("实时同传：实时同传只有 OpenAI 有边听边译的端点"), closingLine}},
        {"two Gemini jobs without the key", twoGeminiJobs, noGemini, QStringLiteral("有 2 项模型配置用不了"),
         {QStringLiteral("快档文本：没填 Gemini Key"), QStringLiteral("精档文本：没填 Gemini Key"), closingLine}},
        {"no OpenAI key", {}, ModelWiring::Keys{false, true, true}, QStringLiteral("有 7 项模型配置用不了"),
         {QStringLiteral("实时同传：没填 OpenAI Key"), QStringLiteral("实时原文：没填 OpenAI Key"),
          QStringLiteral("文件转写：没填 OpenAI Key"), QStringLiteral("快档文本：没填 OpenAI Key"),
          QStringLiteral("精档文本：没填 OpenAI Key"), QStringLiteral("陪练回答：没填 OpenAI Key"),
          QStringLiteral("语音：没填 OpenAI Key"), closingLine}},
    };
    for (const Case& c : cases) {
        // The case is const, so a copy takes the active mode. Without it the model set for the
        // assist mode might not be the one judged.
        TranslatorSettings settings = c.settings;
        settings.activeMode = AppMode::assist;
        const std::optional<CheckRow> row = preflight::modelCheck(ModelWiring::rows(settings, c.keys));
        // Fatal on a mismatch, because the block below dereferences the headline whenever there is
        // a row.
        ASSERT_EQ(row.has_value(), c.headline.has_value()) << c.name;
        if (row) {
            EXPECT_EQ(row->headline, *c.headline) << c.name;
            EXPECT_EQ(row->lines, c.lines) << c.name;
            EXPECT_EQ(row->symbol, QStringLiteral("exclamationmark.triangle.fill")) << c.name;
            EXPECT_EQ(row->tone, CheckRow::Tone::warning) << c.name;
            EXPECT_EQ(row->fill, CheckRow::Fill::warning) << c.name;
            EXPECT_EQ(row->action, CheckRow::Action::none) << c.name;
        }
    }
}

TEST(AssistPreflightChecksTest, OnlyABlankGlossaryShowsItsRow)
{
    // Blank includes line breaks, tabs and the full-width space that ends the second case. Blanks
    // around a real term, as in the last case, do not make the glossary count as empty.
    const struct {
        QString glossary;
        bool shows;
    } cases[] = {
        {QString(), true},
        {QStringLiteral("  \n\t\n　"), true},
        {QStringLiteral("Corvane"), false},
        {QStringLiteral("\n  株式会社ベルモラ\n"), false},
    };
    for (const auto& c : cases) {
        const std::optional<CheckRow> row = preflight::glossaryCheck(c.glossary);
        EXPECT_EQ(row.has_value(), c.shows) << c.glossary.toStdString();
        if (row) {
            EXPECT_EQ(row->headline, QStringLiteral("术语表是空的"));
            EXPECT_EQ(row->lines, QStringList{QStringLiteral("公司名、人名、你简历上的技术词——识别没有理由自己猜对这些，"
                                                             "而它们恰好是最要紧的。填几个能明显提高准确率。")});
            EXPECT_EQ(row->symbol, QStringLiteral("character.book.closed"));
            EXPECT_EQ(row->tone, CheckRow::Tone::secondary);
            EXPECT_EQ(row->action, CheckRow::Action::none);
        }
    }
}

TEST(AssistPreflightChecksTest, TheInputCheckFollowsTheReportsStatus)
{
    // The unchecked report carries a leftover detail text and still expects no details, so the
    // status overrides the text. The unavailable one has a badge but no detail text, so it shows
    // no details either. While checking, the button changes its label and is disabled.
    const struct {
        InputDiagnosticsReport report;
        QString button;
        bool enabled;
        bool badge;
        bool details;
    } cases[] = {
        {{Status::unchecked, QStringLiteral("未检查"), QStringLiteral("stale"), {}}, QStringLiteral("检查输入"), true,
         false, false},
        {{Status::checking, QStringLiteral("正在检查麦克风"), {}, {}}, QStringLiteral("检查中"), false, true, false},
        {{Status::available, QStringLiteral("麦克风可用"), QStringLiteral("默认输入：Null Output"), {}},
         QStringLiteral("检查输入"), true, true, true},
        {{Status::unavailable, QStringLiteral("麦克风不可用"), {}, {}}, QStringLiteral("检查输入"), true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(preflight::inputCheckTitle(c.report.status), c.button) << c.report.title.toStdString();
        EXPECT_EQ(preflight::inputCheckEnabled(c.report.status), c.enabled) << c.report.title.toStdString();
        EXPECT_EQ(preflight::showsBadge(c.report), c.badge) << c.report.title.toStdString();
        EXPECT_EQ(preflight::showsDetails(c.report), c.details) << c.report.title.toStdString();
    }
}
