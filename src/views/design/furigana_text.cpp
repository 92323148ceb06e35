#include "views/design/furigana_text.h"

#include "views/design/label_colors.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace aurelin {

namespace {

QSize ceiled(const QSizeF& size)
{
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

} // namespace

FuriganaText::FuriganaText(const QString& annotated, double size, QFont::Weight weight,
                           const std::optional<FontFace>& face, QWidget* parent)
    : SkinnedWidget(parent)
    , annotated_(annotated)
    , size_(size)
    , weight_(weight)
    , face_(face)
    , layout_(annotated, size, weight, face)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FuriganaText::setAnnotated(const QString& annotated)
{
    if (annotated == annotated_) {
        return;
    }
    annotated_ = annotated;
    layout_ = FuriganaLayout(annotated_, size_, weight_, face_);
    updateGeometry();
    update();
}

int FuriganaText::heightForWidth(int width) const
{
    return ceiled(layout_.sizeForWidth(double(std::max(width, 0)))).height();
}

QSize FuriganaText::sizeHint() const
{
    return ceiled(layout_.sizeForWidth(std::nullopt));
}

QSize FuriganaText::minimumSizeHint() const
{
    double widest = 0;
    for (const QSizeF& cell : layout_.cellSizes()) {
        widest = std::max(widest, cell.width());
    }
    return ceiled(layout_.sizeForWidth(widest));
}

void FuriganaText::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const LabelColors labels = labelColors(this);
    layout_.paint(painter, QRectF(rect()), labels.primary, labels.secondary);
}

} // namespace aurelin
