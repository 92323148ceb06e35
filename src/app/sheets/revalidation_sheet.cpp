#include "app/sheets/revalidation_sheet.h"

#include "revalidation/views/history_revalidation_view.h"

#include <QVBoxLayout>

namespace aurelin {

RevalidationSheet::RevalidationSheet(HistoryRevalidationSource source, RevalidationEnvironment environment,
                                     std::function<void()> close, QWidget* parent)
    : QWidget(parent)
{
    view_ = new HistoryRevalidationView(std::move(source), std::move(environment), std::move(close), this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    setFixedSize(view_->size());
}

bool RevalidationSheet::canClose() const
{
    return view_->canClose();
}

} // namespace aurelin
