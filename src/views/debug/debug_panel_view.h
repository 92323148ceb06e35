#pragma once

#include <QSize>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace aurelin {

class Clock;
class DebugEventList;
class EmptyState;
class FolderOpener;
class LiveMonitorSection;
class SheetChrome;
class TranslatorViewModel;

// The debug log sheet: a tool row (copy all, log folder, fixture export, count, clear), the
// live monitor while a session runs, and the debug events newest first. It reads everything
// from the view model as it changes and keeps nothing of its own.
class DebugPanelView : public QWidget {
    Q_OBJECT

public:
    // dismiss closes the sheet ("完成").
    DebugPanelView(TranslatorViewModel& viewModel, FolderOpener& folderOpener, Clock& clock,
                   std::function<void()> dismiss, QWidget* parent = nullptr);
    ~DebugPanelView() override;

    static constexpr QSize sheetSize{840, 640};

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] QPushButton& copyAllButton() const { return *copyAll_; }
    [[nodiscard]] QPushButton& logFolderButton() const { return *logFolder_; }
    [[nodiscard]] QPushButton& exportButton() const { return *export_; }
    [[nodiscard]] QLabel& countLabel() const { return *count_; }
    [[nodiscard]] QPushButton& clearButton() const { return *clear_; }
    [[nodiscard]] LiveMonitorSection& liveSection() const { return *liveSection_; }
    // The hairline under the live section, shown with it.
    [[nodiscard]] QWidget& liveHairline() const { return *liveHairline_; }
    [[nodiscard]] DebugEventList& eventList() const { return *eventList_; }
    [[nodiscard]] EmptyState& emptyState() const { return *emptyState_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    class Hairline;

    QWidget* buildToolRow();
    void eventsChanged();
    void sessionChanged();
    void restyle();

    TranslatorViewModel& viewModel_;
    FolderOpener& folderOpener_;
    Clock& clock_;
    SheetChrome* chrome_ = nullptr;
    QPushButton* copyAll_ = nullptr;
    QPushButton* logFolder_ = nullptr;
    QPushButton* export_ = nullptr;
    QLabel* count_ = nullptr;
    QPushButton* clear_ = nullptr;
    LiveMonitorSection* liveSection_ = nullptr;
    QWidget* liveHairline_ = nullptr;
    DebugEventList* eventList_ = nullptr;
    EmptyState* emptyState_ = nullptr;
};

} // namespace aurelin
