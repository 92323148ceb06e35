/*
 * Converts an answer kind to and from an object whose single key names the case, and gives its
 * label and equality.
 */
#include "records/answer_kind.h"

#include "base/json.h"
#include "base/text.h"

namespace aurelin {

QJsonObject AnswerKind::toJson() const
{
    switch (case_) {
    case Case::quick: return json::oneKey(QStringLiteral("quick"));
    case Case::considered: return json::oneKey(QStringLiteral("considered"));
    // fromJson() reads the label back under this same "_0" key.
    case Case::expansion: return json::oneKey(QStringLiteral("expansion"), QJsonObject{{QStringLiteral("_0"), label_}});
    }
    return {};
}

QString AnswerKind::label() const
{
    switch (case_) {
    case Case::quick: return QStringLiteral("先接住");
    case Case::considered: return QStringLiteral("想好的");
    case Case::expansion: return label_;
    }
    return label_;
}

AnswerKind AnswerKind::fromJson(const QJsonValue& value)
{
    const json::OneKeyCase read = json::readOneKey(value, {u"quick", u"considered", u"expansion"});
    if (read.name == u"quick") {
        return quick();
    }
    if (read.name == u"considered") {
        return considered();
    }
    // Takes whatever name is left as an expansion, so a case added to the list above needs its own
    // branch before this.
    return expansion(json::requiredString(read.values, u"_0"));
}

bool operator==(const AnswerKind& a, const AnswerKind& b)
{
    // Only expansions differ by label, since the other two carry an empty one.
    return a.case_ == b.case_ && text::canonicallyEqual(a.label_, b.label_);
}

} // namespace aurelin
