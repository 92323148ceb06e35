#pragma once

#include "update/build_info.h"
#include "update/update_flow.h"

#include <QWidget>

#include <functional>

class QScrollArea;

namespace aurelin {

class SheetChrome;
class UpdateBanner;

// The build notes sheet: which build runs and when it was packaged, the update banner, and the
// release notes the program carries with the running build's note marked and expanded. Its
// "sessionBusy" property is the one the window's sheet host sets.
class BuildNotesView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool sessionBusy READ sessionBusy WRITE setSessionBusy)

public:
    static constexpr int sheetWidth = 560;
    static constexpr int sheetHeight = 560;

    // onDone closes the sheet.
    BuildNotesView(bool sessionBusy, const BuildInfo& info, UpdateFlowServices services, std::function<void()> onDone,
                   QWidget* parent = nullptr);

    [[nodiscard]] bool sessionBusy() const;
    void setSessionBusy(bool busy);

    [[nodiscard]] SheetChrome& chrome() const { return *chrome_; }
    [[nodiscard]] UpdateBanner& banner() const { return *banner_; }
    // The scrolling body's column: the banner, the divider, then the empty text or the rows.
    [[nodiscard]] QWidget& body() const { return *body_; }
    // One widget per note, in file order.
    [[nodiscard]] const QList<QWidget*>& rows() const { return rows_; }

    // The view of one note.
    [[nodiscard]] static QWidget* row(const BuildNote& note, bool isCurrent, bool isFirst, QWidget* parent);

private:
    SheetChrome* chrome_ = nullptr;
    UpdateBanner* banner_ = nullptr;
    QWidget* body_ = nullptr;
    QList<QWidget*> rows_;
};

} // namespace aurelin
