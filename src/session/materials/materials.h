#pragma once

#include <QString>

namespace aurelin {

class TranslatorViewModel;

// Reference materials of a view model: the library of notes that answers draw on, stored whole
// as "prompter.json" in the support folder. Its state lives in the view model's fields
// (`library`, `libraryIsUnreadable`). Main thread only.
class Materials {
public:
    explicit Materials(TranslatorViewModel& viewModel) : vm_(viewModel) {}
    Materials(const Materials&) = delete;
    Materials& operator=(const Materials&) = delete;

    // Reads the library once at start, migrating (and writing back) an older one. A file that
    // cannot be read is reported and left alone for the rest of the run; the library starts empty.
    void loadLibrary();
    // Writes the whole library now; a failure is reported, not retried. Nothing in the demo
    // mode or while the file on disk could not be read.
    void saveLibrary();

private:
    // A write of "prompter.json" failed; systemMessage, the file system's words, goes to the log only.
    void reportWriteFailure(const QString& systemMessage);
    // The support folder as the user would type it, the home folder as "~".
    [[nodiscard]] QString displayedSupportFolder() const;

    TranslatorViewModel& vm_;
};

} // namespace aurelin
