#pragma once

#include "records/material_note.h"
#include "views/design/skin_scope.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace aurelin {

class FilePicker;
class SheetChrome;
class TranslatorViewModel;

// The sheet that brings material in: a drop zone that also opens the file panel, a field for a
// Lark link, and a short guide to what is worth adding. It holds no library logic: its opener
// hands it the two imports, and it closes itself as soon as one has produced a note. Every
// opening starts afresh (empty field, no error, nothing running). Fixed 560 × 560.
class ImportGuide : public QWidget {
    Q_OBJECT

public:
    // Imports files (never an empty list), reading them away from the main thread; true when
    // at least one became a note.
    using ImportFiles = std::function<QCoro::Task<bool>(QStringList paths)>;
    // Fetches and adds the document of a trimmed, non-empty link; throws with a readable
    // description when it cannot.
    using ImportLark = std::function<QCoro::Task<void>(QString link)>;

    ImportGuide(ImportFiles importFiles, ImportLark importLark, FilePicker& filePicker, std::function<void()> close,
                QWidget* parent = nullptr);

    // The file panel: the readable kinds, several at once; the chosen files are imported in
    // the panel's order and the guide closes when a note came of them.
    void pick();
    // Fetches the link of the field (trimmed), unless it is blank or a fetch runs already.
    void addLark();

    [[nodiscard]] bool dropTargeted() const { return dropTargeted_; }
    [[nodiscard]] const QString& larkURL() const { return larkURL_; }
    [[nodiscard]] bool larkBusy() const { return larkBusy_; }
    [[nodiscard]] const std::optional<QString>& larkError() const { return larkError_; }

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] QWidget& dropZone() const { return *dropZone_; }
    [[nodiscard]] QLabel& dropTitle() const { return *dropTitle_; }
    [[nodiscard]] QLineEdit& larkField() const { return *larkField_; }
    [[nodiscard]] QPushButton& larkButton() const { return *larkButton_; }
    [[nodiscard]] QLabel& errorLine() const { return *errorLine_; }

    // How the drop zone looks at rest and while a drag hovers.
    struct DropZoneLook {
        bool accentSymbol = false; // else the secondary level
        QString title;
        double fillOpacity = 0.45;
        bool accentBorder = false; // else hairline
        friend bool operator==(const DropZoneLook&, const DropZoneLook&) = default;
    };
    [[nodiscard]] static DropZoneLook dropZoneLook(bool dropTargeted);
    // "取回中…" while a fetch runs, else "取回".
    [[nodiscard]] static QString larkButtonTitle(bool busy);
    // Enabled unless a fetch runs or the link is empty once spaces and tabs are cut from its ends.
    [[nodiscard]] static bool larkButtonEnabled(bool busy, const QString& link);
    // The file panel's filter: the six readable extensions.
    [[nodiscard]] static QStringList fileFilters();

    static constexpr int sheetSize = 560;

protected:
    void changeEvent(QEvent* event) override;

private:
    class DropZone;

    void setDropTargeted(bool targeted);
    // Imports each local file of a drop by a call of its own, one after the other from the next
    // turn of the event loop on; the guide closes on the first that gives a note, and the others
    // still run.
    void handleDrop(const QList<QUrl>& urls);
    // Asks the opener to close the sheet, the first time only.
    void closeOnce();
    void setLarkBusy(bool busy);
    void setLarkError(std::optional<QString> error);
    void refreshLarkButton();
    void restyle();

    ImportFiles importFiles_;
    ImportLark importLark_;
    FilePicker& filePicker_;
    std::function<void()> close_;

    bool dropTargeted_ = false;
    QString larkURL_;
    bool larkBusy_ = false;
    std::optional<QString> larkError_;
    bool closed_ = false;

    SheetChrome* chrome_ = nullptr;
    QWidget* dropZone_ = nullptr;
    QLabel* dropSymbol_ = nullptr;
    QLabel* dropTitle_ = nullptr;
    QLabel* dropFormats_ = nullptr;
    QLineEdit* larkField_ = nullptr;
    QPushButton* larkButton_ = nullptr;
    QLabel* errorLine_ = nullptr;
    QWidget* guide_ = nullptr;
};

// Fetches the Lark document of link (as given) and adds it as a note in use titled "飞书文档"
// with the link as its source. A failed fetch is thrown on unchanged and adds nothing; nothing is
// added when the view model went during the fetch.
[[nodiscard]] QCoro::Task<std::optional<MaterialNote>> addLarkDocument(QPointer<TranslatorViewModel> viewModel,
                                                                       QString link);

// The local files among dropped URLs, in order; anything else is left out.
[[nodiscard]] QStringList droppedLocalFiles(const QList<QUrl>& urls);

} // namespace aurelin
