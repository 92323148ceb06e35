#include "views/design/panel_band.h"

#include <QSizePolicy>
#include <QVBoxLayout>
#include <QWidget>

namespace aurelin {

QWidget* panelBand(QWidget* content, QWidget* parent)
{
    auto* band = new QWidget(parent);
    band->setObjectName(QStringLiteral("panelBand"));
    auto* layout = new QVBoxLayout(band);
    layout->setContentsMargins(panelBandPadding::horizontal, panelBandPadding::vertical, panelBandPadding::horizontal,
                               panelBandPadding::vertical);
    layout->setSpacing(0);
    // The content takes the band's width and starts at its leading edge; the box layout passes
    // a wrapping content's height-for-width on to the band.
    layout->addWidget(content);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(content->sizePolicy().hasHeightForWidth());
    band->setSizePolicy(policy);
    return band;
}

} // namespace aurelin
