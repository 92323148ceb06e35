/*
 * Runs the built-in demo recording through the transcript core and shows the resulting captions in
 * a real CaptionStreamView. The recording's event log is folded into a snapshot, the snapshot
 * yields caption blocks, and the view lays them out as rows. One test reads the turn labels and
 * the orange failure line back from the model and the row layouts. The other saves a picture for
 * each skin and text scale.
 */
#include "views/captions/caption_stream_view.h"

#include "support/test_paths.h"
#include "transcript/preview_transcript.h"
#include "transcript/transcript_read_model.h"
#include "views/design/window_painter.h"

#include <QCoreApplication>
#include <QDir>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// A fixed time instead of the clock, so the recording and its captions are built from the same
// date in every run.
const Date now{731312430};

// The demo recording's captions as the transcript core folds them from its log.
LiveTranscriptSession::Captions demoCaptions()
{
    const RecordingEntry recording = PreviewTranscript::makeRecording(now);
    TranscriptReadModel::Fold fold;
    // The fold has to take in the log before its snapshot is read, since the captions come from
    // that snapshot.
    fold.advance(*recording.eventLog);
    const TranscriptSnapshot snapshot = fold.snapshot();
    return LiveTranscriptSession::Captions(snapshot.captionBlocks(
        snapshot.paragraphs(0), snapshot.usesMultipleChannels(), true, TranslationRouter::Config{}, false, now));
}

} // namespace

TEST(CaptionStreamDemoTest, TheDemoRecordingShowsItsTurnsAndTheFailedTranslationInOrange)
{
    const LiveTranscriptSession::Captions captions = demoCaptions();
    // Stops early if the demo yields too few captions, before the view is built on them.
    ASSERT_GT(captions.size(), 3);
    CaptionStreamView view;
    CaptionStreamInputs inputs;
    inputs.blocks = captions;
    inputs.reservesFurigana = true;
    view.resize(900, 1600);
    view.setInputs(inputs);
    view.show();
    // Handles the pending show and layout events, so the rows are read after the view has been
    // given its size.
    QCoreApplication::processEvents();

    QStringList turnLabels;
    int failures = 0;
    for (int row = 0; row < view.model().count(); ++row) {
        const QVariant label = view.model().data(view.model().index(row), CaptionStreamModel::TurnLabelRole);
        // Rows that only continue a turn have no label and return an invalid value.
        if (label.isValid()) {
            turnLabels << label.toString();
        }
        for (const auto& element : view.rowLayout(row).elements()) {
            if (element.tone == CaptionTone::orange) {
                ++failures;
                EXPECT_EQ(element.symbol, u"exclamationmark.triangle.fill"_s);
                // An orange element may only appear on a row whose block carries a failure, and it
                // has to show that text unchanged.
                EXPECT_EQ(element.text(), *view.model().block(row).translationFailure);
            }
        }
    }
    EXPECT_TRUE(turnLabels.contains(u"电脑"_s)) << turnLabels.join(u' ').toStdString();
    EXPECT_TRUE(turnLabels.contains(u"现场"_s)) << turnLabels.join(u' ').toStdString();
    // Exactly one: a missing failure line and one repeated on another row both fail here.
    EXPECT_EQ(failures, 1);
}

TEST(CaptionStreamPictures, Screenshots)
{
    const QString folder = aurelin::testing::testArtefactsFolder() + u"/caption-stream"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    const LiveTranscriptSession::Captions captions = demoCaptions();
    const std::pair<Skin, QString> skins[] = {{Skin::indigo, u"indigo-light"_s}, {Skin::night, u"night"_s}};
    for (const auto& [skin, name] : skins) {
        for (const double scale : {0.85, 1.0, 1.25}) {
            QWidget window;
            WindowPainter::apply(&window, skin, Appearance::light);
            // The layout and the view belong to the window, which sits on the stack and destroys
            // them at the end of each round.
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            auto* view = new CaptionStreamView(&window);
            layout->addWidget(view);
            CaptionStreamInputs inputs;
            inputs.blocks = captions;
            inputs.textScale = scale;
            inputs.reservesFurigana = true;
            // About 30 percent of the recording. When the stream is not live, the highlight falls
            // on that share of the rows: with 10 captions, 3.03 is cut to index 3.
            inputs.playbackTime = 8;
            inputs.playbackDuration = 26.4;
            inputs.onPlayFromSentence = [](int, int) {};
            // Either this callback or the next one brings the action column and the wider stream
            // into the picture.
            inputs.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
            inputs.onAssistFromCaption = [](SentenceID, bool) {};
            // The same answer for every caption, so each one shows the badge for the other
            // speaker.
            inputs.assistDisposition = [](const std::vector<SentenceID>&) { return AssistCaptionDisposition::theirs; };
            view->setInputs(inputs);
            window.resize(900, 1100);
            window.show();
            QCoreApplication::processEvents();
            const QImage image = window.grab().toImage();
            ASSERT_FALSE(image.isNull());
            // Two decimals keep the names even, for example night-1.00.png. All three values are
            // filled in by one call, so a percent sign in the folder name is not taken for a
            // placeholder.
            const QString file = u"%1/%2-%3.png"_s.arg(folder, name, QString::number(scale, 'f', 2));
            EXPECT_TRUE(image.save(file)) << file.toStdString();
        }
    }
}
