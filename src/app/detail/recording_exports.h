#pragma once

#include <functional>

class QWidget;

namespace aurelin {

class FilePicker;
class TranslatorViewModel;

// The selected recording's two exports: its transcript as a Markdown file and a copy of its
// audio. Each asks where through the window's save panel; failures land in lastError.
class RecordingExports {
public:
    // picker: the window's current save panel, asked at each export (a test may replace it).
    RecordingExports(TranslatorViewModel& viewModel, std::function<FilePicker&()> picker, QWidget* parent);

    // Writes selectedTranscriptMarkdown as UTF-8 where the user chose, in one step.
    void exportSelectedTranscript();
    // Copies the selected recording's audio where the user chose. An existing file there is
    // replaced only by a complete copy; choosing the recording's own file changes nothing.
    void exportSelectedAudio();

private:
    TranslatorViewModel& viewModel_;
    std::function<FilePicker&()> picker_;
    QWidget* parent_;
};

} // namespace aurelin
