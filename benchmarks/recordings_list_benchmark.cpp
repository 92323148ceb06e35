// The sidebar list's rebuild over a large library, without and with a two-character search.
// Goal: 1,000 recordings with a search within one frame (16 ms).
#include "benchmark_main.h"
#include "app/sidebar/recordings_list_model.h"
#include "app/window_state.h"
#include "base/clock.h"
#include "base/user_defaults.h"
#include "platform/qt_keychain_backend.h"
#include "session/core/translator_view_model.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

using namespace aurelin;

namespace {

// About 80 rows of 30 characters per side, as a long conversation leaves.
QString transcriptText(int seed, const QString& pattern)
{
    QString text;
    for (int row = 0; row < 80; ++row) {
        // The first arg() fills the lowest marker, %1, with the seed, and the second fills %2 with
        // the row. leftJustified pads but does not cut: seed 7, row 3 makes 18 characters of the
        // Japanese pattern, then 12 ideographic full stops. With its newline a row is 31
        // characters, so a text is 2,480.
        text += pattern.arg(seed).arg(row).leftJustified(30, QChar(0x3002)) + QLatin1Char('\n');
    }
    return text;
}

// Member order matters. The folder comes before the defaults because their path is made from it,
// and since members are destroyed in reverse, the list model goes before the window state and the
// view model it was built on.
struct Library {
    explicit Library(int count)
        : defaults(folder.filePath(QStringLiteral("defaults.json")))
    {
        ViewModelEnvironment environment{clock,      defaults, ServiceEndpoints{}, QProcessEnvironment(),
                                         folder.filePath(QStringLiteral("Velmora")), keychain, true};
        viewModel = std::make_unique<TranslatorViewModel>(environment);
        std::vector<RecordingEntry> recordings(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            RecordingEntry& entry = recordings[std::size_t(i)];
            entry.id = QUuid::createUuid();
            entry.title = QStringLiteral("同传 · 第%1场会议").arg(i);
            // Entry 0 is the newest and each later one is an hour older, so 1,000 entries spread
            // over about 41 days and 10,000 over about 416.
            entry.createdAt = clock.now() - double(i) * 3600.0;
            entry.mode = i % 4 == 0 ? SessionLabel::record : SessionLabel::interpret;
            entry.sourceText = transcriptText(i, QStringLiteral("今日の会議%1は議題%2について話します"));
            entry.translatedText = transcriptText(i, QStringLiteral("今天的会议%1讨论议题%2"));
            entry.duration = 1800;
            entry.status = RecordingStatus::complete;
        }
        viewModel->setRecordings(std::move(recordings));
        state = std::make_unique<WindowState>(*viewModel);
        model = std::make_unique<RecordingsListModel>(*viewModel, *state, CalendarRules::system());
    }

    QTemporaryDir folder;
    ManualClock clock;
    UserDefaults defaults;
    QtKeychainBackend keychain; // never asked: nothing here loads keys
    std::unique_ptr<TranslatorViewModel> viewModel;
    std::unique_ptr<WindowState> state;
    std::unique_ptr<RecordingsListModel> model;
};

void rebuild(benchmark::State& run, int count, const QString& search)
{
    Library library(count);
    // The search is set before the untimed rebuild, so that rebuild already works with the same
    // text as the timed ones.
    library.state->setSearchText(search);
    library.model->rebuildNow(); // folds the texts once; keystrokes after it reuse them
    for (auto _ : run) {
        library.model->rebuildNow();
        benchmark::DoNotOptimize(library.model->rowCount());
    }
}

void BM_Rebuild1000(benchmark::State& run) { rebuild(run, 1000, {}); }
// The search word stands in each row of the Chinese translation, but not in the titles or in the
// Japanese source, which writes it with other characters. A match therefore has to come from the
// translated text, and no entry lacks the word there.
void BM_Rebuild1000Search(benchmark::State& run) { rebuild(run, 1000, QStringLiteral("议题")); }
void BM_Rebuild10000(benchmark::State& run) { rebuild(run, 10000, {}); }
void BM_Rebuild10000Search(benchmark::State& run) { rebuild(run, 10000, QStringLiteral("议题")); }

BENCHMARK(BM_Rebuild1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild1000Search)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rebuild10000Search)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return aurelin::bench::run<QApplication>(argc, argv, true);
}
