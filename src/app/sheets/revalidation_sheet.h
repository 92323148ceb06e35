#pragma once

#include "app/sheets/sheet_host.h"
#include "revalidation/revalidation_environment.h"
#include "session/revalidation/history_revalidation_source.h"

#include <QWidget>

#include <functional>

namespace aurelin {

class HistoryRevalidationView;

// The window's revalidation sheet: the sheet of one recording, which Escape and the window's
// close button leave open while a run is in progress.
class RevalidationSheet final : public QWidget, public SheetCloseGuard {
    Q_OBJECT

public:
    RevalidationSheet(HistoryRevalidationSource source, RevalidationEnvironment environment,
                      std::function<void()> close, QWidget* parent = nullptr);

    [[nodiscard]] bool canClose() const override;
    [[nodiscard]] HistoryRevalidationView& view() const { return *view_; }

private:
    HistoryRevalidationView* view_ = nullptr;
};

} // namespace aurelin
